#pragma once

// One pen or mouse sample as the brush engine reads it, and the widget properties that decide
// whether a widget takes pen events natively or through the mouse-event bridge.

#include <QPointF>
#include <QString>
#include <Qt>

class QSinglePointEvent;
class QTabletEvent;

namespace vq {

// Boolean widget property: the widget and its children take native tablet events.
inline constexpr char NATIVE_TABLET_INPUT_PROPERTY[] = "_vq2d_native_tablet_input";
// Boolean widget property: the widget gets mouse events from the pen even inside a native one.
inline constexpr char FORCE_TABLET_BRIDGE_PROPERTY[] = "_vq2d_force_tablet_bridge";

// pressure and tilt_amount lie in 0..1; tilt_angle in -180..180 degrees, 0 for an upright pen.
struct TabletSample
{
    double pressure = 1.0;
    double tilt_amount = 0.0;
    double tilt_angle = 0.0;
    double rotation = 0.0;
    QString device = QStringLiteral("mouse");
};

// Position of a mouse or tablet event in the receiving widget's coordinates.
QPointF event_position(const QSinglePointEvent &event);

TabletSample tablet_sample(const QTabletEvent &event);

// Mouse input draws at full pressure with an upright pen.
TabletSample mouse_sample();

bool has_modifier(Qt::KeyboardModifiers modifiers, Qt::KeyboardModifier flag);

} // namespace vq
