#pragma once

// Drawings for benchmarks, the same on every run: random strokes and thick curves from a seeded
// generator, and the clocks the benchmarks read.

#include "core/layers/image_functions.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <chrono>
#include <ctime>
#include <random>

namespace vq::bench {

// 25 antialiased strokes of random colour and width over an empty image: a full PNG encode each.
inline QImage random_strokes(std::mt19937 &random, int width, int height)
{
    std::uniform_real_distribution<double> x(0, width), y(0, height), pen_width(2, 10);
    QImage image = empty_image(width, height);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int stroke = 0; stroke < 25; ++stroke) {
        QPainterPath path(QPointF(x(random), y(random)));
        for (int point = 0; point < 6; ++point)
            path.quadTo(x(random), y(random), x(random), y(random));
        painter.setPen(QPen(QColor::fromHsv(int(x(random)) % 360, 200, 160), pen_width(random),
                            Qt::SolidLine, Qt::RoundCap));
        painter.drawPath(path);
    }
    return image;
}

// 40 thick, antialiased, translucent curves painted into `image`: most pixels stay transparent and
// some are partly covered, as in a layer of line art.
inline void paint_curves(QImage &image, std::mt19937 &random)
{
    std::uniform_real_distribution<double> x(0, image.width());
    std::uniform_real_distribution<double> y(0, image.height());
    std::uniform_int_distribution<int> channel(0, 255);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int stroke = 0; stroke < 40; ++stroke) {
        QPainterPath path(QPointF(x(random), y(random)));
        path.cubicTo(x(random), y(random), x(random), y(random), x(random), y(random));
        painter.setPen(QPen(QColor(channel(random), channel(random), channel(random), 200),
                            6 + stroke % 24, Qt::SolidLine, Qt::RoundCap));
        painter.drawPath(path);
    }
}

using Clock = std::chrono::steady_clock;

inline double milliseconds_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time of the calling thread: the machine these run on is shared, and a thread that is
// descheduled mid-measure would otherwise show the wait as the work's own cost.
inline double thread_cpu_ms()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) * 1e-6;
}

} // namespace vq::bench
