/*
 * Looks presets up by exact name and converts brush sizes to and from slider positions in log
 * space, so equal slider steps multiply the size by equal factors.
 */
#include "core/brushes/brush_presets.h"

#include "core/constants.h"
#include "core/layers/image_functions.h"

#include <cmath>

namespace vq {

namespace {

const double LOG_LOW = std::log10(MIN_BRUSH_SIZE);
const double LOG_HIGH = std::log10(MAX_BRUSH_SIZE);

} // namespace

const BrushPreset *find_brush_preset(const QString &name)
{
    for (const BrushPreset &preset : BRUSH_PRESETS) {
        if (qs(preset.name) == name)
            return &preset;
    }
    return nullptr;
}

int brush_to_slider(double value)
{
    const double size = clamp(value, MIN_BRUSH_SIZE, MAX_BRUSH_SIZE);
    // The geometric mean of the two limits lands on 500; rounding to nearest keeps slider round
    // trips stable.
    return int(std::nearbyint((std::log10(size) - LOG_LOW) / (LOG_HIGH - LOG_LOW) * 1000.0));
}

double slider_to_brush(int position)
{
    const double fraction = clamp(position / 1000.0, 0.0, 1.0);
    return std::pow(10.0, LOG_LOW + (LOG_HIGH - LOG_LOW) * fraction);
}

} // namespace vq
