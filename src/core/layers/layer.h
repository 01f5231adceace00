#pragma once

#include <QString>

#include <cstdint>

namespace vq {

// One raster layer (its JSON form is in layer_json.h). Its pixels live in the project's frame
// store, keyed by (frame, id).
struct Layer
{
    QString id;
    QString name;
    bool visible = true;
    double opacity = 1.0;
    bool locked = false;
    bool reference = false;
    QString blend_mode = QStringLiteral("Normal");
    QString filter_name = QStringLiteral("None");
    double filter_strength = 0.5;
    QString filter_color = QStringLiteral("#F3B43F");
    // Counts changes of pixels and look; only ever compared for equality, never saved.
    std::uint64_t revision = 0;

    void touch() { ++revision; }
};

} // namespace vq
