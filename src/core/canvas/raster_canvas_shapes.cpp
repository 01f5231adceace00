/*
 * Draws a figure onto the active layer from one drag. _begin_shape notes the press point, and
 * _finish_shape turns the two end points into an outline and paints it as a single Stroke edit
 * with the brush's colour and size. The layer stays untouched until then.
 */
#include "core/canvas/raster_canvas.h"

#include "core/brushes/stroke.h"
#include "core/constants.h"
#include "core/layers/raster_project.h"

#include <QPainter>

#include <algorithm>

namespace vq {

void RasterCanvas::set_shape_type(const QString &name)
{
    const std::optional<ShapeType> type = shape_type_named(name);
    if (!type)
        return;
    shape_type_ = *type;
    set_tool_mode(QStringLiteral("shape"));
    emit status_changed(QStringLiteral("Shape: %1").arg(name));
    update();
}

// An invalid colour keeps the former fill colour, so the two switches can be changed alone.
void RasterCanvas::set_shape_options(bool stroke, bool fill, const QColor &fill_color)
{
    shape_stroke_ = stroke;
    shape_fill_ = fill;
    if (fill_color.isValid())
        shape_fill_color_ = fill_color;
    update();
}

QPainterPath RasterCanvas::_shape_path(QPointF start, QPointF end) const
{
    return shape_path(shape_type_, start, end);
}

void RasterCanvas::_begin_shape(QPointF point)
{
    shaping_ = true;
    shape_start_ = point;
    // The end starts at the press point, so a click without a drag does not reuse the end of the
    // previous shape.
    shape_end_ = point;
    update();
}

void RasterCanvas::_finish_shape()
{
    if (!shaping_)
        return;
    // Cleared ahead of the lock check, so a refused shape also ends its drag.
    shaping_ = false;
    update();
    if (_active_layer_locked()) {
        emit status_changed(QStringLiteral("Active layer is locked"));
        return;
    }
    const QPainterPath path = _shape_path(shape_start_, shape_end_);
    // The pen reaches half its width beyond the outline; a brush of 10 gives a margin of 12,
    // leaving room for antialiased edges.
    const double margin = brush_.size() + 2.0;
    const QRectF bounds = path.boundingRect().adjusted(-margin, -margin, margin, margin);
    const int frame = project_->current_frame;
    std::optional<Stroke> edit;
    try {
        edit.emplace(*project_, frame, project_->active_layer_id, false);
    } catch (const ProjectError &error) {
        emit status_changed(error.message());
        return;
    }
    // A newly created key calls for a refresh of the whole frame, while the refresh at the end
    // covers just the shape's bounds.
    if (edit->created_key()) {
        invalidate(frame);
        refresh_frame();
    }
    edit->capture(bounds.toAlignedRect());
    {
        QPainter painter(&edit->image());
        painter.setRenderHint(QPainter::Antialiasing);
        if (shape_stroke_)
            painter.setPen(QPen(brush_.color(), std::max(MIN_BRUSH_SIZE, brush_.size()),
                                Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        else
            painter.setPen(Qt::NoPen);
        painter.setBrush(shape_fill_ ? QBrush(shape_fill_color_) : QBrush(Qt::NoBrush));
        painter.drawPath(path);
    }
    edit->painted();
    emit content_changed(frame);
    if (std::optional<UndoRecord> record = edit->finish())
        emit undo_command(*record);
    invalidate(frame);
    refresh_region(bounds);
}

} // namespace vq
