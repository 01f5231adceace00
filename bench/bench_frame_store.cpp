// The frame step in the memory window after a stroke (the drawn key leaving the window is
// encoded, the key entering it is decoded) against the same step done synchronously, and the
// commit of 100 fresh drawings against the sum of their synchronous encodes.

#include "core/layers/raster_project.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QThread>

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
            project.store_file_image(frame, id, bytes);
        }
    }
};

Scene &scene()
{
    static Scene shared;
    return shared;
}

void wait_for_encodes(RasterProject &project)
{
    while (project.pending_encodes() > 0) {
        QCoreApplication::processEvents();
        QThread::msleep(1);
    }
}

// The frame step as it was with the encode on the GUI thread: one encode plus one decode.
void BM_synchronous_step(benchmark::State &state)
{
    Scene &s = scene();
    for (auto _ : state) {
        benchmark::DoNotOptimize(png_bytes(s.drawing));
        benchmark::DoNotOptimize(image_from_png(s.bytes, 1920, 1080));
    }
}

void BM_decode_only(benchmark::State &state)
{
    Scene &s = scene();
    for (auto _ : state)
        benchmark::DoNotOptimize(image_from_png(s.bytes, 1920, 1080));
}

// GUI-thread time of one step after a stroke: the drawn key leaves the window (its encode goes
// to the pool), the next frame's key is decoded.
void BM_frame_step(benchmark::State &state)
{
    Scene &s = scene();
    int centre = 2;
    double evict_ms = 0;
    s.project.evict_around(centre);
    for (auto _ : state) {
        state.PauseTiming();
        wait_for_encodes(s.project);
        if (centre + 2 > frames) {
            centre = 2;
            s.project.evict_around(centre);
            wait_for_encodes(s.project);
        }
        for (int frame = centre - 1; frame <= centre + 1; ++frame)
            s.project.decode(frame, s.id);
        QImage &stroke = s.project.edit_image(centre - 1, s.id);
        stroke.setPixel(0, 0, qRgba(0, 0, 0, 255));
        s.project.mark_dirty(centre - 1, s.id);
        state.ResumeTiming();
        ++centre;
        QElapsedTimer evicting;
        evicting.start();
        s.project.evict_around(centre);
        evict_ms += evicting.nsecsElapsed() / 1e6;
        benchmark::DoNotOptimize(s.project.decode(centre + 1, s.id));
    }
    state.counters["evict_ms"] = evict_ms / double(state.iterations());
    wait_for_encodes(s.project);
}

// Committing 100 freshly drawn keys, as save does first: all cores encode side by side.
void BM_commit_100_drawn_keys(benchmark::State &state)
{
    Scene &s = scene();
    RasterProject project(1920, 1080);
    const QString id = project.active_layer_id;
    for (auto _ : state) {
        state.PauseTiming();
        for (int frame = 1; frame <= 100; ++frame) {
            QImage &image = project.edit_image(frame, id);
            image = s.drawing.copy();
            project.mark_dirty(frame, id);
        }
        state.ResumeTiming();
        project.commit_all();
    }
    state.counters["keys"] = 100;
}

} // namespace

BENCHMARK(BM_synchronous_step)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_decode_only)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_frame_step)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_commit_100_drawn_keys)->Unit(benchmark::kMillisecond)->Iterations(1);
