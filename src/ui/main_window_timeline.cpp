/*
 * Carries out the main window's frame navigation, playback display, timeline edits and layer
 * commands. Navigation and key edits go to the timeline engine, whose frame_changed and
 * keys_changed signals come back to handlers here that refresh the canvas, the frame label and the
 * timeline strip. Frames shown during playback take a lighter path that repaints the canvas
 * without refreshing its frame. Layer commands change the project directly and then bring the
 * canvas caches or the layer controls up to date. Edits that insert or remove time, and the start
 * of playback, first wait until pending drawing encodes are done.
 */
#include "ui/main_window.h"

#include "core/canvas/raster_canvas.h"
#include "core/constants.h"
#include "core/layers/raster_project.h"
#include "core/modal_dialog.h"
#include "core/playback/playback_controller.h"
#include "core/timeline/timeline_engine.h"
#include "ui/timeline_ui.h"
#include "ui/toolbar.h"

#include <QAction>
#include <QColorDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QListWidget>
#include <QProgressDialog>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace vq {

void MainWindow::_update_frame_label()
{
    frame_label_->setText(
        QStringLiteral("Frame %1 / %2").arg(project_->current_frame).arg(project_->frame_end));
}

void MainWindow::_canvas_content_changed(int frame)
{
    timeline_widget_->mark_frame_dirty(frame);
}

// The onion check runs before the canvas refresh, so the refresh already sees an onion skin that
// was just switched on.
void MainWindow::_frame_changed(int frame)
{
    _auto_onion_on_blank(frame);
    canvas_->refresh_frame();
    frame_label_->setText(QStringLiteral("Frame %1 / %2").arg(frame).arg(project_->frame_end));
    timeline_widget_->ensure_frame_visible(frame);
    timeline_widget_->update();
    // Audio is moved from here only for a step made outside playback and scrubbing.
    if (!playback_->playing && !playback_->scrubbing)
        playback_->sync_audio(frame);
}

// Runs for each frame the player reports, so it leaves out the onion check, the audio sync and
// refresh_frame() that _frame_changed does.
void MainWindow::_playback_frame(int frame)
{
    frame_label_->setText(QStringLiteral("Frame %1 / %2").arg(frame).arg(project_->frame_end));
    timeline_widget_->ensure_frame_visible(frame);
    timeline_widget_->update();
    canvas_->update();
}

// Playback frames only call update() on the canvas, so stopping needs one refresh_frame() for the
// frame it rests on. It comes after set_playback(false), so that the canvas has already left
// playback mode.
void MainWindow::_playback_state(bool playing)
{
    canvas_->set_playback(playing);
    play_action_->setText(playing ? QStringLiteral("Stop") : QStringLiteral("Play"));
    if (!playing)
        canvas_->refresh_frame();
}

// A key edit can change which drawing many frames show, so the canvas caches are dropped as a
// whole and not for one frame.
void MainWindow::_keys_changed()
{
    _auto_onion_on_blank(project_->current_frame);
    _refresh_canvas_caches();
    timeline_widget_->sync_range();
    // Removing exposure time can shorten the timeline without any frame change.
    _update_frame_label();
}

// Switches the onion skin on when the active layer has its own key at this frame but nothing drawn
// in it. It never switches the skin off, so leaving the blank frame keeps it on.
void MainWindow::_auto_onion_on_blank(int frame)
{
    const QString &layer = project_->active_layer_id;
    if (!project_->exact(layer, frame))
        return;
    const ImageKey key{frame, layer};
    if (project_->nonempty().count(key))
        return;
    // An entry in the encoded store counts as a drawing only if it has bytes; an empty one still
    // means blank.
    const auto bytes = project_->encoded().find(key);
    if (bytes != project_->encoded().end() && !bytes->second.isEmpty())
        return;
    canvas_->set_onion_enabled(true);
    onion_action_->setChecked(true);
}

void MainWindow::_go_to_frame(int frame)
{
    // A single selected frame is where the user is working, so it follows the step: Delete,
    // copy and move then act on the drawing on screen. A selection of several frames was made
    // on purpose and stays.
    const bool carry_selection = timeline_engine_->selected_frames().size() == 1;
    timeline_engine_->set_frame(frame);
    // Callers pass numbers without a range check, such as current_frame - 1 on the first frame, so
    // the selection follows the frame the project really ended on and not the one asked for.
    const int current = project_->current_frame;
    if (carry_selection && timeline_engine_->selected_frames() != QList<int>{current})
        timeline_engine_->set_selection({current});
}

void MainWindow::_previous_frame()
{
    _go_to_frame(project_->current_frame - 1);
}

void MainWindow::_next_frame()
{
    _go_to_frame(project_->current_frame + 1);
}

// Finds the largest key strictly before the current frame. With keys 1, 5 and 9 at frame 7 the
// target becomes 5; at frame 5 it becomes 1. With no earlier key it stays at frame_start.
void MainWindow::_previous_key()
{
    const std::vector<int> keys = project_->union_keys();
    int target = project_->frame_start;
    for (const int key : keys) {
        if (key < project_->current_frame)
            target = std::max(target, key);
    }
    _go_to_frame(target);
}

// The binary search needs union_keys() in ascending order. It finds the first key strictly after
// the current frame: with keys 1, 5 and 9, frame 5 leads to 9, and frame 9 leads to frame_end.
void MainWindow::_next_key()
{
    const std::vector<int> keys = project_->union_keys();
    const auto above = std::upper_bound(keys.begin(), keys.end(), project_->current_frame);
    _go_to_frame(above != keys.end() ? *above : project_->frame_end);
}

// Only starting waits for the encodes; stopping takes effect without delay.
void MainWindow::_toggle_playback()
{
    if (!playback_->playing)
        _finish_encodes();
    playback_->toggle();
}

// Holds the caller until no encode is pending, while still running an event loop. Timers and
// queued slots can therefore run before it returns, so callers should read project state after
// this call, not before.
void MainWindow::_finish_encodes()
{
    if (project_->pending_encodes() == 0)
        return;
    QElapsedTimer clock;
    clock.start();
    // The count at the start is the full length of the bar: with 12 pending at first and 5 left,
    // it shows 7 of 12.
    const int total = int(project_->pending_encodes());
    std::unique_ptr<QProgressDialog> progress;
    while (project_->pending_encodes() > 0) {
        const int left = int(project_->pending_encodes());
        // Short waits finish without a dialog flashing up; it appears only after half a second.
        if (!progress && clock.elapsed() >= 500) {
            progress = std::make_unique<QProgressDialog>(QStringLiteral("Saving drawings..."),
                                                         QString(), 0, total, this);
            progress->setWindowModality(Qt::WindowModal);
            // There is no way to cancel, because the callers go on to edit or play as soon as this
            // returns.
            progress->setCancelButton(nullptr);
            progress->setMinimumDuration(0);
            progress->show();
        }
        if (progress) {
            progress->setLabelText(QStringLiteral("Saving drawings... %1 left").arg(left));
            progress->setValue(total - left);
        }
        // Finished encodes reach the store through queued deliveries; user input waits.
        QEventLoop wait;
        // Ends the loop after 20 ms even if nothing arrives, so the pending count is checked
        // again.
        QTimer::singleShot(20, &wait, &QEventLoop::quit);
        wait.exec(QEventLoop::ExcludeUserInputEvents);
    }
}

void MainWindow::_add_exposure_frame()
{
    _finish_encodes();
    const std::optional<int> inserted = timeline_engine_->add_exposure_frame();
    if (!inserted)
        _status(QStringLiteral("Cannot add more timing beyond the %1-frame project limit")
                    .arg(MAX_FRAMES));
    else
        _status(QStringLiteral("Added exposure time at frame %1").arg(*inserted));
}

void MainWindow::_remove_exposure_frame()
{
    _finish_encodes();
    // The engine's own message takes precedence; the general text is used only when it gives none.
    const DoneReason outcome = timeline_engine_->remove_exposure_frame();
    if (outcome.done)
        _status(QStringLiteral("Removed one exposure frame"));
    else
        _status(outcome.message.isEmpty()
                    ? QStringLiteral("No removable exposure frame is available")
                    : outcome.message);
}

void MainWindow::_duplicate_key()
{
    timeline_engine_->duplicate_key();
}

void MainWindow::_copy_keys()
{
    if (timeline_engine_->copy_selected())
        _status(QStringLiteral("Selected frames copied"));
}

void MainWindow::_paste_keys()
{
    const QList<int> pasted = timeline_engine_->paste_at_current();
    if (!pasted.isEmpty())
        _status(QStringLiteral("Pasted %1 frame key(s)").arg(pasted.size()));
}

// move_selected() takes no frame list and works on the engine's selection, so the dragged frames
// must be selected first.
void MainWindow::_move_timeline_keys(const QList<int> &frames, int delta)
{
    timeline_engine_->set_selection(frames);
    timeline_engine_->move_selected(delta);
}

// Without a frame the current one is the anchor. An empty result means that the frame limit was
// reached and is reported as such.
void MainWindow::_insert_blank_inbetween(std::optional<int> frame)
{
    _finish_encodes();
    const int anchor = frame.value_or(project_->current_frame);
    const std::optional<int> inserted = timeline_engine_->insert_blank_inbetween(anchor);
    if (!inserted)
        _status(QStringLiteral("Cannot insert an in-between beyond the %1-frame project limit")
                    .arg(MAX_FRAMES));
    else
        _status(QStringLiteral("Inserted blank in-between at frame %1; later keys shifted right")
                    .arg(*inserted));
}

void MainWindow::_remove_inbetween(std::optional<int> frame)
{
    _finish_encodes();
    const int target = frame.value_or(project_->current_frame);
    const DoneReason outcome = timeline_engine_->remove_inbetween(target);
    if (outcome.done)
        _status(QStringLiteral("Removed in-between frame %1; later keys shifted left").arg(target));
    else
        _status(outcome.message.isEmpty()
                    ? QStringLiteral("The in-between frame could not be removed")
                    : outcome.message);
}

void MainWindow::_toggle_onion()
{
    canvas_->set_onion_enabled(!canvas_->onion_enabled());
    onion_action_->setChecked(canvas_->onion_enabled());
}

// Shared last step of adding, deleting, moving and reordering layers. Those callers skip it when
// the project refuses the command, so nothing is rebuilt for a change that did not happen.
void MainWindow::_after_layer_command()
{
    _refresh_canvas_caches();
    _sync_layers();
}

void MainWindow::_add_layer()
{
    if (!project_->add_layer()) {
        show_message(
            this, QMessageBox::Information,
            QStringLiteral("The project supports a maximum of %1 raster layers.").arg(MAX_LAYERS));
        return;
    }
    _after_layer_command();
}

void MainWindow::_delete_layer()
{
    if (project_->delete_layer())
        _after_layer_command();
}

void MainWindow::_move_layer(int direction)
{
    if (project_->move_layer(direction))
        _after_layer_command();
}

void MainWindow::_reorder_layers(const QStringList &top_to_bottom_ids)
{
    if (project_->reorder_layers(top_to_bottom_ids))
        _after_layer_command();
}

// A row of -1, meaning no current item, gives a null item and is ignored, as is an id the project
// no longer knows.
void MainWindow::_layer_selected(int row)
{
    const QListWidgetItem *item = properties_->layer_list->item(row);
    if (!item)
        return;
    const QString id = item->data(Qt::UserRole).toString();
    if (!project_->layer(id))
        return;
    project_->active_layer_id = id;
    _sync_active_layer_controls();
    timeline_widget_->update();
}

void MainWindow::_layer_changed(QListWidgetItem *item)
{
    Layer *layer = item ? project_->layer(item->data(Qt::UserRole).toString()) : nullptr;
    if (!layer)
        return;
    QString text = item->text().trimmed();
    QString previous = item->data(Qt::UserRole + 1).toString();
    if (previous.isEmpty())
        previous = layer->name;
    // The list shows flags before the name, so "[L] Ink" is cut after the first bracket and stored
    // as "Ink". If nothing remains, the previous name is kept.
    if (text.startsWith(QLatin1Char('[')) && text.contains(QLatin1Char(']')))
        text = text.mid(text.indexOf(QLatin1Char(']')) + 1).trimmed();
    layer->name = text.isEmpty() ? previous : text;
    layer->visible = item->checkState() == Qt::Checked;
    layer->touch();
    project_->modified = true;
    _refresh_canvas_caches();
    // The item belongs to the list that is still inside its change notification.
    QTimer::singleShot(0, this, &MainWindow::_sync_layers);
}

// Shared last step for settings that change how the layer looks, which is why the canvas caches
// are rebuilt.
void MainWindow::_touch_active_layer()
{
    project_->active_layer().touch();
    project_->modified = true;
    _refresh_canvas_caches();
    timeline_widget_->update();
}

void MainWindow::_layer_opacity_changed(int value)
{
    project_->active_layer().opacity = std::clamp(value / 100.0, 0.0, 1.0);
    _touch_active_layer();
}

// Locking changes no pixels, so the caches stay. The list is rebuilt instead, because its text
// carries the "L" flag.
void MainWindow::_layer_lock_changed(bool locked)
{
    project_->active_layer().locked = locked;
    project_->modified = true;
    _sync_layers();
}

void MainWindow::_layer_blend_changed(const QString &name)
{
    project_->active_layer().blend_mode = name;
    _touch_active_layer();
}

void MainWindow::_layer_filter_changed(const QString &name)
{
    project_->active_layer().filter_name = name;
    _touch_active_layer();
}

// The slider works in percent and the layer in fractions: 40 is stored as 0.4. percent() turns it
// back when the controls are synced.
void MainWindow::_layer_filter_strength_changed(int value)
{
    project_->active_layer().filter_strength = std::clamp(value / 100.0, 0.0, 1.0);
    _touch_active_layer();
}

void MainWindow::_choose_filter_color()
{
    Layer &layer = project_->active_layer();
    const QColor chosen =
        _ask_color(QColor(layer.filter_color), QStringLiteral("Layer Filter Color"));
    if (!chosen.isValid())
        return;
    // name() gives "#rrggbb" without alpha, so the layer keeps an opaque colour as upper-case
    // text, such as "#FF8800".
    layer.filter_color = chosen.name().toUpper();
    properties_->set_filter_color(chosen);
    _touch_active_layer();
}

} // namespace vq
