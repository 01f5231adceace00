#include "core/layers/compositing.h"

#include "core/layers/image_functions.h"
#include "core/layers/mt19937_array_seed.h"
#include "core/layers/raster_project.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vq {

namespace {

// The Noise texture must be the same in every run and on every machine.
constexpr std::uint32_t NOISE_SEED = 184189;
constexpr int NOISE_TILE_SIZE = 64;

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

int scaled_length(int length, double scale)
{
    // A scale that is not a number gives one pixel and an absurdly large one stays within int,
    // where the image allocation refuses it, rather than overflowing the conversion.
    const double scaled = std::nearbyint(length * scale);
    if (!(scaled >= 1))
        return 1;
    return int(std::min(scaled, double(std::numeric_limits<int>::max())));
}

LayerFlattener::LayerFlattener(const QRect &rect, double scale)
    : rect_(rect), unscaled_(scale == 1.0),
      output_(scaled_length(rect.width(), scale), scaled_length(rect.height(), scale), argb32()),
      target_(output_), cleared_(true)
{
    if (output_.isNull())
        return; // too large to allocate
    output_.fill(Qt::transparent);
    painter_.begin(&output_);
    painter_.setRenderHint(QPainter::SmoothPixmapTransform, !unscaled_);
}

LayerFlattener::LayerFlattener(QImage &target, const QRect &rect, QPoint origin)
    : rect_(rect), unscaled_(true), target_(target), origin_(origin), cleared_(false)
{
    painter_.begin(&target_);
}

void LayerFlattener::clear_under(const QImage &image, QPainter::CompositionMode &mode,
                                 double opacity)
{
    if (cleared_)
        return;
    cleared_ = true;
    // A layer drawn over transparency at full opacity gives its own pixels, so the first one may
    // replace the old ones outright and spare a pass over the rectangle.
    if (mode == QPainter::CompositionMode_SourceOver && opacity >= 1.0 &&
        image.rect().contains(rect_)) {
        mode = QPainter::CompositionMode_Source;
        return;
    }
    painter_.setCompositionMode(QPainter::CompositionMode_Source);
    painter_.fillRect(QRect(origin_, rect_.size()), Qt::transparent);
}

void LayerFlattener::draw(const QImage &image, double opacity, QPainter::CompositionMode mode)
{
    if (image.isNull() || !painter_.isActive())
        return;
    clear_under(image, mode, opacity);
    painter_.setOpacity(opacity);
    painter_.setCompositionMode(mode);
    if (unscaled_)
        painter_.drawImage(origin_, image, rect_);
    else
        painter_.drawImage(QRectF(output_.rect()), image, QRectF(rect_));
}

QImage LayerFlattener::finish()
{
    if (painter_.isActive()) {
        QPainter::CompositionMode mode = QPainter::CompositionMode_Clear;
        clear_under(QImage(), mode, 0.0);
        painter_.end();
    }
    return target_;
}

QImage over_background(const QImage &composite, int width, int height, double scale,
                       const std::optional<QColor> &background)
{
    QImage image(scaled_length(width, scale), scaled_length(height, scale), argb32());
    if (image.isNull())
        return image; // too large to allocate
    if (background)
        image.fill(*background);
    else
        image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, scale != 1.0);
    painter.drawImage(QRectF(image.rect()), composite);
    painter.end();
    return image;
}

const QImage &noise_tile()
{
    static const QImage tile = [] {
        QImage made(NOISE_TILE_SIZE, NOISE_TILE_SIZE, argb32());
        std::mt19937 generator = reference_mt19937({NOISE_SEED});
        for (int y = 0; y < made.height(); ++y) {
            auto *row = reinterpret_cast<QRgb *>(made.scanLine(y));
            for (int x = 0; x < made.width(); ++x) {
                std::uint32_t value = generator() >> 23;
                while (value >= 256)
                    value = generator() >> 23;
                row[x] = qRgb(int(value), int(value), int(value));
            }
        }
        return made;
    }();
    return tile;
}

QImage filtered_image(const QImage &image, const Layer &layer)
{
    if (layer.filter_name == QLatin1String("None") || image.isNull())
        return image;
    const double s = clamp(layer.filter_strength, 0, 1);
    const QString &filter = layer.filter_name;
    if (filter == QLatin1String("Blur"))
        return RasterProject::_blur_image(image, s);
    if (filter == QLatin1String("Glow")) {
        QImage glow = RasterProject::_blur_image(image, std::max(0.15, s));
        fill_shape(glow, color_with_alpha(layer.filter_color, 0.25 + 0.55 * s));
        QImage output = empty_image(image.width(), image.height());
        QPainter painter(&output);
        painter.setCompositionMode(QPainter::CompositionMode_Plus);
        painter.drawImage(QPoint(0, 0), glow);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.drawImage(QPoint(0, 0), image);
        return output;
    }
    if (filter == QLatin1String("Shadow")) {
        QImage shadow = RasterProject::_blur_image(image, std::max(0.12, 0.8 * s));
        QColor black(Qt::black);
        black.setAlpha(int(80 + 120 * s));
        fill_shape(shadow, black);
        const int offset = std::max(2, int(std::nearbyint(3 + 16 * s)));
        QImage output = empty_image(image.width(), image.height());
        QPainter painter(&output);
        painter.drawImage(QPoint(offset, offset), shadow);
        painter.drawImage(QPoint(0, 0), image);
        return output;
    }
    // A deep copy even in the store's own format: a filter result must never share pixels with a
    // stored image that tools paint into.
    QImage output = image.format() == argb32() ? image.copy() : image.convertToFormat(argb32());
    QPainter painter(&output);
    if (filter == QLatin1String("Color Tint")) {
        painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
        painter.fillRect(output.rect(), color_with_alpha(layer.filter_color, 0.1 + 0.8 * s));
    } else if (filter == QLatin1String("Noise")) {
        painter.setOpacity(0.22 * s);
        painter.setCompositionMode(QPainter::CompositionMode_Overlay);
        // A texture image rather than a pixmap: this also runs without a GUI application and
        // away from the GUI thread.
        painter.fillRect(output.rect(), QBrush(noise_tile()));
    } else if (filter == QLatin1String("Line Sharpen")) {
        const QImage blurred = RasterProject::_blur_image(image, 0.1 + 0.2 * s);
        painter.setCompositionMode(QPainter::CompositionMode_Multiply);
        painter.setOpacity(0.15 + 0.35 * s);
        painter.drawImage(QPoint(0, 0), image);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setOpacity(0.08 + 0.18 * s);
        painter.drawImage(QPoint(0, 0), blurred);
    }
    // "Opacity FX" acts through the layer's effective opacity; an unknown filter keeps the copy.
    painter.end();
    return output;
}

} // namespace vq
