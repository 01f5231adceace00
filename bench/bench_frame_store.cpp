// One frame step in the memory window (the drawn key leaving the window is encoded, the key
// entering it is decoded) against one plain PNG encode plus one decode of the same drawing.

#include "core/layers/raster_project.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

using namespace vq;

namespace {

constexpr int frames = 12;

QImage line_drawing(int seed)
{
    QImage image = empty_image(1920, 1080);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QRandomGenerator random{quint32(seed)};
    for (int stroke = 0; stroke < 400; ++stroke) {
        painter.setPen(
            QPen(QColor(20, 20, 20), 1 + random.bounded(4), Qt::SolidLine, Qt::RoundCap));
        QPointF point(random.bounded(1920.0), random.bounded(1080.0));
        QPainterPath path(point);
        for (int i = 0; i < 6; ++i) {
            point += QPointF(random.bounded(120.0) - 60, random.bounded(120.0) - 60);
            path.lineTo(point);
        }
        painter.drawPath(path);
    }
    return image;
}

struct Scene
{
    RasterProject project{1920, 1080};
    QString id = project.active_layer_id;
    QImage drawing = line_drawing(7);
    QByteArray bytes = png_bytes(drawing);

    Scene()
    {
        project.frame_end = frames;
        for (int frame = 1; frame <= frames; ++frame) {
            project.keys[id].insert(frame);
            project.encoded[{frame, id}] = bytes;
        }
    }
};

Scene &scene()
{
    static Scene shared;
    return shared;
}

void BM_raw_encode_and_decode(benchmark::State &state)
{
    Scene &s = scene();
    for (auto _ : state) {
        benchmark::DoNotOptimize(png_bytes(s.drawing));
        benchmark::DoNotOptimize(image_from_png(s.bytes, 1920, 1080));
    }
}

void BM_frame_step(benchmark::State &state)
{
    Scene &s = scene();
    int centre = 2;
    s.project.evict_around(centre);
    for (auto _ : state) {
        state.PauseTiming();
        if (centre + 2 > frames) {
            centre = 2;
            s.project.evict_around(centre);
        }
        for (int frame = centre - 1; frame <= centre + 1; ++frame) {
            s.project.decode(frame, s.id);
            s.project.mark_dirty(frame, s.id);
        }
        state.ResumeTiming();
        // Step one frame on: key centre - 1 leaves (and is encoded), key centre + 2 is shown.
        ++centre;
        s.project.evict_around(centre);
        benchmark::DoNotOptimize(s.project.decode(centre + 1, s.id));
    }
}

} // namespace

BENCHMARK(BM_raw_encode_and_decode)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_frame_step)->Unit(benchmark::kMillisecond)->Iterations(8);

int main(int argc, char **argv)
{
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
