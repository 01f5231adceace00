/*
 * Turns mouse, pen, wheel and context menu input on the timeline into signals, and keeps the
 * little state a gesture needs between events. Mouse and pen handlers both feed the same press,
 * move and release steps, which run on mode_: a press picks scrubbing or a pending key drag, moves
 * advance it, and a release announces the result and returns to Idle. Frame changes, moves and
 * edits are only requested; the selection, zoom and scroll offset are changed here directly. The
 * wheel works outside this state machine.
 */
#include "ui/timeline_ui.h"

#include "core/tablet/tablet_ui_bridge.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTabletEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vq {

namespace {

// A mouse event this soon after a pen event is the platform's mouse copy of it.
constexpr double PEN_ECHO_SECONDS = 0.08;
// Zooming clamps cell_width_ to this range, which also keeps the divisions by it in wheelEvent
// away from zero.
constexpr int MIN_CELL_WIDTH = 16;
constexpr int MAX_CELL_WIDTH = 96;

QList<int> ascending(const std::set<int> &frames)
{
    return {frames.begin(), frames.end()};
}

} // namespace

// Moves within one cell are swallowed by comparing with the last frame sent. Press and release
// pass forced, so a click without movement still emits its frame at both ends.
void TimelineWidget::_scrub_emission(double x, bool forced)
{
    const int frame = frame_at(x);
    if (!forced && _last_scrub_frame == frame)
        return;
    _last_scrub_frame = frame;
    emit frame_requested(frame);
    emit scrubbed(frame);
}

// Computes the new selection without storing it. No path returns an empty set: where nothing else
// is left, the clicked frame stands in, even if it has no key.
std::set<int> TimelineWidget::_click_selection(int frame, Qt::KeyboardModifiers modifiers) const
{
    static const std::set<int> no_keys;
    const auto found = project_->keys.find(project_->active_layer_id);
    const std::set<int> &keys = found == project_->keys.end() ? no_keys : found->second;

    // Ctrl toggles, but adds only frames with a key on the active layer. With {5} selected,
    // clicking a keyless 7 leaves {5}, and clicking 5 empties the set and so gives {5} again.
    if (modifiers & Qt::ControlModifier) {
        std::set<int> result = selected_frames_;
        if (result.contains(frame))
            result.erase(frame);
        else if (keys.contains(frame))
            result.insert(frame);
        if (result.empty())
            result = {frame};
        return result;
    }
    if ((modifiers & Qt::ShiftModifier) && !selected_frames_.empty()) {
        // Of two frames equally near the current frame, the earlier one anchors.
        const int current = project_->current_frame;
        const int anchor = *std::min_element(
            selected_frames_.begin(), selected_frames_.end(),
            [current](int a, int b) { return std::abs(a - current) < std::abs(b - current); });
        // Both ends are included, and clicking before the anchor works too. With keys {1, 5, 9,
        // 12}, anchor 5 and a click on 10, the result is {5, 9}.
        const auto from = keys.lower_bound(std::min(anchor, frame));
        const auto to = keys.upper_bound(std::max(anchor, frame));
        std::set<int> result(from, to);
        if (result.empty())
            result = {frame};
        return result;
    }
    return {frame};
}

// Decides whether a pending press may become a drag. One hit on the active layer is enough; an
// empty selection gives false.
bool TimelineWidget::_selection_holds_active_key() const
{
    return std::any_of(selected_frames_.begin(), selected_frames_.end(), [this](int frame) {
        return project_->exact(project_->active_layer_id, frame);
    });
}

void TimelineWidget::_pointer_press(const QPointF &position, Qt::KeyboardModifiers modifiers)
{
    setFocus(Qt::MouseFocusReason);
    const int frame = frame_at(position.x());
    press_frame_ = frame;
    press_x_ = position.x();
    drag_delta_ = 0;

    const TimelineBands b = bands();
    // The cells band alone starts key gestures; the ruler above it and everything from the
    // mini-map down scrub.
    if (position.y() <= b.ruler ||
        position.y() >= height() - b.scrollbar - b.waveform - b.minimap) {
        mode_ = PointerMode::Scrub;
        _last_scrub_frame.reset();
        emit scrub_started();
        _scrub_emission(position.x(), true);
        return;
    }
    mode_ = PointerMode::KeyPending;
    // The selection must be settled before frame_requested goes out: a Shift click anchors on
    // current_frame, which a receiver may change.
    selected_frames_ = _click_selection(frame, modifiers);
    emit selection_requested(ascending(selected_frames_));
    emit frame_requested(frame);
    update();
}

void TimelineWidget::_pointer_move(const QPointF &position)
{
    if (mode_ == PointerMode::Scrub) {
        _scrub_emission(position.x(), false);
        return;
    }
    if (mode_ != PointerMode::KeyPending && mode_ != PointerMode::KeyDrag)
        return;
    const double distance = position.x() - press_x_;
    // The threshold keeps a shaky click from moving keys: 3 at a pixel ratio of 1, 4 at a ratio of
    // 2. Once in KeyDrag the mode stays until release, even if the pointer comes back.
    if (mode_ == PointerMode::KeyPending &&
        std::abs(distance) >= std::max(3.0, 2.0 * devicePixelRatioF()) &&
        _selection_holds_active_key())
        mode_ = PointerMode::KeyDrag;
    if (mode_ == PointerMode::KeyDrag) {
        // Measured from the press, not the last move, so rounding errors don't add up. With
        // 28-pixel cells, 15 pixels give 1 frame and 10 give 0.
        const int delta = static_cast<int>(std::nearbyint(distance / std::max(1, cell_width_)));
        if (delta != drag_delta_) {
            drag_delta_ = delta;
            update();
        }
    }
}

void TimelineWidget::_pointer_release(const QPointF &position)
{
    // The last scrub frame is sent before scrub_finished. A drag brought back to its start has a
    // delta of 0 and requests no move.
    if (mode_ == PointerMode::Scrub) {
        _scrub_emission(position.x(), true);
        emit scrub_finished();
    } else if (mode_ == PointerMode::KeyDrag && drag_delta_ != 0) {
        emit move_requested(ascending(selected_frames_), drag_delta_);
    }
    mode_ = PointerMode::Idle;
    drag_delta_ = 0;
    _last_scrub_frame.reset();
    update();
}

// Relies on tabletEvent stamping every pen event. After a pen event at 10.00 s, a mouse event at
// 10.05 is dropped and one at 10.09 is handled.
bool TimelineWidget::_is_mouse_copy_of_pen() const
{
    return monotonic_seconds() - _last_tablet_event < PEN_ECHO_SECONDS;
}

void TimelineWidget::mousePressEvent(QMouseEvent *event)
{
    if (!_is_mouse_copy_of_pen() && event->button() == Qt::LeftButton)
        _pointer_press(event->position(), event->modifiers());
    event->accept();
}

void TimelineWidget::mouseMoveEvent(QMouseEvent *event)
{
    if (!_is_mouse_copy_of_pen())
        _pointer_move(event->position());
    event->accept();
}

// Only the left button starts a gesture, so only its release ends one: letting go of another
// button in the middle of a drag must not drop the keys there.
void TimelineWidget::mouseReleaseEvent(QMouseEvent *event)
{
    if (!_is_mouse_copy_of_pen() && event->button() == Qt::LeftButton)
        _pointer_release(event->position());
    event->accept();
}

void TimelineWidget::tabletEvent(QTabletEvent *event)
{
    _last_tablet_event = monotonic_seconds();
    switch (event->type()) {
    case QEvent::TabletPress:
        grabMouse();
        // The grab may not succeed, so the outcome is remembered and the release gives back only a
        // grab that was obtained.
        _tablet_grabbed = mouseGrabber() == this;
        _pointer_press(event->position(), event->modifiers());
        break;
    case QEvent::TabletMove:
        if (mode_ != PointerMode::Idle || event->pressure() > 0)
            _pointer_move(event->position());
        break;
    case QEvent::TabletRelease:
        _pointer_release(event->position());
        if (_tablet_grabbed)
            releaseMouse();
        _tablet_grabbed = false;
        break;
    default:
        break;
    }
    event->accept();
}

void TimelineWidget::contextMenuEvent(QContextMenuEvent *event)
{
    if (h_scrollbar_->geometry().contains(event->pos())) {
        event->ignore();
        return;
    }
    // Taken before the menu opens, so the labels and the emitted signals name the same frame
    // whatever happens while exec() runs.
    const int frame = frame_at(event->pos().x());
    QMenu menu(this);
    QAction *copy = menu.addAction(QStringLiteral("Copy Selected Frames"));
    QAction *paste = menu.addAction(QStringLiteral("Paste at Current Frame"));
    QAction *remove = menu.addAction(QStringLiteral("Delete Selected Frames"));
    menu.addSeparator();
    QAction *insert =
        menu.addAction(QStringLiteral("Insert Blank In-Between After Frame %1").arg(frame));
    QAction *remove_inbetween =
        menu.addAction(QStringLiteral("Remove In-Between Frame %1").arg(frame));
    QAction *hold = menu.addAction(QStringLiteral("Extend Hold to Frame %1").arg(frame));

    // Dismissing the menu returns null, which matches none of the actions, so nothing is emitted.
    const QAction *chosen = menu.exec(event->globalPos());
    if (chosen == copy)
        emit copy_requested();
    else if (chosen == paste)
        emit paste_requested();
    else if (chosen == remove)
        emit delete_requested();
    else if (chosen == insert)
        emit insert_blank_requested(frame);
    else if (chosen == remove_inbetween)
        emit remove_inbetween_requested(frame);
    else if (chosen == hold)
        emit hold_requested(frame);
    event->accept();
}

void TimelineWidget::wheelEvent(QWheelEvent *event)
{
    const QPoint pixels = event->pixelDelta();
    const QPoint angles = event->angleDelta();
    const bool has_pixels = !pixels.isNull();
    const double pointer_x = event->position().x();

    if (event->modifiers() & Qt::ControlModifier) {
        const QPoint chosen = has_pixels ? pixels : angles;
        const int delta = chosen.y() != 0 ? chosen.y() : chosen.x();
        const int anchor = frame_at(pointer_x);
        // Pixel deltas widen by one per 24 pixels, at least 1, so 60 gives 2; a notched wheel
        // steps by 2. A delta of 0 has direction 0 and changes nothing.
        const int step = has_pixels ? std::max(1, std::abs(delta) / 24) : 2;
        const int direction = (delta > 0) - (delta < 0);
        const int widened =
            std::clamp(cell_width_ + direction * step, MIN_CELL_WIDTH, MAX_CELL_WIDTH);
        if (widened != cell_width_) {
            cell_width_ = widened;
            // Keeps the frame under the pointer in place. For frame 40 at x 300, a start of 1 and
            // a new width of 30, the offset becomes 40 - 1 - 10 = 29.
            offset_ = std::max(0, anchor - project_->frame_start -
                                      static_cast<int>(std::floor(pointer_x / cell_width_)));
            _sync_scrollbar();
        }
    } else {
        double frames = 0.0;
        if (has_pixels) {
            const int raw = std::abs(pixels.x()) >= std::abs(pixels.y()) ? pixels.x() : pixels.y();
            frames = -raw / std::max(8.0, 0.65 * cell_width_);
        } else {
            const int raw = angles.x() != 0 ? angles.x() : angles.y();
            const double per_notch = (event->modifiers() & Qt::ShiftModifier) ? 6.0 : 3.0;
            frames = -raw / 120.0 * per_notch;
        }
        // Collects fractions so that small deltas still scroll in the end. An angle of 60 adds
        // -1.5 frames: the cast truncates towards zero, the view moves by -1 and -0.5 waits for
        // the next event.
        _wheel_accumulator += frames;
        const int whole = static_cast<int>(_wheel_accumulator);
        if (whole != 0) {
            // Whole frames are used up even where the clamp stops the view, so pushing against an
            // end leaves no backlog to undo.
            _wheel_accumulator -= whole;
            offset_ = std::clamp(offset_ + whole, 0, largest_offset());
            _sync_scrollbar();
        }
    }
    update();
    event->accept();
}

} // namespace vq
