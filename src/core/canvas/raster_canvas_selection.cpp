/*
 * Selects an area of the canvas as a painter path and moves, scales, rotates or mirrors the active
 * layer's pixels under it. Selecting and transforming each run as begin, update and finish; the
 * updates leave the layer alone and rebuild the outline or a preview matrix. The pixels change
 * when _finish_transform passes the drag's result to apply_selection_transform, which cuts the
 * selected pixels out and draws them back through a matrix inside one Stroke edit. selection_path_
 * and transform_pivot_ then follow the moved pixels, so the next transform starts from where the
 * last one ended.
 */
#include "core/canvas/raster_canvas.h"

#include "core/brushes/stroke.h"
#include "core/layers/image_functions.h"
#include "core/layers/raster_project.h"

#include <QLineF>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vq {

namespace {

// These limits bind a scale drag, where a start right beside the pivot would otherwise give huge
// factors. apply_selection_transform takes its factors unclamped, which lets flip_selection pass
// -1.
constexpr double MIN_DRAG_SCALE = 0.05;
constexpr double MAX_DRAG_SCALE = 20.0;

// Canvas y grows downwards, so (0, 10) gives 90 and positive angles turn the same way as
// QTransform::rotate. The result lies within -180 to 180.
double angle_degrees(QPointF vector)
{
    return std::atan2(vector.y(), vector.x()) * 180.0 / std::numbers::pi;
}

} // namespace

// The pivot keeps its old value here; select_all or the next finished selection sets it again.
void RasterCanvas::clear_selection()
{
    selection_path_ = QPainterPath();
    selection_points_.clear();
    selecting_ = false;
    emit selection_changed(false);
    update();
}

// Also the fallback when a transform starts with nothing selected, so that the whole canvas is
// transformed. A 1920 x 1080 project gets its pivot at (960, 540).
void RasterCanvas::select_all()
{
    selection_path_ = QPainterPath();
    selection_path_.addRect(QRectF(0, 0, project_->width, project_->height));
    transform_pivot_ = QPointF(project_->width * 0.5, project_->height * 0.5);
    emit selection_changed(true);
    update();
}

// An unknown name returns before any state is touched, so the current tool and operation stay in
// force.
void RasterCanvas::set_transform_operation(const QString &operation)
{
    const QString name = operation.trimmed().toLower();
    TransformKind kind;
    if (name == QLatin1String("move"))
        kind = TransformKind::move;
    else if (name == QLatin1String("scale"))
        kind = TransformKind::scale;
    else if (name == QLatin1String("rotate"))
        kind = TransformKind::rotate;
    else
        return;
    // transform_operation_ is the lasting choice, while transform_kind_ belongs to one drag and
    // may be overridden by modifier keys in _begin_transform.
    transform_operation_ = kind;
    transform_kind_ = kind;
    transform_translate_ = QPointF();
    transform_rotation_ = 0.0;
    transform_scale_ = transform_scale_x_ = transform_scale_y_ = 1.0;
    set_tool_mode(QStringLiteral("transform"));
    QString title = name;
    // The name has matched one of three words by now, so it has a first character to change.
    title[0] = title[0].toUpper();
    emit status_changed(QStringLiteral("Transform: %1").arg(title));
    update();
}

void RasterCanvas::_begin_selection(QPointF point)
{
    selecting_ = true;
    selection_start_ = point;
    // The press point seeds the list because _update_selection reads its back and front without
    // checking for an empty one.
    selection_points_ = {point};
    selection_path_ = QPainterPath();
    update();
}

void RasterCanvas::_update_selection(QPointF point)
{
    if (tool_mode_ == ToolMode::select_rect) {
        selection_path_ = QPainterPath();
        // Normalizing keeps width and height positive when the drag goes up or to the left.
        selection_path_.addRect(QRectF(selection_start_, point).normalized());
    } else {
        // Two screen pixels in canvas units, so the point density follows what the user sees: at a
        // view scale of 0.5 the step is 4 units, at 4 it is 0.5. The floor of 0.1 limits the step
        // to 20 units.
        const double step = 2.0 / std::max(0.1, view_scale());
        if (QLineF(selection_points_.back(), point).length() >= step)
            selection_points_.push_back(point);
        // The outline is rebuilt from all points on each move, because the previous one may
        // already be closed and could not simply be extended.
        selection_path_ = QPainterPath(selection_points_.front());
        for (std::size_t i = 1; i < selection_points_.size(); ++i)
            selection_path_.lineTo(selection_points_[i]);
        if (selection_points_.size() > 2)
            selection_path_.closeSubpath();
    }
    update();
}

void RasterCanvas::_finish_selection()
{
    if (!selecting_)
        return;
    selecting_ = false;
    // A press without a drag leaves the path empty; the pivot then stays where it was and the
    // signal carries false.
    if (!selection_path_.isEmpty())
        transform_pivot_ = selection_path_.boundingRect().center();
    emit selection_changed(!selection_path_.isEmpty());
    emit status_changed(QStringLiteral("Selection ready"));
    update();
}

QImage RasterCanvas::_selection_mask(const QPainterPath &path) const
{
    QImage mask = empty_image(project_->width, project_->height);
    QPainter painter(&mask);
    // Without antialiasing a pixel is either wholly inside or wholly outside. The part cut out and
    // the part kept therefore complement each other exactly, with no half-transparent seam along
    // the outline.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillPath(path, Qt::white);
    return mask;
}

void RasterCanvas::_begin_transform(QPointF point, Qt::KeyboardModifiers modifiers)
{
    if (selection_path_.isEmpty())
        select_all();
    if (selection_path_.isEmpty() || _active_layer_locked())
        return;
    // Alt places the pivot and starts no drag: transforming_ is still false, so a following
    // _finish_transform has nothing to apply.
    if (has_modifier(modifiers, Qt::AltModifier)) {
        transform_pivot_ = point;
        update();
        return;
    }
    transforming_ = true;
    transform_start_ = point;
    transform_translate_ = QPointF();
    transform_rotation_ = 0.0;
    transform_scale_ = transform_scale_x_ = transform_scale_y_ = 1.0;
    // Shift wins over Control when both are held; with neither, the operation set by
    // set_transform_operation applies.
    transform_kind_ = has_modifier(modifiers, Qt::ShiftModifier)     ? TransformKind::rotate
                      : has_modifier(modifiers, Qt::ControlModifier) ? TransformKind::scale
                                                                     : transform_operation_;
    const QImage *image =
        project_->display_image(project_->current_frame, project_->active_layer_id);
    // Without an image there is nothing to preview, and resetting transforming_ keeps
    // _finish_transform from editing the layer.
    if (!image) {
        transforming_ = false;
        return;
    }
    transform_preview_image_ = image->copy();
    QPainter painter(&transform_preview_image_);
    // DestinationIn keeps the copy's pixels where the mask is opaque and clears the rest, which
    // leaves just the selected part for the preview.
    painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    painter.drawImage(0, 0, _selection_mask(selection_path_));
    painter.end();
    transform_matrix_ = QTransform();
    update();
}

// Each step is worked out from the start of the drag and not from the previous step, so rounding
// errors do not add up.
void RasterCanvas::_update_transform(QPointF point)
{
    const QPointF d = point - transform_start_;
    const QPointF pivot = transform_pivot_;
    QTransform matrix;
    switch (transform_kind_) {
    case TransformKind::move:
        transform_translate_ = d;
        matrix.translate(d.x(), d.y());
        break;
    case TransformKind::rotate:
        // A drag from right of the pivot to straight below it gives 90 - 0 = 90 degrees. Crossing
        // the left side can jump by a full turn, such as -340 instead of 20, which draws the same.
        transform_rotation_ =
            angle_degrees(point - pivot) - angle_degrees(transform_start_ - pivot);
        // QTransform applies the last call first: the pivot goes to the origin, the turn happens
        // there, and the pivot goes back.
        matrix.translate(pivot.x(), pivot.y());
        matrix.rotate(transform_rotation_);
        matrix.translate(-pivot.x(), -pivot.y());
        break;
    case TransformKind::scale: {
        // The factor is the ratio of the distances to the pivot: 50 at the press and 100 now gives
        // 2. The 0.001 floors prevent a division by zero when the drag starts on the pivot.
        const double s = clamp(std::max(0.001, QLineF(pivot, point).length()) /
                                   std::max(0.001, QLineF(pivot, transform_start_).length()),
                               MIN_DRAG_SCALE, MAX_DRAG_SCALE);
        transform_scale_ = transform_scale_x_ = transform_scale_y_ = s;
        matrix.translate(pivot.x(), pivot.y());
        matrix.scale(s, s);
        matrix.translate(-pivot.x(), -pivot.y());
        break;
    }
    }
    transform_matrix_ = matrix;
    update();
}

void RasterCanvas::_finish_transform()
{
    if (!transforming_)
        return;
    // Cleared before the edit, so a second call for the same drag does not apply it twice.
    transforming_ = false;
    switch (transform_kind_) {
    case TransformKind::move:
        apply_selection_transform(transform_translate_.x(), transform_translate_.y());
        break;
    case TransformKind::rotate:
        apply_selection_transform(0.0, 0.0, transform_rotation_);
        break;
    case TransformKind::scale:
        apply_selection_transform(0.0, 0.0, 0.0, transform_scale_x_, transform_scale_y_);
        break;
    }
    // The preview is dropped whether or not the edit went through, so a refused one shows the
    // layer unchanged.
    transform_preview_image_ = QImage();
    transform_matrix_ = QTransform();
    update();
}

// Returns false, with no pixels painted, when the layer is locked, the path is empty or the Stroke
// cannot be opened. Without an explicit pivot the stored one is used.
bool RasterCanvas::apply_selection_transform(double translate_x, double translate_y,
                                             double rotation, double scale_x, double scale_y,
                                             std::optional<QPointF> pivot)
{
    if (_active_layer_locked()) {
        emit status_changed(QStringLiteral("Active layer is locked"));
        return false;
    }
    if (selection_path_.isEmpty())
        select_all();
    const QPainterPath path = selection_path_;
    if (path.isEmpty())
        return false;
    const QPointF centre = pivot.value_or(transform_pivot_);
    QTransform transform;
    // Read from the bottom up: pivot to origin, scale, rotate, then back with the move added. With
    // pivot (100, 50), a move of (10, 0) and scale 2, the point (110, 50) lands on (130, 50).
    transform.translate(centre.x() + translate_x, centre.y() + translate_y);
    transform.rotate(rotation);
    transform.scale(scale_x, scale_y);
    transform.translate(-centre.x(), -centre.y());
    const QPainterPath mapped = transform.map(path);
    // Covers both the place the pixels leave and the place they arrive at, since one rectangle
    // serves the capture and the repaint. The 3 extra pixels allow for smoothing at the edges.
    const QRectF dirty = path.boundingRect().united(mapped.boundingRect()).adjusted(-3, -3, 3, 3);

    const int frame = project_->current_frame;
    std::optional<Stroke> edit;
    try {
        edit.emplace(*project_, frame, project_->active_layer_id, true);
    } catch (const ProjectError &error) {
        emit status_changed(error.message());
        return false;
    }
    // The capture has to come before the first change to the image below.
    edit->capture(dirty.toAlignedRect());
    QImage &image = edit->image();
    const QImage mask = _selection_mask(path);
    // The pixels are lifted into their own image first, because the next painter erases them from
    // the layer.
    QImage selected = image.copy();
    {
        QPainter painter(&selected);
        painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        painter.drawImage(0, 0, mask);
    }
    {
        QPainter painter(&image);
        // Erase first, then draw: in the other order the cut would also remove moved pixels that
        // overlap the old place.
        painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        painter.drawImage(0, 0, mask);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setTransform(transform);
        painter.drawImage(0, 0, selected);
    }
    selection_path_ = mapped;
    // The pivot moves along with a translation; rotation and scale leave it in place, as they turn
    // on it.
    transform_pivot_ = transform.map(centre);

    edit->painted();
    emit content_changed(frame);
    if (std::optional<UndoRecord> record = edit->finish())
        emit undo_command(*record);
    invalidate(frame);
    refresh_region(dirty);

    transform_translate_ = QPointF(translate_x, translate_y);
    transform_rotation_ = rotation;
    transform_scale_x_ = scale_x;
    transform_scale_y_ = scale_y;
    // The single factor has a meaning only when both axes agree; a horizontal flip with -1 and 1
    // leaves it at 1.
    transform_scale_ = std::abs(scale_x - scale_y) < 1e-9 ? scale_x : 1.0;
    update();
    return true;
}

// A factor of -1 mirrors about the pivot, so a pixel 5 to its right lands 5 to its left.
bool RasterCanvas::flip_selection(bool horizontal)
{
    return horizontal ? apply_selection_transform(0.0, 0.0, 0.0, -1.0, 1.0)
                      : apply_selection_transform(0.0, 0.0, 0.0, 1.0, -1.0);
}

} // namespace vq
