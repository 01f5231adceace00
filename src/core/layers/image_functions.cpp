#include "core/layers/image_functions.h"

#include "core/constants.h"
#include "core/layers/png_decoder.h"

#include <QBuffer>
#include <QColor>
#include <QImageReader>
#include <QImageWriter>
#include <QUuid>

#include <algorithm>
#include <new>

namespace vq {

double clamp(double value, double low, double high)
{
    return std::max(low, std::min(high, value));
}

QImage empty_image(double width, double height)
{
    QImage image(std::max(1, int(width)), std::max(1, int(height)), argb32());
    image.fill(Qt::transparent);
    return image;
}

QByteArray png_bytes(const QImage &image)
{
    if (image.isNull())
        return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "PNG");
    writer.setQuality(3);
    if (!writer.write(image))
        return {};
    return bytes;
}

std::optional<QImage> decode_png(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return std::nullopt;
    // The plain PNGs that drawings are stored as decode several times faster through our own
    // reader; everything it does not take, Qt's reader decides about as before.
    if (const std::optional<PngLayout> layout = read_png_layout(bytes)) {
        if (std::optional<QImage> image = decode_png_layout(*layout))
            return image;
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "PNG");
    // Drawings are PNG alone: other bytes under a ".png" name are a blank key, whatever format Qt
    // could guess from them.
    reader.setAutoDetectImageFormat(false);
    // Stored images come from files and are decoded unverified: the size in the header is
    // checked before the pixels are allocated, so a forged one costs nothing.
    const QSize size = reader.size();
    constexpr qint64 MAX_PIXELS = qint64(MAX_CANVAS_DIMENSION) * MAX_CANVAS_DIMENSION;
    if (!size.isValid() || qint64(size.width()) * size.height() > MAX_PIXELS)
        return std::nullopt;
    QImage image;
    if (!reader.read(&image)) {
        // The reader says the same when the data is broken and when the pixels did not fit in
        // memory; only the second leaves no room for an image of that size.
        if (QImage(size, argb32()).isNull())
            throw std::bad_alloc();
        return std::nullopt;
    }
    image.convertTo(argb32()); // in place where the layout allows, as for 32-bit PNG
    if (image.isNull())
        throw std::bad_alloc();
    return image;
}

QImage image_from_png(const QByteArray &bytes, int width, int height)
{
    try {
        if (std::optional<QImage> image = decode_png(bytes))
            return std::move(*image);
    } catch (const std::bad_alloc &) {
    }
    return empty_image(width, height);
}

QString new_id(const QString &prefix)
{
    const QString hex = QUuid::createUuid().toString(QUuid::Id128);
    return prefix + hex.left(12).toLower();
}

QString _valid_color(const QVariant &value, const QString &fallback)
{
    if (!value.isValid() || value.isNull())
        return fallback;
    const QString text = value.toString();
    if (text.isEmpty())
        return fallback;
    const QColor color = QColor::fromString(text);
    if (!color.isValid())
        return fallback;
    return color.name(QColor::HexRgb).toUpper();
}

} // namespace vq
