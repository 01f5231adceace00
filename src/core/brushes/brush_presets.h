#pragma once

// The fixed table of brush presets and the logarithmic brush-size slider scale.

#include <QString>

#include <array>
#include <string_view>

namespace vq {

struct BrushPreset
{
    std::string_view name;
    std::string_view kind; // "line", "textured_line", "dry_line", "marker", "eraser", "soft_eraser"
    double opacity;        // base opacity, 0..1
    double spacing;        // step between rendered segments, as a fraction of the stroke width
    double min_pressure;   // fraction of the brush size drawn at zero pressure
    double pressure_gamma; // exponent of the pressure response before the user's curve
};

// In the order the preset list shows them.
inline constexpr std::array<BrushPreset, 11> BRUSH_PRESETS{{
    {"Pencil Rough", "textured_line", 0.78, 0.12, 0.24, 0.78},
    {"Pencil Clean", "line", 0.96, 0.085, 0.16, 0.68},
    {"Comics Pencil", "line", 0.91, 0.09, 0.12, 0.6},
    {"Ink Brush", "line", 1.0, 0.075, 0.08, 0.58},
    {"Rough Brush", "textured_line", 0.88, 0.12, 0.18, 0.76},
    {"Paint Brush", "line", 0.78, 0.1, 0.18, 0.8},
    {"Texture Brush", "textured_line", 0.74, 0.13, 0.22, 0.84},
    {"Dry Brush", "dry_line", 0.68, 0.14, 0.26, 0.88},
    {"Marker Brush", "marker", 0.64, 0.1, 0.7, 1.0},
    {"Hard Eraser", "eraser", 1.0, 0.08, 0.2, 0.68},
    {"Soft Eraser", "soft_eraser", 0.3, 0.1, 0.28, 0.9},
}};

// The preset of that name, or null when the table has none.
const BrushPreset *find_brush_preset(const QString &name);

// Slider positions 0..1000 spread the sizes MIN_BRUSH_SIZE..MAX_BRUSH_SIZE logarithmically.
int brush_to_slider(double value);
double slider_to_brush(int position);

} // namespace vq
