#pragma once

#include <QPointingDevice>

namespace vq::test {

// A pressure-sensitive stylus with two barrel buttons, the device of synthesised tablet events.
class TestPen : public QPointingDevice
{
public:
    TestPen()
        : QPointingDevice(QStringLiteral("Test Pen"), 4712, DeviceType::Stylus, PointerType::Pen,
                          Capability::Position | Capability::Pressure, 1, 3)
    {
    }
};

} // namespace vq::test
