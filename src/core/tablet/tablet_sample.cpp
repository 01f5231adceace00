#include "core/tablet/tablet_sample.h"

#include <QPointingDevice>
#include <QTabletEvent>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vq {

namespace {

// A pen that touches with no measurable force still draws the thinnest line rather than nothing.
constexpr double PRESSURE_FLOOR = 0.001;
// A pen leaning this far or further counts as fully tilted.
constexpr double FULL_TILT_DEGREES = 60.0;

// A non-finite reading from a driver must not reach the brush as a width or an angle.
double finite_or_zero(double value)
{
    return std::isfinite(value) ? value : 0.0;
}

} // namespace

QPointF event_position(const QSinglePointEvent &event)
{
    return event.position();
}

TabletSample tablet_sample(const QTabletEvent &event)
{
    TabletSample sample;
    sample.pressure = std::clamp(finite_or_zero(event.pressure()), 0.0, 1.0);
    if (sample.pressure == 0.0 && event.type() != QEvent::TabletRelease)
        sample.pressure = PRESSURE_FLOOR;

    const double x_tilt = finite_or_zero(event.xTilt());
    const double y_tilt = finite_or_zero(event.yTilt());
    sample.tilt_amount = std::clamp(std::hypot(x_tilt, y_tilt) / FULL_TILT_DEGREES, 0.0, 1.0);
    sample.tilt_angle =
        sample.tilt_amount > 0.0 ? std::atan2(y_tilt, x_tilt) * 180.0 / std::numbers::pi : 0.0;

    sample.rotation = finite_or_zero(event.rotation());

    const QPointingDevice *device = event.pointingDevice();
    sample.device = device && !device->name().isEmpty() ? device->name() : QStringLiteral("tablet");
    return sample;
}

TabletSample mouse_sample()
{
    return TabletSample{1.0, 0.0, 0.0, 0.0, QStringLiteral("mouse")};
}

bool has_modifier(Qt::KeyboardModifiers modifiers, Qt::KeyboardModifier flag)
{
    return modifiers.testFlag(flag);
}

} // namespace vq
