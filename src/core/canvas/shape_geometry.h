#pragma once

// The outlines of the shape tool's eight shapes between a press point and a release point, in
// canvas coordinates.

#include <QPainterPath>
#include <QPointF>
#include <QString>

#include <array>
#include <optional>

namespace vq {

enum class ShapeType
{
    line,
    arrow,
    circle,
    ellipse,
    polygon,
    rectangle,
    comic_burst,
    speech_bubble,
};

// The shapes by their names as the user sees them.
inline constexpr std::array<const char *, 8> SHAPE_NAMES{
    "Line", "Arrow", "Circle", "Ellipse", "Polygon", "Rectangle", "Comic Burst", "Speech Bubble"};

std::optional<ShapeType> shape_type_named(const QString &name);
QString shape_name(ShapeType type);

QPainterPath shape_path(ShapeType type, QPointF start, QPointF end);

} // namespace vq
