#pragma once

// Small image and value helpers shared by the whole project model.

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QVariant>

#include <optional>

namespace vq {

double clamp(double value, double low, double high);

// The single pixel format of every frame image, composite, filter result and blank image.
constexpr QImage::Format argb32()
{
    return QImage::Format_ARGB32_Premultiplied;
}

QImage empty_image(double width, double height);

// PNG written by Qt's writer at quality 3 (strong compression); empty for a null image or when
// the writer fails.
QByteArray png_bytes(const QImage &image);

// The decoded PNG in argb32() at its own size; none when the bytes are empty, are no PNG or
// declare more pixels than the largest canvas holds. Throws std::bad_alloc when the pixels of a
// PNG cannot be allocated, which is no reason to show it blank.
std::optional<QImage> decode_png(const QByteArray &bytes);

// decode_png, or a transparent width x height image when it gives none or memory runs out.
QImage image_from_png(const QByteArray &bytes, int width, int height);

// The prefix and the first 12 hexadecimal digits of a random version-4 UUID.
QString new_id(const QString &prefix);

// The colour as upper-case #RRGGBB (alpha dropped), or the fallback when it does not parse.
QString _valid_color(const QVariant &value, const QString &fallback);

} // namespace vq
