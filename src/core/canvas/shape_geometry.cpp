/*
 * Turns a press point and a release point into the outline of a chosen shape, keeping no state.
 * Line, arrow and polygon use the two points as given, so their order matters, while the others
 * are fitted from the normalized rectangle between them. Names and enum values are matched by
 * position in SHAPE_NAMES, so both lists must keep the same order.
 */
#include "core/canvas/shape_geometry.h"

#include "core/layers/image_functions.h"

#include <QLineF>
#include <QPolygonF>
#include <QRectF>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vq {

namespace {

double radians(double degrees)
{
    return degrees * std::numbers::pi / 180.0;
}

// With y growing downwards, -90 degrees is the top and rising angles go clockwise.
QPointF on_circle(QPointF centre, double radius, double degrees)
{
    return centre + radius * QPointF(std::cos(radians(degrees)), std::sin(radians(degrees)));
}

QPainterPath closed_polygon(const QPolygonF &points)
{
    QPainterPath path;
    path.addPolygon(points);
    // addPolygon leaves the outline open; closing it gives the last corner a pen join instead of
    // two line caps.
    path.closeSubpath();
    return path;
}

QPainterPath arrow(QPointF start, QPointF end)
{
    const QPointF d = end - start;
    const double length = std::hypot(d.x(), d.y());
    const double theta = std::atan2(d.y(), d.x());
    // The barbs take 22 percent of the length within limits: an arrow of 100 gets 22, one of 20
    // gets 8 instead of 4.4.
    const double barb = clamp(0.22 * length, 8.0, 48.0);
    QPainterPath path(start);
    path.lineTo(end);
    // One barb on each side, 28 degrees off the shaft and drawn back from the tip. Without a drag
    // the angle is 0, and two barbs of 8 remain.
    for (const int k : {-1, 1}) {
        const double angle = theta + k * radians(28.0);
        path.moveTo(end);
        path.lineTo(end - barb * QPointF(std::cos(angle), std::sin(angle)));
    }
    return path;
}

QPainterPath speech_bubble(const QRectF &rect)
{
    QRectF body = rect;
    // The lowest 16 percent of the rectangle, at least 8 units, is kept free for the tail.
    body.setBottom(rect.bottom() - std::max(8.0, 0.16 * rect.height()));
    QPainterPath path;
    path.addRoundedRect(body, std::min(24.0, 0.12 * body.width()),
                        std::min(24.0, 0.12 * body.height()), Qt::AbsoluteSize);
    // The tail leaves the body between 34 and 54 percent of its width, with its tip at 42 percent
    // on the rectangle's bottom edge.
    const double tail = body.left() + 0.34 * body.width();
    path.addPolygon(
        QPolygonF{{QPointF(tail, body.bottom()), QPointF(tail + 0.08 * body.width(), rect.bottom()),
                   QPointF(tail + 0.2 * body.width(), body.bottom())}});
    path.closeSubpath();
    return path;
}

QPainterPath comic_burst(const QRectF &rect)
{
    // Twenty points, 18 degrees apart and alternating between two radii, make ten spikes. The
    // longer side sets the radius, so a 200 x 100 rectangle gets spikes reaching 50 beyond its top
    // and bottom; use the path's own bounds for repainting.
    const double outer = 0.5 * std::max(rect.width(), rect.height());
    const double inner = 0.58 * outer;
    QPolygonF points;
    for (int i = 0; i < 20; ++i)
        points << on_circle(rect.center(), i % 2 == 0 ? outer : inner, -90.0 + i * 18.0);
    return closed_polygon(points);
}

// Centred on the press point with the drag's length as radius; one corner points up whatever the
// drag's direction.
QPainterPath pentagon(QPointF centre, double radius)
{
    QPolygonF points;
    for (int i = 0; i < 5; ++i)
        points << on_circle(centre, radius, -90.0 + i * 72.0);
    return closed_polygon(points);
}

} // namespace

// The comparison is case-sensitive and exact; other names give an empty result.
std::optional<ShapeType> shape_type_named(const QString &name)
{
    for (std::size_t i = 0; i < SHAPE_NAMES.size(); ++i) {
        if (name == QLatin1String(SHAPE_NAMES[i]))
            return ShapeType(i);
    }
    return std::nullopt;
}

QString shape_name(ShapeType type)
{
    return QLatin1String(SHAPE_NAMES[std::size_t(type)]);
}

QPainterPath shape_path(ShapeType type, QPointF start, QPointF end)
{
    const QRectF rect = QRectF(start, end).normalized();
    QPainterPath path;
    switch (type) {
    case ShapeType::line:
        path.moveTo(start);
        path.lineTo(end);
        return path;
    case ShapeType::arrow:
        return arrow(start, end);
    case ShapeType::rectangle:
        path.addRect(rect);
        return path;
    case ShapeType::ellipse:
        path.addEllipse(rect);
        return path;
    case ShapeType::circle: {
        // The shorter side sets the diameter, and the circle sits at the rectangle's top left: a
        // 100 x 60 drag gives a circle of 60 there, whichever corner was pressed.
        const double side = std::min(rect.width(), rect.height());
        path.addEllipse(QRectF(rect.topLeft(), QSizeF(side, side)));
        return path;
    }
    case ShapeType::speech_bubble:
        return speech_bubble(rect);
    case ShapeType::comic_burst:
        return comic_burst(rect);
    case ShapeType::polygon:
        return pentagon(start, QLineF(start, end).length());
    }
    return path;
}

} // namespace vq
