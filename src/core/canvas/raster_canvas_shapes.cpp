#include "core/canvas/raster_canvas.h"

#include "core/brushes/tile_undo.h"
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
    shape_end_ = point;
    update();
}

void RasterCanvas::_finish_shape()
{
    if (!shaping_)
        return;
    shaping_ = false;
    update();
    if (_active_layer_locked()) {
        emit status_changed(QStringLiteral("Active layer is locked"));
        return;
    }
    const QPainterPath path = _shape_path(shape_start_, shape_end_);
    const double margin = brush_.size() + 2.0;
    const QRectF bounds = path.boundingRect().adjusted(-margin, -margin, margin, margin);
    const int frame = project_->current_frame;
    const QString layer = project_->active_layer_id;
    const bool existed = project_->exact(layer, frame);
    QImage *image = nullptr;
    try {
        image = &project_->edit_image(frame, layer, false);
    } catch (const ProjectError &error) {
        emit status_changed(error.message());
        return;
    }
    if (!existed) {
        invalidate(frame);
        refresh_frame();
    }
    TileUndo undo(*project_, frame, layer, *image);
    undo.capture(bounds);
    {
        QPainter painter(image);
        painter.setRenderHint(QPainter::Antialiasing);
        if (shape_stroke_)
            painter.setPen(QPen(brush_.color(), std::max(MIN_BRUSH_SIZE, brush_.size()),
                                Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        else
            painter.setPen(Qt::NoPen);
        painter.setBrush(shape_fill_ ? QBrush(shape_fill_color_) : QBrush(Qt::NoBrush));
        painter.drawPath(path);
    }
    project_->mark_dirty(frame, layer);
    emit content_changed(frame);
    if (std::optional<UndoRecord> record = undo.finish())
        emit undo_command(*record);
    invalidate(frame);
    refresh_region(bounds);
}

} // namespace vq
