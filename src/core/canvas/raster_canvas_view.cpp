/*
 * Maps between widget pixels and canvas coordinates and turns mouse gestures into pan, zoom and
 * rotation. The view is held as separate fields, and canvas_transform builds its matrix from them
 * on each call, so a changed field or a resized widget takes effect at once. A gesture gets its
 * mode in _navigation_press, is carried on by _navigation_move and ends in _navigation_release.
 * The bool returned by the first two tells the caller whether navigation took the event.
 */
#include "core/canvas/raster_canvas.h"

#include "core/layers/image_functions.h"
#include "core/layers/raster_project.h"

#include <QLineF>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace vq {

namespace {

// The range holds for dragging and the wheel; set_zoom stores its value as given.
constexpr double MIN_ZOOM = 0.1;
constexpr double MAX_ZOOM = 16.0;
constexpr double WHEEL_ZOOM_STEP = 1.12;
constexpr double DRAG_ZOOM_RATE = 0.008;    // per widget pixel of vertical travel
constexpr double DRAG_ROTATION_RATE = 0.35; // degrees per widget pixel

} // namespace

void RasterCanvas::set_zoom(double zoom)
{
    zoom_ = zoom;
    update();
}

void RasterCanvas::set_pan(QPointF pan)
{
    pan_ = pan;
    update();
}

void RasterCanvas::set_view_rotation(double degrees)
{
    view_rotation_ = degrees;
    update();
}

void RasterCanvas::set_view_flip_x(bool flip)
{
    view_flip_x_ = flip;
    update();
}

void RasterCanvas::reset_view()
{
    zoom_ = 1.0;
    pan_ = QPointF();
    view_rotation_ = 0.0;
    view_flip_x_ = false;
    update();
}

// Switching it off also ends a running pan, unless drawing_ is set; other navigation modes carry
// on.
void RasterCanvas::set_temporary_pan(bool active)
{
    temporary_pan_ = active;
    if (!active && navigation_mode_ == Navigation::pan && !drawing_)
        navigation_mode_ = Navigation::none;
    update();
}

double RasterCanvas::view_scale() const
{
    // At zoom 1 the whole canvas fits with 36 pixels spare in each direction, as the smaller ratio
    // wins. A 996 x 576 widget shows a 1920 x 1080 canvas at 960 / 1920 = 0.5. The floors keep the
    // scale positive in a tiny widget.
    const double fit = std::min(std::max(1.0, width() - 36.0) / project_->width,
                                std::max(1.0, height() - 36.0) / project_->height);
    return std::max(0.02, fit * zoom_);
}

QTransform RasterCanvas::canvas_transform() const
{
    const double s = view_scale();
    QTransform transform;
    // Read from the bottom up: the canvas centre goes to the origin, is scaled and mirrored,
    // rotated, then placed at the widget's centre plus the pan. Pan is thus in widget pixels, and
    // zoom and rotation turn on the canvas centre.
    transform.translate(width() * 0.5 + pan_.x(), height() * 0.5 + pan_.y());
    transform.rotate(view_rotation_);
    transform.scale(view_flip_x_ ? -s : s, s);
    transform.translate(-project_->width * 0.5, -project_->height * 0.5);
    return transform;
}

QPolygonF RasterCanvas::canvas_polygon() const
{
    return canvas_transform().map(QPolygonF(QRectF(0, 0, project_->width, project_->height)));
}

QPointF RasterCanvas::to_canvas(double x, double y) const
{
    bool invertible = false;
    const QTransform inverse = canvas_transform().inverted(&invertible);
    return invertible ? inverse.map(QPointF(x, y)) : QPointF(0, 0);
}

// For a rotated view this is the box around the turned rectangle, widened by 4 pixels and rounded
// outwards.
QRect RasterCanvas::dirty_to_screen(const QRectF &rect) const
{
    return canvas_transform().mapRect(rect).adjusted(-4, -4, 4, 4).toAlignedRect();
}

bool RasterCanvas::_navigation_press(QPointF position, Qt::MouseButton button,
                                     Qt::KeyboardModifiers modifiers)
{
    setFocus(Qt::MouseFocusReason);
    // Stored for each press, so that the first move measures its delta from here.
    last_screen_ = position;
    // Tested before Alt, so Alt with the left button still pans while the move tool or the
    // temporary pan is active.
    if (button == Qt::MiddleButton ||
        (button == Qt::LeftButton && (tool_mode_ == ToolMode::move || temporary_pan_))) {
        navigation_mode_ = Navigation::pan;
        return true;
    }
    if (button == Qt::LeftButton && has_modifier(modifiers, Qt::AltModifier)) {
        // Undecided until the pointer travels: a release on the spot picks a colour, a drag
        // rotates. The canvas point is fixed now, so slight jitter does not shift the pick.
        navigation_mode_ = Navigation::alt_pending;
        alt_pick_point_ = to_canvas(position.x(), position.y());
        alt_pick_screen_ = position;
        alt_pick_moved_ = false;
        return true;
    }
    if (button == Qt::RightButton) {
        navigation_mode_ =
            has_modifier(modifiers, Qt::ShiftModifier) ? Navigation::rotate : Navigation::zoom;
        return true;
    }
    return false;
}

bool RasterCanvas::_navigation_move(QPointF position)
{
    const QPointF delta = position - last_screen_;
    last_screen_ = position;
    const auto rotate_by = [this](double dx) {
        // fmod keeps the sign, so negative angles are lifted into 0 to 360: from 0, 10 pixels to
        // the left give -3.5, stored as 356.5.
        view_rotation_ = std::fmod(view_rotation_ + dx * DRAG_ROTATION_RATE, 360.0);
        if (view_rotation_ < 0.0)
            view_rotation_ += 360.0;
        update();
    };
    switch (navigation_mode_) {
    case Navigation::alt_pending:
        // Distance is measured from the press, so slow movement counts too. The threshold is 4
        // pixels, or 6 at a device pixel ratio of 3.
        if (QLineF(alt_pick_screen_, position).length() >=
            std::max(4.0, devicePixelRatioF() * 2.0)) {
            navigation_mode_ = Navigation::rotate;
            alt_pick_moved_ = true;
            rotate_by(delta.x());
        }
        return true;
    case Navigation::pan:
        pan_ += delta;
        update();
        return true;
    case Navigation::zoom:
        // The exponential makes equal travel an equal factor: 100 pixels up zooms by about 2.23,
        // and the same way down undoes it unless a limit was hit.
        zoom_ = clamp(zoom_ * std::exp(-delta.y() * DRAG_ZOOM_RATE), MIN_ZOOM, MAX_ZOOM);
        update();
        return true;
    case Navigation::rotate:
        rotate_by(delta.x());
        return true;
    case Navigation::none:
        break;
    }
    return false;
}

void RasterCanvas::_navigation_release()
{
    // Still pending means the pointer never passed the threshold, so the press counts as a click.
    if (navigation_mode_ == Navigation::alt_pending && !alt_pick_moved_) {
        _sample(alt_pick_point_);
        emit status_changed(QStringLiteral("Color picked"));
    }
    navigation_mode_ = Navigation::none;
    alt_pick_moved_ = false;
}

void RasterCanvas::wheelEvent(QWheelEvent *event)
{
    // Dividing by the same step lets one notch back undo one notch forward within the limits.
    const double factor = event->angleDelta().y() > 0 ? WHEEL_ZOOM_STEP : 1.0 / WHEEL_ZOOM_STEP;
    zoom_ = clamp(zoom_ * factor, MIN_ZOOM, MAX_ZOOM);
    event->accept();
    update();
}

void RasterCanvas::leaveEvent(QEvent *event)
{
    if (tool_mode_ == ToolMode::fill)
        clear_fill_preview();
    QOpenGLWidget::leaveEvent(event);
}

} // namespace vq
