/*
 * Turns pen and mouse input into tool actions and keeps the current tool with its cursor. The pen
 * and mouse handlers reduce an event to a position and a sample, then meet in _press, _move and
 * _release. Each pen event also stamps last_tablet_time_, by which the mouse handlers recognise
 * and drop the pen's echoes. Navigation gets the first chance at a press or move; what it leaves
 * is converted to canvas coordinates and goes on by tool_mode_ for a press, or by the gesture flag
 * that is set for a move.
 */
#include "core/canvas/raster_canvas.h"

#include "core/layers/raster_project.h"

#include <QDateTime>
#include <QMouseEvent>
#include <QTabletEvent>

#include <algorithm>
#include <array>
#include <cmath>

namespace vq {

namespace {

// Mouse events this soon after a pen event are the pen's own, synthesised by the system.
constexpr double PEN_MOUSE_GAP_SECONDS = 0.08;

struct ModeName
{
    RasterCanvas::ToolMode mode;
    const char *name;
    const char *status;
};

// Serves both directions, name to mode and mode to name, so each ToolMode needs exactly one row
// and a new mode also needs a larger array size.
constexpr std::array<ModeName, 8> MODE_NAMES{{
    {RasterCanvas::ToolMode::draw, "draw", "Draw"},
    {RasterCanvas::ToolMode::move, "move", "Move"},
    {RasterCanvas::ToolMode::eyedropper, "eyedropper", "Eyedropper"},
    {RasterCanvas::ToolMode::fill, "fill", "Fill"},
    {RasterCanvas::ToolMode::select_rect, "select_rect", "Select Rect"},
    {RasterCanvas::ToolMode::select_lasso, "select_lasso", "Select Lasso"},
    {RasterCanvas::ToolMode::transform, "transform", "Transform"},
    {RasterCanvas::ToolMode::shape, "shape", "Shape"},
}};

// Expects a mode that has a row in MODE_NAMES, since the search result is dereferenced directly.
const ModeName &mode_name(RasterCanvas::ToolMode mode)
{
    return *std::find_if(MODE_NAMES.begin(), MODE_NAMES.end(),
                         [&](const ModeName &each) { return each.mode == mode; });
}

// These modes share one selection: going from select_rect to transform keeps it, while going from
// select_rect to draw clears it.
bool selection_mode(RasterCanvas::ToolMode mode)
{
    return mode == RasterCanvas::ToolMode::transform ||
           mode == RasterCanvas::ToolMode::select_rect ||
           mode == RasterCanvas::ToolMode::select_lasso;
}

} // namespace

QString RasterCanvas::tool_mode() const
{
    return QLatin1String(mode_name(tool_mode_).name);
}

void RasterCanvas::set_tool_mode(const QString &mode)
{
    const auto found =
        std::find_if(MODE_NAMES.begin(), MODE_NAMES.end(),
                     [&](const ModeName &each) { return mode == QLatin1String(each.name); });
    // An unknown name changes nothing: mode, selection and cursor stay, and no status is emitted.
    if (found == MODE_NAMES.end())
        return;
    // Has to run while tool_mode_ still holds the old mode, because the test compares old with
    // new.
    if (selection_mode(tool_mode_) && !selection_mode(found->mode))
        clear_selection();
    if (found->mode != ToolMode::fill)
        clear_fill_preview();
    tool_mode_ = found->mode;
    // Reads tool_mode_, so it must follow the assignment.
    _set_mode_cursor();
    emit status_changed(QLatin1String(found->status));
    update();
}

void RasterCanvas::_set_mode_cursor()
{
    switch (tool_mode_) {
    case ToolMode::move:
        setCursor(Qt::OpenHandCursor);
        break;
    case ToolMode::eyedropper:
        setCursor(Qt::CrossCursor);
        break;
    case ToolMode::fill:
        setCursor(fill_cursor_);
        break;
    case ToolMode::transform:
        setCursor(transform_operation_ == TransformKind::move    ? Qt::SizeAllCursor
                  : transform_operation_ == TransformKind::scale ? Qt::SizeFDiagCursor
                                                                 : Qt::CrossCursor);
        break;
    case ToolMode::draw:
    case ToolMode::select_rect:
    case ToolMode::select_lasso:
    case ToolMode::shape:
        unsetCursor();
        break;
    }
}

// An empty function brings the system clock back, as _wall_time tests for one.
void RasterCanvas::set_wall_clock(std::function<double()> clock)
{
    wall_clock_ = std::move(clock);
}

double RasterCanvas::_wall_time() const
{
    if (wall_clock_)
        return wall_clock_();
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// With a pen event at 10.00 s, a mouse event at 10.05 s is dropped and one at 10.10 s gets
// through.
bool RasterCanvas::_pen_recently() const
{
    return _wall_time() - last_tablet_time_ < PEN_MOUSE_GAP_SECONDS;
}

void RasterCanvas::tabletEvent(QTabletEvent *event)
{
    // Stamped before the type and playback checks, so that mouse echoes of pen events ignored
    // below are filtered as well.
    last_tablet_time_ = _wall_time();
    const QPointF position = event_position(*event);
    const TabletSample sample = tablet_sample(*event);
    switch (event->type()) {
    case QEvent::TabletPress:
        if (!playback_) {
            // A pen press that names no button counts as the left one.
            const Qt::MouseButton button =
                event->button() == Qt::NoButton ? Qt::LeftButton : event->button();
            _press(position, sample, button, event->modifiers());
        }
        break;
    case QEvent::TabletMove:
        if (!playback_)
            _move(position, sample);
        break;
    // Unlike press and move, a release also passes during playback, so a gesture begun earlier can
    // still end.
    case QEvent::TabletRelease:
        _release();
        break;
    default:
        break;
    }
    // Accepted whatever its type, because Qt turns an unaccepted tablet event into a mouse event.
    event->accept();
}

void RasterCanvas::mousePressEvent(QMouseEvent *event)
{
    if (playback_ || _pen_recently())
        return;
    _press(event_position(*event), mouse_sample(), event->button(), event->modifiers());
}

void RasterCanvas::mouseMoveEvent(QMouseEvent *event)
{
    if (playback_ || _pen_recently())
        return;
    _move(event_position(*event), mouse_sample());
}

void RasterCanvas::mouseReleaseEvent(QMouseEvent *)
{
    if (_pen_recently())
        return;
    _release();
}

void RasterCanvas::_press(QPointF position, const TabletSample &sample, Qt::MouseButton button,
                          Qt::KeyboardModifiers modifiers)
{
    if (_navigation_press(position, button, modifiers))
        return;
    const QPointF point = to_canvas(position.x(), position.y());
    // Ctrl borrows the eyedropper in the other modes; transform is left out because
    // _begin_transform takes the modifiers itself.
    if (has_modifier(modifiers, Qt::ControlModifier) && tool_mode_ != ToolMode::transform) {
        _sample(point);
        return;
    }
    switch (tool_mode_) {
    case ToolMode::eyedropper:
        _sample(point);
        break;
    case ToolMode::transform:
        _begin_transform(point, modifiers);
        break;
    case ToolMode::fill:
        _fill(point);
        break;
    case ToolMode::draw:
        _begin_draw(point, sample);
        break;
    case ToolMode::select_rect:
    case ToolMode::select_lasso:
        _begin_selection(point);
        break;
    case ToolMode::shape:
        _begin_shape(point);
        break;
    case ToolMode::move:
        break;
    }
}

void RasterCanvas::_move(QPointF position, const TabletSample &sample)
{
    // Taken before _navigation_move runs, so that the hover branch below still knows where the
    // pointer was last drawn.
    const QPointF previous = last_screen_;
    if (_navigation_move(position))
        return;
    const QPointF point = to_canvas(position.x(), position.y());
    if (drawing_) {
        _continue_draw(point, sample);
    } else if (selecting_) {
        _update_selection(point);
    } else if (shaping_) {
        shape_end_ = point;
        update();
    } else if (transforming_) {
        _update_transform(point);
    } else {
        if (tool_mode_ == ToolMode::fill)
            _update_fill_preview(point);
        // Half the brush in screen pixels plus a margin: size 20 at view scale 2 gives 23. Both
        // the old and the new place are repainted, or the old ring would stay behind.
        const double r = std::max(3.0, brush_.size() * view_scale() * 0.5 + 3.0);
        const QRectF was(previous - QPointF(r, r), previous + QPointF(r, r));
        const QRectF now(position - QPointF(r, r), position + QPointF(r, r));
        update(was.united(now).toAlignedRect());
    }
}

// Calls every finish step whichever gesture ran, so each must accept being called with nothing in
// progress.
void RasterCanvas::_release()
{
    _navigation_release();
    _finish_draw();
    _finish_selection();
    _finish_shape();
    _finish_transform();
}

} // namespace vq
