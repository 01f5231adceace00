/*
 * Connects the panels, canvas, timeline, engine and playback controller by signals, and handles
 * tools, colours, selections, the view and undo. A request from a panel changes the canvas or the
 * project, and the sync functions then copy the resulting state back into the widgets, with
 * signals blocked where an echo would start the request again. _sync_all works in both directions:
 * it fills widgets from the project and canvas, and pushes the panel's pressure, onion and fill
 * settings into the canvas. The two connect functions need the widgets, the engine and the
 * controller to exist already.
 */
#include "ui/main_window.h"

#include "core/brushes/brush_presets.h"
#include "core/canvas/raster_canvas.h"
#include "core/constants.h"
#include "core/layers/raster_project.h"
#include "core/modal_dialog.h"
#include "core/playback/playback_controller.h"
#include "core/timeline/timeline_engine.h"
#include "ui/color_dialog.h"
#include "ui/project_dialog.h"
#include "ui/timeline_ui.h"
#include "ui/toolbar.h"

#include <QAction>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>

#include <cmath>

namespace vq {

namespace {

constexpr int STATUS_MILLISECONDS = 3500;

// "{size} px" with three decimals below 1, two below 10, one otherwise, trailing zeros dropped.
QString size_text(double size)
{
    const int decimals = size < 1.0 ? 3 : size < 10.0 ? 2 : 1;
    QString text = QString::number(size, 'f', decimals);
    // The loop stops at the decimal point, so zeros of the whole part survive: 10.0 becomes "10."
    // here and "10" after the next step, while 0.500 becomes "0.5".
    while (text.contains(QLatin1Char('.')) && text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text + QStringLiteral(" px");
}

int percent(double fraction)
{
    return int(std::nearbyint(fraction * 100.0));
}

// The result serves both as the family name shown in the tool strip and as the key into
// last_preset_. The two erasers are matched by full name, pencils by a part of the name, and every
// other preset counts as "Brush".
QString brush_family_of(const QString &preset)
{
    if (preset == QStringLiteral("Hard Eraser"))
        return QStringLiteral("Eraser Hard");
    if (preset == QStringLiteral("Soft Eraser"))
        return QStringLiteral("Eraser Soft");
    if (preset.contains(QStringLiteral("Pencil")))
        return QStringLiteral("Pencil");
    return QStringLiteral("Brush");
}

} // namespace

// Requests that only set a canvas option, such as pressure or shape options, go straight to the
// canvas. Those that also touch the project, other widgets or the status bar pass through a method
// of the window.
void MainWindow::_connect_panels()
{
    connect(left_tools_, &LeftTools::family_requested, this, &MainWindow::_select_family);

    connect(canvas_, &RasterCanvas::status_changed, this, &MainWindow::_status);
    connect(canvas_, &RasterCanvas::undo_command, this, &MainWindow::_push_undo);
    connect(canvas_, &RasterCanvas::color_changed, this, &MainWindow::_set_color_display);
    connect(canvas_, &RasterCanvas::content_changed, this, &MainWindow::_canvas_content_changed);

    PropertiesPanel *panel = properties_;
    connect(panel, &PropertiesPanel::preset_requested, this, &MainWindow::_set_preset);
    connect(panel, &PropertiesPanel::size_requested, this, &MainWindow::_size_changed);
    connect(panel, &PropertiesPanel::color_requested, this, &MainWindow::_choose_color);
    // Taking the same way as the tool strip lets _sync_tools update the strip and the panel as
    // well.
    connect(panel, &PropertiesPanel::eyedropper_requested, this,
            [this] { _select_family(QStringLiteral("Eyedropper")); });
    connect(panel, &PropertiesPanel::pressure_requested, canvas_,
            &RasterCanvas::set_pressure_options);
    connect(panel, &PropertiesPanel::shape_requested, this, &MainWindow::_shape_changed);
    connect(panel, &PropertiesPanel::shape_options_requested, canvas_,
            &RasterCanvas::set_shape_options);
    connect(panel, &PropertiesPanel::shape_fill_color_requested, this,
            &MainWindow::_choose_shape_fill_color);
    connect(panel, &PropertiesPanel::selection_requested, this,
            &MainWindow::_selection_mode_changed);
    connect(panel, &PropertiesPanel::transform_requested, this, &MainWindow::_transform_selection);
    connect(panel, &PropertiesPanel::transform_mode_requested, this,
            &MainWindow::_transform_mode_changed);
    connect(panel, &PropertiesPanel::flip_requested, this, &MainWindow::_flip_selection);
    connect(panel, &PropertiesPanel::clear_selection_requested, canvas_,
            &RasterCanvas::clear_selection);
    connect(panel, &PropertiesPanel::onion_requested, this, &MainWindow::_onion_config_changed);
    connect(panel, &PropertiesPanel::fill_options_requested, this,
            &MainWindow::_fill_options_changed);
    connect(panel, &PropertiesPanel::canvas_color_requested, this,
            &MainWindow::_choose_canvas_color);
    connect(panel, &PropertiesPanel::transparent_requested, this,
            &MainWindow::_transparent_changed);
    connect(panel, &PropertiesPanel::add_layer_requested, this, &MainWindow::_add_layer);
    connect(panel, &PropertiesPanel::delete_layer_requested, this, &MainWindow::_delete_layer);
    connect(panel, &PropertiesPanel::move_layer_requested, this, &MainWindow::_move_layer);
    connect(panel, &PropertiesPanel::layer_order_requested, this, &MainWindow::_reorder_layers);
    connect(panel, &PropertiesPanel::layer_selected, this, &MainWindow::_layer_selected);
    connect(panel, &PropertiesPanel::layer_changed, this, &MainWindow::_layer_changed);
    connect(panel, &PropertiesPanel::opacity_requested, this, &MainWindow::_layer_opacity_changed);
    connect(panel, &PropertiesPanel::lock_requested, this, &MainWindow::_layer_lock_changed);
    connect(panel, &PropertiesPanel::blend_requested, this, &MainWindow::_layer_blend_changed);
    connect(panel, &PropertiesPanel::filter_requested, this, &MainWindow::_layer_filter_changed);
    connect(panel, &PropertiesPanel::filter_strength_requested, this,
            &MainWindow::_layer_filter_strength_changed);
    connect(panel, &PropertiesPanel::filter_color_requested, this,
            &MainWindow::_choose_filter_color);

    TimelineWidget *timeline = timeline_widget_;
    // This goes to the engine directly and not through _go_to_frame, so a frame picked in the
    // timeline does not carry a single-frame selection along.
    connect(timeline, &TimelineWidget::frame_requested, timeline_engine_.get(),
            &TimelineEngine::set_frame);
    connect(timeline, &TimelineWidget::selection_requested, timeline_engine_.get(),
            &TimelineEngine::set_selection);
    connect(timeline, &TimelineWidget::move_requested, this, &MainWindow::_move_timeline_keys);
    connect(timeline, &TimelineWidget::copy_requested, this, &MainWindow::_copy_keys);
    connect(timeline, &TimelineWidget::paste_requested, this, &MainWindow::_paste_keys);
    connect(timeline, &TimelineWidget::delete_requested, timeline_engine_.get(),
            &TimelineEngine::delete_key);
    connect(timeline, &TimelineWidget::hold_requested, timeline_engine_.get(),
            &TimelineEngine::extend_selected_hold);
    // The frame from the timeline is passed as an explicit anchor, so the method does not fall
    // back to the current frame as it does when called without one.
    connect(timeline, &TimelineWidget::insert_blank_requested, this,
            [this](int frame) { _insert_blank_inbetween(frame); });
    connect(timeline, &TimelineWidget::remove_inbetween_requested, this,
            [this](int frame) { _remove_inbetween(frame); });
    // Scrubbing is driven by the playback controller and not by the engine. _frame_changed leaves
    // the audio alone while the controller's scrubbing flag is set.
    connect(timeline, &TimelineWidget::scrub_started, playback_.get(),
            &PlaybackController::begin_scrub);
    connect(timeline, &TimelineWidget::scrubbed, playback_.get(),
            &PlaybackController::scrub_to_frame);
    connect(timeline, &TimelineWidget::scrub_finished, playback_.get(),
            &PlaybackController::end_scrub);
}

void MainWindow::_connect_engine()
{
    TimelineEngine *engine = timeline_engine_.get();
    // The engine and the player each have a frame_changed signal. The engine's leads to the full
    // refresh in _frame_changed, the player's to the lighter repaint in _playback_frame.
    connect(engine, &TimelineEngine::frame_changed, this, &MainWindow::_frame_changed);
    connect(engine, &TimelineEngine::keys_changed, this, &MainWindow::_keys_changed);
    connect(engine, &TimelineEngine::selection_changed, timeline_widget_,
            &TimelineWidget::set_selected_frames);

    PlaybackController *player = playback_.get();
    connect(player, &PlaybackController::frame_changed, this, &MainWindow::_playback_frame);
    connect(player, &PlaybackController::state_changed, this, &MainWindow::_playback_state);
    // One request has two receivers: the canvas prepares the frames and the timeline is told about
    // the same ones.
    connect(player, &PlaybackController::precache_requested, canvas_, &RasterCanvas::prewarm_proxy);
    connect(player, &PlaybackController::precache_requested, timeline_widget_,
            &TimelineWidget::set_cache_frames);
    // QWidget::update has several overloads; this picks the one without arguments, which repaints
    // the whole timeline.
    connect(player, &PlaybackController::waveform_changed, timeline_widget_,
            qOverload<>(&QWidget::update));
    connect(player, &PlaybackController::audio_status_changed, this, &MainWindow::_status);
    connect(player, &PlaybackController::playback_status_changed, this,
            &MainWindow::_playback_status);
}

void MainWindow::_status(const QString &text)
{
    statusBar()->showMessage(text, STATUS_MILLISECONDS);
}

// An empty text means that the player has nothing more to report. The bar is cleared only while it
// still shows the dropped-frames message, so that an unrelated one such as "Selected frames
// copied" stays. The prefix has to match the start of the text the player sends.
void MainWindow::_playback_status(const QString &text)
{
    if (!text.isEmpty())
        _status(text);
    else if (statusBar()->currentMessage().startsWith(
                 QStringLiteral("Playback is dropping frames")))
        statusBar()->clearMessage();
}

void MainWindow::_sync_all()
{
    _update_frame_label();
    timeline_widget_->set_selected_frames(timeline_engine_->selected_frames());
    timeline_widget_->update();
    _sync_layers();
    _sync_tools();
    properties_->set_color(canvas_->color());
    properties_->set_canvas_color(QColor(project_->background_color));
    properties_->set_transparent(project_->transparent_background);
    // From here on the direction turns round: the panel's values are the source and the canvas
    // receives them. Smoothing is a percentage in the panel and a fraction in the canvas, so 25
    // becomes 0.25.
    canvas_->set_pressure_options(properties_->pressure_curve->value(),
                                  properties_->pressure_smoothing->value() / 100.0,
                                  properties_->tilt_check->isChecked());
    _apply_panel_onion();
    // The sample mode comes from the item's data and not from its visible label, so the label can
    // change without affecting the canvas.
    _fill_options_changed(
        properties_->fill_tolerance->value(), properties_->fill_gap_close->value(),
        properties_->fill_contiguous_check->isChecked(),
        properties_->fill_sample_combo->currentData().toString(), properties_->fill_expand->value(),
        properties_->fill_feather->value(), properties_->fill_preview_check->isChecked());
}

// Uses the same handler as the panel's onion signal, so the conversion from percent is done in one
// place.
void MainWindow::_apply_panel_onion()
{
    _onion_config_changed(properties_->pre_spin->value(), properties_->post_spin->value(),
                          properties_->pre_opacity->value(), properties_->post_opacity->value(),
                          properties_->pre_tint->currentText(),
                          properties_->post_tint->currentText());
}

// Works out the family from the canvas's tool mode, the reverse of _select_family. A mode not
// named here counts as painting, and the family then comes from the current brush preset. A new
// non-painting mode needs its own branch, or the strip will show a brush.
void MainWindow::_sync_tools()
{
    const QString mode = canvas_->tool_mode();
    QString family;
    if (mode == QStringLiteral("move"))
        family = QStringLiteral("Hand");
    else if (mode == QStringLiteral("eyedropper"))
        family = QStringLiteral("Eyedropper");
    else if (mode == QStringLiteral("transform"))
        family = QStringLiteral("Transform");
    else if (mode == QStringLiteral("select_rect") || mode == QStringLiteral("select_lasso"))
        family = QStringLiteral("Select");
    else if (mode == QStringLiteral("shape"))
        family = QStringLiteral("Shape");
    else if (mode == QStringLiteral("fill"))
        family = QStringLiteral("Fill");
    else
        family = brush_family_of(canvas_->brush_preset());
    left_tools_->set_family(family);
    properties_->set_family(family);

    QComboBox *presets = properties_->preset_combo;
    const int index = presets->findText(canvas_->brush_preset());
    // A preset missing from the combo box gives -1 and leaves the shown entry as it is.
    if (index >= 0 && index != presets->currentIndex()) {
        // Without the blocker, setting the index would send the combo box's change signal as if
        // the user had picked a preset.
        const QSignalBlocker blocker(presets);
        presets->setCurrentIndex(index);
    }
}

// A family with a remembered preset returns to it, which is how pencils, brushes and erasers are
// chosen. Select and Shape take up the choice still shown in their combo boxes. A name that
// matches nothing changes no tool, and the final sync sets the strip back to the tool really in
// use.
void MainWindow::_select_family(const QString &family)
{
    if (last_preset_.count(family))
        _set_preset(last_preset_.at(family));
    else if (family == QStringLiteral("Hand"))
        canvas_->set_tool_mode(QStringLiteral("move"));
    else if (family == QStringLiteral("Eyedropper"))
        canvas_->set_tool_mode(QStringLiteral("eyedropper"));
    else if (family == QStringLiteral("Transform"))
        canvas_->set_tool_mode(QStringLiteral("transform"));
    else if (family == QStringLiteral("Fill"))
        canvas_->set_tool_mode(QStringLiteral("fill"));
    else if (family == QStringLiteral("Select"))
        _selection_mode_changed(properties_->selection_combo->currentText());
    else if (family == QStringLiteral("Shape"))
        _shape_changed(properties_->shape_combo->currentText());
    _sync_tools();
}

// An unknown name is dropped before anything changes. A known one is remembered under its family,
// so "Hard Eraser" is stored for "Eraser Hard" and comes back when that family is next selected.
// The sync has to come last, as it reads the preset back from the canvas.
void MainWindow::_set_preset(const QString &name)
{
    if (!find_brush_preset(name))
        return;
    canvas_->set_preset(name);
    last_preset_[brush_family_of(name)] = name;
    _sync_tools();
}

void MainWindow::_shape_changed(const QString &name)
{
    canvas_->set_shape_type(name);
    _sync_tools();
}

// Only a label beginning with "Lasso" selects the lasso; any other label gives the rectangle.
void MainWindow::_selection_mode_changed(const QString &label)
{
    canvas_->set_tool_mode(label.startsWith(QStringLiteral("Lasso"))
                               ? QStringLiteral("select_lasso")
                               : QStringLiteral("select_rect"));
    _sync_tools();
}

// The slider value is a position and not a size. Canvas and label both use the converted size, so
// they cannot disagree.
void MainWindow::_size_changed(int value)
{
    const double size = slider_to_brush(value);
    canvas_->set_brush_size(size);
    properties_->size_label->setText(size_text(size));
}

// The canvas follows the dialog while it is open, so the old colour is kept to undo that preview.
// Leaving through the eyedropper counts as not accepted: the old colour is restored first, and
// then the tool changes.
void MainWindow::_choose_color()
{
    const QColor kept = canvas_->color();
    ProfessionalColorDialog dialog(kept, this);
    connect(&dialog, &ProfessionalColorDialog::color_changed, canvas_, &RasterCanvas::set_color);
    if (run_modal(dialog) == QDialog::Accepted) {
        canvas_->set_color(dialog.selected_color());
        return;
    }
    canvas_->set_color(kept);
    if (dialog.eyedropper_selected())
        _select_family(QStringLiteral("Eyedropper"));
}

void MainWindow::_set_color_display(const QColor &color)
{
    properties_->set_color(color);
}

// An invalid colour stands for a cancelled dialog, so callers must test isValid() before using the
// result. The option selects Qt's own dialog instead of the platform's.
QColor MainWindow::_ask_color(const QColor &initial, const QString &title)
{
    QColorDialog dialog(initial, this);
    dialog.setWindowTitle(title);
    dialog.setOption(QColorDialog::DontUseNativeDialog);
    if (run_modal(dialog) != QDialog::Accepted)
        return {};
    return dialog.selectedColor();
}

void MainWindow::_choose_shape_fill_color()
{
    // The button carries its colour as a dynamic property. If that is unset or invalid, the dialog
    // starts from the current drawing colour.
    const QVariant stored = properties_->shape_fill_button->property("shapeColor");
    const QColor initial = stored.canConvert<QColor>() && stored.value<QColor>().isValid()
                               ? stored.value<QColor>()
                               : canvas_->color();
    const QColor chosen = _ask_color(initial, QStringLiteral("Shape Fill Color"));
    if (chosen.isValid())
        properties_->set_shape_fill_color(chosen);
}

void MainWindow::_choose_canvas_color()
{
    const QColor chosen =
        _ask_color(QColor(project_->background_color), QStringLiteral("Canvas Background Color"));
    if (!chosen.isValid())
        return;
    project_->set_background(chosen);
    // The swatch is filled from the project and not from the chosen colour, so it shows what was
    // really stored.
    properties_->set_canvas_color(QColor(project_->background_color));
    _refresh_canvas_caches();
}

// Passes the stored colour back unchanged, so switching transparency on and off does not lose it.
void MainWindow::_transparent_changed(bool transparent)
{
    project_->set_background(QColor(project_->background_color), transparent);
    _refresh_canvas_caches();
}

// The panel gives opacities in percent and the canvas takes fractions, so 35 becomes 0.35.
void MainWindow::_onion_config_changed(int pre, int post, int pre_opacity, int post_opacity,
                                       const QString &pre_tint, const QString &post_tint)
{
    canvas_->set_onion_config(pre, post, pre_opacity / 100.0, post_opacity / 100.0, pre_tint,
                              post_tint);
}

void MainWindow::_fill_options_changed(int tolerance, int gap_close, bool contiguous,
                                       const QString &reference_mode, int expand, int feather,
                                       bool preview)
{
    canvas_->set_fill_options(tolerance, gap_close, contiguous, reference_mode, expand, feather,
                              preview);
}

// Any label other than "Scale" or "Rotate" means moving. This "move" is a transform operation and
// is separate from the tool mode of the same name, which belongs to the Hand.
void MainWindow::_transform_mode_changed(const QString &label)
{
    QString operation = QStringLiteral("move");
    if (label == QStringLiteral("Scale"))
        operation = QStringLiteral("scale");
    else if (label == QStringLiteral("Rotate"))
        operation = QStringLiteral("rotate");
    canvas_->set_transform_operation(operation);
    _sync_tools();
}

// The dialog starts from the canvas's pivot but may return another, and the returned one is
// applied. Closing it without values changes nothing, and success is reported only if the canvas
// accepted the transform.
void MainWindow::_transform_selection()
{
    const std::optional<TransformValues> values =
        TransformDialog::get_values(canvas_->transform_pivot(), this);
    if (!values)
        return;
    if (canvas_->apply_selection_transform(values->translate_x, values->translate_y,
                                           values->rotation, values->scale_x, values->scale_y,
                                           QPointF(values->pivot_x, values->pivot_y)))
        _status(QStringLiteral("Selection transformed"));
}

void MainWindow::_flip_selection(bool horizontal)
{
    if (canvas_->flip_selection(horizontal))
        _status(horizontal ? QStringLiteral("Selection flipped horizontally")
                           : QStringLiteral("Selection flipped vertically"));
}

// The check mark is cleared without asking the canvas, so this relies on reset_view() leaving the
// view unflipped.
void MainWindow::_reset_view()
{
    canvas_->reset_view();
    flip_view_action_->setChecked(false);
}

void MainWindow::_toggle_view_flip()
{
    canvas_->set_view_flip_x(!canvas_->view_flip_x());
    flip_view_action_->setChecked(canvas_->view_flip_x());
}

// The caches must be dropped before the refresh, or the frame could be built again from outdated
// images. Called without a frame, invalidate() is not limited to one, unlike the call in
// _after_undo_step.
void MainWindow::_refresh_canvas_caches()
{
    canvas_->invalidate();
    canvas_->refresh_frame();
}

// Rebuilds the list from the project, whose layers are stored bottom first, so walking them
// backwards puts the top layer in row 0.
void MainWindow::_sync_layers()
{
    QListWidget *list = properties_->layer_list;
    {
        // Clearing and filling the list would otherwise report selections and edits, and
        // _layer_selected could then replace the active layer during the rebuild. As the signals
        // are blocked, the controls are synced by a direct call afterwards.
        const QSignalBlocker blocker(list);
        list->clear();
        int active_row = 0;
        for (auto layer = project_->layers.rbegin(); layer != project_->layers.rend(); ++layer) {
            QStringList flags;
            if (layer->locked)
                flags << QStringLiteral("L");
            if (layer->reference)
                flags << QStringLiteral("R");
            // A locked reference layer named Ink is shown as "[L R] Ink". _layer_changed removes
            // this prefix again, so the two must keep the same form.
            const QString text =
                flags.isEmpty()
                    ? layer->name
                    : QStringLiteral("[%1] %2").arg(flags.join(QLatin1Char(' ')), layer->name);
            auto *item = new QListWidgetItem(text);
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsEditable);
            item->setCheckState(layer->visible ? Qt::Checked : Qt::Unchecked);
            item->setData(Qt::UserRole, layer->id);
            // Keeps the bare name, which _layer_changed restores when the user empties the text.
            item->setData(Qt::UserRole + 1, layer->name);
            // The item is not in the list yet, so the current count is the row it will get: after
            // two items it becomes row 2.
            if (layer->id == project_->active_layer_id)
                active_row = list->count();
            // The item is created without a parent; from here the list owns it and deletes it on
            // the next clear().
            list->addItem(item);
        }
        list->setCurrentRow(active_row);
    }
    _sync_active_layer_controls();
}

// The blockers keep this one-way. Without them, merely selecting another layer would run the
// change handlers for opacity, blend and filter, which mark the project as modified and rebuild
// the caches.
void MainWindow::_sync_active_layer_controls()
{
    const Layer &layer = project_->active_layer();
    PropertiesPanel *panel = properties_;
    {
        const QSignalBlocker opacity(panel->opacity_slider);
        const QSignalBlocker lock(panel->lock_check);
        const QSignalBlocker blend(panel->blend_combo);
        const QSignalBlocker filter(panel->filter_combo);
        const QSignalBlocker strength(panel->filter_strength);
        panel->opacity_slider->setValue(percent(layer.opacity));
        panel->lock_check->setChecked(layer.locked);
        panel->blend_combo->setCurrentText(layer.blend_mode);
        panel->filter_combo->setCurrentText(layer.filter_name);
        panel->filter_strength->setValue(percent(layer.filter_strength));
    }
    panel->set_filter_color(QColor(layer.filter_color));
}

// Asked again for every recorded step, so a change of low_memory_mode applies from the next push
// onwards.
int MainWindow::_undo_limit() const
{
    return project_->low_memory_mode ? LOW_MEMORY_UNDO : MAX_UNDO;
}

void MainWindow::_push_undo(const UndoRecord &record)
{
    history_.push(record, _undo_limit());
    timeline_widget_->mark_frame_dirty(record.frame);
}

void MainWindow::_undo()
{
    _after_undo_step(history_.undo(*project_));
}

void MainWindow::_redo()
{
    _after_undo_step(history_.redo(*project_));
}

// Shared by undo and redo. The history returns the key of the image it repainted, or nothing if
// there was no such image, and then no view is touched. The binding depends on ImageKey holding
// the frame first and the layer second.
void MainWindow::_after_undo_step(const std::optional<ImageKey> &painted)
{
    if (!painted)
        return;
    const auto &[frame, layer] = *painted;
    canvas_->invalidate(frame);
    timeline_widget_->mark_frame_dirty(frame);
    // A held frame shows the very drawing that changed, and a neighbour's onion skin may too.
    if (project_->source_frame(layer, project_->current_frame) == frame)
        canvas_->refresh_frame();
    else
        canvas_->update();
}

} // namespace vq
