/*
 * Compares two images pixel by pixel and fills images with one colour to compare against. The scan
 * stops at the first mismatch in row order, so a failing test reports the topmost, then leftmost,
 * differing pixel.
 */
#include "support/pixel_compare.h"

#include "core/layers/image_functions.h"

#include <QColor>

namespace vq::test {

QString first_difference(const QImage &actual, const QImage &expected)
{
    if (actual.size() != expected.size()) {
        return QStringLiteral("size %1x%2, expected %3x%4")
            .arg(actual.width())
            .arg(actual.height())
            .arg(expected.width())
            .arg(expected.height());
    }
    // Both sides become unpremultiplied ARGB32, so images stored in different formats can be
    // compared and each row can be read as an array of QRgb.
    const QImage a = actual.convertToFormat(QImage::Format_ARGB32);
    const QImage b = expected.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < a.height(); ++y) {
        const auto *row_a = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *row_b = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            if (row_a[x] != row_b[x]) {
                return QStringLiteral("pixel (%1, %2) is #%3, expected #%4")
                    .arg(x)
                    .arg(y)
                    .arg(row_a[x], 8, 16, QLatin1Char('0'))
                    .arg(row_b[x], 8, 16, QLatin1Char('0'));
            }
        }
    }
    return {};
}

QImage filled_image(int width, int height, const QColor &color)
{
    QImage image(width, height, argb32());
    image.fill(color);
    return image;
}

} // namespace vq::test
