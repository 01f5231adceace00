#include "core/layers/image_functions.h"

#include "core/constants.h"

#include <QBuffer>
#include <QColor>
#include <QImageReader>
#include <QImageWriter>
#include <QUuid>

#include <algorithm>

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

QImage image_from_png(const QByteArray &bytes, int width, int height)
{
    if (!bytes.isEmpty()) {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "PNG");
        // Drawings are PNG alone: other bytes under a ".png" name are a blank key, whatever
        // format Qt could guess from them.
        reader.setAutoDetectImageFormat(false);
        // Stored images come from files and are decoded unverified: the size in the header is
        // checked before the pixels are allocated, so a forged one costs nothing.
        const QSize size = reader.size();
        constexpr qint64 MAX_PIXELS = qint64(MAX_CANVAS_DIMENSION) * MAX_CANVAS_DIMENSION;
        QImage image;
        if (size.isValid() && qint64(size.width()) * size.height() <= MAX_PIXELS &&
            reader.read(&image))
            return image.convertToFormat(argb32());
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
