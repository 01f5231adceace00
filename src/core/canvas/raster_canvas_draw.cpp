/*
 * Turns pointer input, already in canvas coordinates, into brush strokes, and holds the brush
 * setters, the eyedropper and the switch to another project. A stroke runs through _begin_draw,
 * any number of _continue_draw calls and _finish_draw, which share stroke_ and the last point,
 * time and smoothed sample. Each painted segment returns the rectangle it touched, which is queued
 * for a partial refresh; the undo record goes out only at the end.
 */
#include "core/canvas/raster_canvas.h"

#include "core/brushes/brush_presets.h"
#include "core/layers/image_functions.h"
#include "core/layers/raster_project.h"

#include <QLineF>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace vq {

namespace {

// A press paints a dab: a segment this short renders as a dot of the stroke width.
const QPointF DAB_OFFSET(0.02, 0.02);
constexpr int MAX_SUB_SEGMENTS = 64;

// Steady rather than wall time, so the interval between two samples is never negative when the
// system clock is set.
double monotonic_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

void RasterCanvas::set_project(RasterProject &project)
{
    // With the contexts emptied, a late result finds no request under its id and paints nothing
    // into the new project.
    fill_controller_.cancel_previews();
    fill_preview_context_.clear();
    fill_request_context_.clear();
    fill_busy_ = false;
    refresh_timer_.stop();
    pending_dirty_ = QRectF();
    // A stroke or a drag in progress belongs to the old project's images.
    drawing_ = false;
    // Dropped without finish(), so no undo record is emitted for the interrupted stroke.
    stroke_.reset();
    shaping_ = false;
    transforming_ = false;
    transform_preview_image_ = QImage();
    project_ = &project;
    composite_ = QImage();
    composite_frame_ = -1;
    texture_stale_ = true;
    invalidate();
    reset_view();
    clear_selection();
    clear_fill_preview();
    transform_pivot_ = QPointF(project.width * 0.5, project.height * 0.5);
    refresh_frame();
}

void RasterCanvas::set_preset(const QString &name)
{
    if (!find_brush_preset(name))
        return;
    brush_.set_preset(name);
    set_tool_mode(QStringLiteral("draw"));
    emit status_changed(name);
    update();
}

void RasterCanvas::set_pressure_options(double curve, double smoothing, bool tilt_enabled)
{
    brush_.set_pressure_curve(curve);
    brush_.set_pressure_smoothing(smoothing);
    brush_.set_tilt_enabled(tilt_enabled);
}

void RasterCanvas::set_brush_size(double size)
{
    brush_.set_size(size);
    update();
}

void RasterCanvas::set_color(const QColor &color)
{
    brush_.set_color(color);
    emit color_changed(brush_.color());
    update();
}

// The right and bottom edges count as inside: on a raster 100 wide, x = 100 passes although the
// last pixel column is 99.
bool RasterCanvas::_inside_raster(QPointF point) const
{
    return point.x() >= 0 && point.y() >= 0 && point.x() <= project_->width &&
           point.y() <= project_->height;
}

bool RasterCanvas::_active_layer_locked() const
{
    return project_->active_layer().locked;
}

void RasterCanvas::_begin_draw(QPointF point, const TabletSample &sample)
{
    if (_active_layer_locked()) {
        emit status_changed(QStringLiteral("Active layer is locked"));
        return;
    }
    if (!_inside_raster(point))
        return;
    const int frame = project_->current_frame;
    try {
        stroke_ = std::make_unique<Stroke>(*project_, frame, project_->active_layer_id, false);
    } catch (const ProjectError &error) {
        emit status_changed(error.message());
        return;
    }
    // The stroke had to create a key to draw on, so what is cached for this frame is out of date
    // before the first dab.
    if (stroke_->created_key()) {
        onion_enabled_ = true;
        invalidate(frame);
        refresh_frame();
    }
    drawing_ = true;
    last_canvas_ = point;
    last_time_ = monotonic_seconds();
    last_sample_ = sample;
    const QRectF dirty = stroke_->render_segment(brush_, point, point + DAB_OFFSET, sample);
    emit content_changed(frame);
    refresh_region(dirty);
}

void RasterCanvas::_continue_draw(QPointF point, const TabletSample &sample)
{
    if (!stroke_)
        return;
    const double now = monotonic_seconds();
    const double distance = QLineF(last_canvas_, point).length();
    const double k = brush_.pressure_smoothing();
    TabletSample smoothed = sample;
    // A larger k follows the pen more slowly: with k = 0.6, a last pressure of 0.5 and a new one
    // of 1.0 give 0.7.
    smoothed.pressure = last_sample_.pressure * k + sample.pressure * (1.0 - k);
    smoothed.tilt_amount = last_sample_.tilt_amount * k + sample.tilt_amount * (1.0 - k);
    const double width = brush_.pressure_width(smoothed);
    const double spacing = brush_.adaptive_spacing(distance, now - last_time_, width);
    // last_canvas_ and last_time_ stay put, so short moves add up until they reach the spacing;
    // only the smoothing advances.
    if (distance < spacing) {
        last_sample_ = smoothed;
        return;
    }
    // A distance of 10 at spacing 2.5 gives 4 segments; 100 at spacing 1 would need 100 and is
    // held to 64 longer ones, bounding the work per event.
    const int steps =
        int(clamp(std::ceil(distance / std::max(0.28, spacing)), 1, MAX_SUB_SEGMENTS));
    QRectF dirty;
    QPointF start = last_canvas_;
    for (int i = 1; i <= steps; ++i) {
        const QPointF end = last_canvas_ + (point - last_canvas_) * (double(i) / steps);
        dirty = dirty.united(stroke_->render_segment(brush_, start, end, smoothed));
        start = end;
    }
    last_canvas_ = point;
    last_time_ = now;
    last_sample_ = smoothed;
    refresh_region(dirty);
}

void RasterCanvas::_finish_draw()
{
    // Makes a second call harmless, for instance a release after finish_stroke() has already ended
    // the stroke.
    if (!drawing_)
        return;
    drawing_ = false;
    const std::optional<UndoRecord> record = stroke_ ? stroke_->finish() : std::nullopt;
    // The stroke's own frame, since the current one may have changed during the drag; read before
    // the reset below.
    const int frame = stroke_ ? stroke_->frame() : project_->current_frame;
    stroke_.reset();
    if (record)
        emit undo_command(*record);
    invalidate(frame);
    project_->evict_around(project_->current_frame);
    emit status_changed(QStringLiteral("Stroke committed"));
}

void RasterCanvas::_sample(QPointF point)
{
    const QImage image = project_->frame_image(project_->current_frame, 1.0, false);
    const int x = static_cast<int>(point.x());
    const int y = static_cast<int>(point.y());
    if (!image.rect().contains(x, y))
        return;
    // Converting a single pixel spares the whole image and yields unpremultiplied colour; a fully
    // transparent pixel leaves the brush as it was.
    const QColor picked =
        QColor::fromRgba(image.copy(x, y, 1, 1).convertToFormat(QImage::Format_ARGB32).pixel(0, 0));
    if (picked.alpha() > 0)
        set_color(picked);
}

} // namespace vq
