// Compositing: the visible layers of one frame flattened into one image, with each layer's
// filter, opacity and blend mode; filter results are cached per source key and layer revision.

#include "core/layers/raster_project.h"

#include "core/layers/mt19937_array_seed.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vq {

namespace {

// The Noise texture must be the same in every run and on every machine.
constexpr std::uint32_t NOISE_SEED = 184189;
constexpr int NOISE_TILE_SIZE = 64;

// A length scaled to pixels, halves to even, never below one pixel. A scale that is not a number
// gives one pixel and an absurdly large one stays within int, where the image allocation refuses
// it, rather than overflowing the conversion.
int scaled_length(int length, double scale)
{
    const double scaled = std::nearbyint(length * scale);
    if (!(scaled >= 1))
        return 1;
    return int(std::min(scaled, double(std::numeric_limits<int>::max())));
}

bool layer_taken(const Layer &layer, const QString &reference_mode, const QString &active_id)
{
    if (reference_mode == QLatin1String("reference"))
        return layer.reference;
    if (reference_mode == QLatin1String("current"))
        return layer.id == active_id;
    return true;
}

QColor color_with_alpha(const QString &name, double alpha)
{
    QColor color(name);
    color.setAlphaF(float(clamp(alpha, 0, 1)));
    return color;
}

// The image keeps its shape (its alpha) and takes one flat colour.
void fill_shape(QImage &image, const QColor &color)
{
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
}

} // namespace

double RasterProject::effective_layer_opacity(const Layer &layer) const
{
    double opacity = layer.opacity;
    if (layer.filter_name == QLatin1String("Opacity FX"))
        opacity *= clamp(layer.filter_strength, 0, 1);
    return clamp(opacity, 0, 1);
}

QImage RasterProject::composite(int frame, double scale, std::optional<QRect> source_rect,
                                const QString &reference_mode)
{
    const QRect canvas(0, 0, width, height);
    const QRect rect = source_rect.value_or(canvas).intersected(canvas);
    if (rect.isEmpty())
        return {};

    QImage output(scaled_length(rect.width(), scale), scaled_length(rect.height(), scale),
                  argb32());
    if (output.isNull())
        return {}; // too large to allocate
    output.fill(Qt::transparent);
    const bool unscaled = scale == 1.0;
    const QString active_id =
        reference_mode == QLatin1String("current") ? active_layer().id : QString();
    struct Shown
    {
        const Layer *layer;
        int source;
        double opacity;
    };
    std::vector<Shown> shown_layers;
    std::vector<ImageKey> sources;
    for (const Layer &layer : layers) {
        const double opacity = effective_layer_opacity(layer);
        if (!layer.visible || opacity <= 0 || !layer_taken(layer, reference_mode, active_id))
            continue;
        const std::optional<int> source = source_frame(layer.id, frame);
        if (!source)
            continue;
        shown_layers.push_back({&layer, *source, opacity});
        sources.push_back({*source, layer.id});
    }
    decode_all(sources);

    QPainter painter(&output);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, !unscaled);
    for (const Shown &each : shown_layers) {
        const QImage &stored = decode(each.source, each.layer->id);
        if (stored.isNull())
            continue;
        const QImage shown = _apply_filter(stored, *each.layer, each.source);
        painter.setOpacity(each.opacity);
        painter.setCompositionMode(_composition_mode(each.layer->blend_mode));
        if (unscaled)
            painter.drawImage(QPoint(0, 0), shown, rect);
        else
            painter.drawImage(QRectF(output.rect()), shown, QRectF(rect));
    }
    painter.end();
    return output;
}

QImage RasterProject::frame_image(int frame, double scale, bool force_background)
{
    QImage image(scaled_length(width, scale), scaled_length(height, scale), argb32());
    if (image.isNull())
        return image; // too large to allocate
    if (transparent_background && !force_background)
        image.fill(Qt::transparent);
    else
        image.fill(QColor(background_color));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, scale != 1.0);
    painter.drawImage(QRectF(image.rect()), composite(frame, scale));
    painter.end();
    return image;
}

QPainter::CompositionMode RasterProject::_composition_mode(const QString &name)
{
    if (name == QLatin1String("Multiply"))
        return QPainter::CompositionMode_Multiply;
    if (name == QLatin1String("Screen"))
        return QPainter::CompositionMode_Screen;
    if (name == QLatin1String("Overlay"))
        return QPainter::CompositionMode_Overlay;
    return QPainter::CompositionMode_SourceOver;
}

QImage RasterProject::_blur_image(const QImage &image, double amount)
{
    if (image.isNull() || amount <= 0.01)
        return image.copy();
    const double factor = clamp(1.0 / (1.0 + 10.0 * amount), 0.08, 0.85);
    const QImage reduced = image.scaled(std::max(1, int(image.width() * factor)),
                                        std::max(1, int(image.height() * factor)),
                                        Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return reduced.scaled(image.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(argb32());
}

QBrush RasterProject::_noise_brush()
{
    if (!_noise_tile) {
        QImage tile(NOISE_TILE_SIZE, NOISE_TILE_SIZE, argb32());
        std::mt19937 generator = reference_mt19937({NOISE_SEED});
        for (int y = 0; y < tile.height(); ++y) {
            auto *row = reinterpret_cast<QRgb *>(tile.scanLine(y));
            for (int x = 0; x < tile.width(); ++x) {
                std::uint32_t value = generator() >> 23;
                while (value >= 256)
                    value = generator() >> 23;
                row[x] = qRgb(int(value), int(value), int(value));
            }
        }
        _noise_tile = tile;
    }
    // A texture image rather than a pixmap: the model also runs without a GUI application.
    return QBrush(*_noise_tile);
}

QImage RasterProject::_apply_filter(const QImage &image, const Layer &layer, int source_frame)
{
    if (layer.filter_name == QLatin1String("None") || image.isNull())
        return image;

    const FilterKey key{source_frame, layer.id, layer.revision, image.width(), image.height()};
    const auto cached =
        std::find_if(filter_cache.begin(), filter_cache.end(),
                     [&](const FilterCacheEntry &entry) { return entry.key == key; });
    if (cached != filter_cache.end()) {
        filter_cache.splice(filter_cache.end(), filter_cache, cached);
        return cached->image;
    }

    const double s = clamp(layer.filter_strength, 0, 1);
    const QString &filter = layer.filter_name;
    QImage output;
    if (filter == QLatin1String("Blur")) {
        output = _blur_image(image, s);
    } else if (filter == QLatin1String("Glow")) {
        QImage glow = _blur_image(image, std::max(0.15, s));
        fill_shape(glow, color_with_alpha(layer.filter_color, 0.25 + 0.55 * s));
        output = empty_image(image.width(), image.height());
        QPainter painter(&output);
        painter.setCompositionMode(QPainter::CompositionMode_Plus);
        painter.drawImage(QPoint(0, 0), glow);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.drawImage(QPoint(0, 0), image);
    } else if (filter == QLatin1String("Shadow")) {
        QImage shadow = _blur_image(image, std::max(0.12, 0.8 * s));
        QColor black(Qt::black);
        black.setAlpha(int(80 + 120 * s));
        fill_shape(shadow, black);
        const int offset = std::max(2, int(std::nearbyint(3 + 16 * s)));
        output = empty_image(image.width(), image.height());
        QPainter painter(&output);
        painter.drawImage(QPoint(offset, offset), shadow);
        painter.drawImage(QPoint(0, 0), image);
    } else {
        // A deep copy even in the store's own format: the cache must never share pixels with a
        // stored image that tools paint into.
        output = image.format() == argb32() ? image.copy() : image.convertToFormat(argb32());
        QPainter painter(&output);
        if (filter == QLatin1String("Color Tint")) {
            painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
            painter.fillRect(output.rect(), color_with_alpha(layer.filter_color, 0.1 + 0.8 * s));
        } else if (filter == QLatin1String("Noise")) {
            painter.setOpacity(0.22 * s);
            painter.setCompositionMode(QPainter::CompositionMode_Overlay);
            painter.fillRect(output.rect(), _noise_brush());
        } else if (filter == QLatin1String("Line Sharpen")) {
            const QImage blurred = _blur_image(image, 0.1 + 0.2 * s);
            painter.setCompositionMode(QPainter::CompositionMode_Multiply);
            painter.setOpacity(0.15 + 0.35 * s);
            painter.drawImage(QPoint(0, 0), image);
            painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
            painter.setOpacity(0.08 + 0.18 * s);
            painter.drawImage(QPoint(0, 0), blurred);
        }
        // "Opacity FX" acts through effective_layer_opacity; an unknown filter keeps the copy.
    }

    filter_cache.push_back({key, output});
    trim_filter_cache(filter_cache_bound());
    return output;
}

} // namespace vq
