#pragma once

// The current brush settings, the pressure model that turns a pen sample into a stroke width,
// and the painting of stroke segments into a layer image.

#include "core/brushes/brush_presets.h"
#include "core/brushes/texture_brush_cache.h"
#include "core/startup.h"
#include "core/tablet/tablet_sample.h"

#include <QBrush>
#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>

namespace vq {

class TileUndo;

// Every setter keeps its value within range, so the getters always hold valid settings.
class BrushEngine
{
public:
    // Reads the grain texture from assets/brushes under `root`; without it textured strokes get a
    // flat substitute.
    explicit BrushEngine(const QString &root = application_root());

    const QString &preset() const { return preset_; }
    // The table row of the current preset.
    const BrushPreset &preset_record() const { return *preset_record_; }
    double size() const { return size_; }
    const QColor &color() const { return color_; }
    double pressure_curve() const { return pressure_curve_; }
    // The weight the canvas gives the previous sample when it smooths pressure and tilt.
    double pressure_smoothing() const { return pressure_smoothing_; }
    bool tilt_enabled() const { return tilt_enabled_; }
    const QImage &texture_source() const { return texture_source_; }
    const TextureBrushCache &texture_cache() const { return texture_cache_; }

    // A name that is not a preset is ignored.
    void set_preset(const QString &name);
    void set_size(double value);
    void set_color(const QColor &color);
    void set_pressure_curve(double value);
    void set_pressure_smoothing(double value);
    void set_tilt_enabled(bool enabled);

    double pressure_width(const TabletSample &sample) const;
    // The least travel, in image pixels, between rendered segment ends; it grows with speed.
    double adaptive_spacing(double distance, double elapsed, double width) const;

    // Bounds a segment drawn with `width`, with room for caps and antialiasing.
    static QRectF segment_rect(QPointF start, QPointF end, double width);
    // Saves the tiles under the segment in `undo`, then paints the segment into `image` and
    // returns the area that may have changed.
    QRectF render_segment(QImage &image, QPointF start, QPointF end, const TabletSample &sample,
                          TileUndo &undo);

private:
    const QBrush &_texture_brush(double width, double opacity);

    QString preset_;
    const BrushPreset *preset_record_;
    double size_ = 4.0;
    QColor color_;
    double pressure_curve_ = 1.0;
    double pressure_smoothing_ = 0.42;
    bool tilt_enabled_ = true;
    QImage texture_source_;
    TextureBrushCache texture_cache_;
};

} // namespace vq
