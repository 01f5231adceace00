#pragma once

#include <QImage>
#include <QString>

namespace vq::test {

// Empty when the images have the same size and pixels; otherwise says what differs first.
QString first_difference(const QImage &actual, const QImage &expected);

// A canvas-sized image filled with one colour, in the store's pixel format.
QImage filled_image(int width, int height, const QColor &color);

} // namespace vq::test

// Fails the test with the first differing pixel.
#define VQ_COMPARE_IMAGES(actual, expected)                                                        \
    do {                                                                                           \
        const QString difference_ = vq::test::first_difference((actual), (expected));              \
        if (!difference_.isEmpty())                                                                \
            QFAIL(qPrintable(difference_));                                                        \
    } while (false)
