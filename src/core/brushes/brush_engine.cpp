/*
 * Turns pen samples into painted stroke segments. render_segment derives a width from pressure and
 * tilt, has the area under the segment saved for undo, and only then paints it with one or two
 * round pens chosen by the preset's kind. Textured kinds paint with a tiled grain brush, which is
 * built on first use and cached by colour, tile size and opacity until the colour is set again.
 */
#include "core/brushes/brush_engine.h"

#include "core/brushes/tile_undo.h"
#include "core/constants.h"
#include "core/layers/image_functions.h"

#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace vq {

namespace {

// Must name a row of the preset table: the constructor stores the lookup's result as it is, and
// the pressure model dereferences it.
const QString DEFAULT_PRESET = QStringLiteral("Pencil Rough");

// A textured stroke is a narrower translucent solid core under a full-width grainy pass.
struct TexturedPasses
{
    double core_width; // fraction of the stroke width
    double core_alpha; // fraction of the stroke opacity
    // Fraction of the stroke opacity, before the texture's alpha thins it further.
    double grain_alpha;
};

// A stroke 10 wide at full opacity gets a core 7.2 wide at alpha 0.42, then grain 10 wide at 0.92.
constexpr TexturedPasses TEXTURED_LINE{0.72, 0.42, 0.92};
constexpr TexturedPasses DRY_LINE{0.6, 0.3, 0.78};

QColor with_alpha(QColor color, double alpha)
{
    // Replaces the colour's own alpha, so callers multiply that into `alpha` first.
    color.setAlphaF(float(clamp(alpha, 0.0, 1.0)));
    return color;
}

QPen round_pen(const QBrush &brush, double width)
{
    return QPen(brush, std::max(MIN_BRUSH_SIZE, width), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// The grain stamp for one tile: the colour at `opacity`, its alpha multiplied by the texture's.
QImage texture_stamp(const QImage &texture_source, const QColor &color, int tile_size,
                     double opacity)
{
    QImage alpha_source = texture_source;
    if (alpha_source.isNull()) {
        alpha_source = QImage(64, 64, argb32());
        alpha_source.fill(QColor(255, 255, 255, 190));
    }
    // Stretched over the whole tile even if the texture is not square; an uncovered strip would
    // show no grain.
    const QImage scaled =
        alpha_source.scaled(tile_size, tile_size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QImage stamp(tile_size, tile_size, argb32());
    stamp.fill(with_alpha(color, opacity));
    QPainter painter(&stamp);
    // Keeps the stamp's colour and takes only alpha from the texture, whose own colours therefore
    // do not matter.
    painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    painter.drawImage(0, 0, scaled);
    return stamp;
}

} // namespace

BrushEngine::BrushEngine(const QString &root)
    : preset_(DEFAULT_PRESET), preset_record_(find_brush_preset(DEFAULT_PRESET)),
      color_(QStringLiteral("#202020")),
      texture_source_(root + QStringLiteral("/assets/brushes/dry_brush_alpha_64.png"))
{
    if (!texture_source_.isNull())
        texture_source_.convertTo(argb32());
}

void BrushEngine::set_preset(const QString &name)
{
    if (const BrushPreset *found = find_brush_preset(name)) {
        preset_ = name;
        preset_record_ = found;
    }
}

void BrushEngine::set_size(double value)
{
    size_ = clamp(value, MIN_BRUSH_SIZE, MAX_BRUSH_SIZE);
}

void BrushEngine::set_color(const QColor &color)
{
    color_ = color;
    // The cache key holds the colour, so old tiles could not be mistaken for new ones; clearing
    // releases them.
    texture_cache_.clear();
}

void BrushEngine::set_pressure_curve(double value)
{
    pressure_curve_ = clamp(value, 0.35, 2.5);
}

void BrushEngine::set_pressure_smoothing(double value)
{
    // Stays below 1, the weight at which a new sample would have no effect.
    pressure_smoothing_ = clamp(value, 0.0, 0.92);
}

void BrushEngine::set_tilt_enabled(bool enabled)
{
    tilt_enabled_ = enabled;
}

// With size 10, a preset minimum of 0.2, a combined exponent of 2 and pressure 0.5, the response
// is 0.25 and the width 10 * (0.2 + 0.8 * 0.25) = 4; a tilt_amount of 1 widens it to 5.12.
double BrushEngine::pressure_width(const TabletSample &sample) const
{
    const double minimum = preset_record_->min_pressure;
    const double gamma = preset_record_->pressure_gamma * pressure_curve_;
    const double response = std::pow(clamp(sample.pressure, 0.0, 1.0), gamma);
    const double tilt_scale = tilt_enabled_ ? 1.0 + 0.28 * sample.tilt_amount : 1.0;
    return std::max(MIN_BRUSH_SIZE, size_ * (minimum + (1.0 - minimum) * response) * tilt_scale);
}

double BrushEngine::adaptive_spacing(double distance, double elapsed, double width) const
{
    const double base = std::max(0.28, width * preset_record_->spacing);
    // The floor on `elapsed` keeps samples with equal times from dividing by zero. A distance of
    // 16 over 0.01 gives 1600 and spacing 1.5 times the base; from 4000 on it stays at 2.25 times.
    const double velocity = distance / std::max(0.001, elapsed);
    return base * (1.0 + std::min(1.25, velocity / 3200.0));
}

QRectF BrushEngine::segment_rect(QPointF start, QPointF end, double width)
{
    const double margin = std::max(2.0, 0.8 * width + 2.0);
    return QRectF(std::min(start.x(), end.x()) - margin, std::min(start.y(), end.y()) - margin,
                  std::abs(start.x() - end.x()) + 2.0 * margin,
                  std::abs(start.y() - end.y()) + 2.0 * margin);
}

QRectF BrushEngine::render_segment(QImage &image, QPointF start, QPointF end,
                                   const TabletSample &sample, TileUndo &undo)
{
    const double width = pressure_width(sample);
    const QRectF dirty = segment_rect(start, end, width);
    // Must come before the first stroke, or undo would save pixels already painted over.
    undo.capture(dirty);

    const std::string_view kind = preset_record_->kind;
    // Zero pressure still leaves 72% of the preset's opacity.
    const double opacity =
        preset_record_->opacity * (0.72 + 0.28 * sample.pressure) * color_.alphaF();

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The brush origin stays at the image origin: the grain is fixed to the image, so segments
    // and strokes share one continuous texture.
    const auto draw = [&](const QPen &pen) {
        painter.setPen(pen);
        painter.drawLine(start, end);
    };
    if (kind == "eraser" || kind == "soft_eraser") {
        // Removes alpha in proportion to the pen's, so black is arbitrary, but a translucent
        // current colour also weakens the eraser.
        painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        draw(round_pen(with_alpha(Qt::black, opacity), width));
    } else if (kind == "textured_line" || kind == "dry_line") {
        const TexturedPasses &passes = kind == "dry_line" ? DRY_LINE : TEXTURED_LINE;
        draw(round_pen(with_alpha(color_, passes.core_alpha * opacity), passes.core_width * width));
        draw(round_pen(_texture_brush(width, passes.grain_alpha * opacity), width));
    } else {
        draw(round_pen(with_alpha(color_, opacity), width));
    }
    return dirty;
}

const QBrush &BrushEngine::_texture_brush(double width, double opacity)
{
    // Width 4 gives a tile of 20 and width 30 is capped at 128; whole sizes let nearby widths
    // share a tile.
    const int tile_size = int(clamp(std::nearbyint(std::max(8.0, 5.0 * width)), 16, 128));
    // The name leaves out the colour's alpha, which is already part of `opacity`. Rounding that to
    // 255 steps lets small pressure changes reuse a brush.
    const TextureBrushKey key{color_.name(), tile_size, int(std::nearbyint(opacity * 255.0))};
    if (const QBrush *cached = texture_cache_.find(key))
        return *cached;
    const QImage stamp = texture_stamp(texture_source_, color_, tile_size, opacity);
    return texture_cache_.insert(key, QBrush(stamp));
}

} // namespace vq
