#pragma once

#include <QString>

namespace vq {

// One pen or mouse sample. Only pressure and tilt amount change what the brush paints.
struct TabletSample
{
    double pressure = 1.0;    // 0..1
    double tilt_amount = 0.0; // 0 upright .. 1 at 60 degrees or more
    double tilt_angle = 0.0;  // degrees, -180..180
    double rotation = 0.0;    // degrees
    QString device = QStringLiteral("mouse");
};

} // namespace vq
