// The frame step in the memory window after a stroke (the drawn key leaving the window is
// encoded, the key entering it is decoded) in wall time, against the same step done synchronously
// and against the decode alone; a burst of strokes and steps as an animator flips through frames;
// and the commit of 100 fresh drawings against the sum of their synchronous encodes.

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

constexpr int frames = 40;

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

// The GUI thread idles this long, handling events as its loop would (encoded bytes arrive).
void idle_for(int milliseconds)
{
    QElapsedTimer idle;
    idle.start();
    while (idle.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        QThread::msleep(1);
    }
}

double milliseconds_since(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// A stroke on the key at `frame` (it leaves the window two steps later).
void stroke_on(Scene &s, int frame)
{
    QImage &drawing = s.project.edit_image(frame, s.id);
    drawing.setPixel(frame, 0, qRgba(0, 0, 0, 255));
    s.project.mark_dirty(frame, s.id);
}

// One step forward from `centre`: the window moves and the entering key is decoded.
void step_to(Scene &s, int centre)
{
    s.project.current_frame = centre;
    s.project.evict_around(centre);
    benchmark::DoNotOptimize(s.project.decode(centre + 1, s.id));
}

double decode_ms(const Scene &s)
{
    QElapsedTimer decoding;
    decoding.start();
    benchmark::DoNotOptimize(image_from_png(s.bytes, 1920, 1080));
    return milliseconds_since(decoding);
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

// Wall time of one step after a stroke: the drawn key leaves the window (its encode goes to the
// pool), the next frame's key is decoded. Earlier encodes are not awaited before the step: they
// run on while the animator works, as they do in the program.
void BM_frame_step(benchmark::State &state)
{
    Scene &s = scene();
    int centre = 2;
    double evict_ms = 0;
    double decode_total = 0;
    step_to(s, centre);
    for (auto _ : state) {
        state.PauseTiming();
        if (centre + 2 > frames) {
            centre = 2;
            step_to(s, centre);
            wait_for_encodes(s.project);
        }
        for (int frame = centre - 1; frame <= centre + 1; ++frame)
            s.project.decode(frame, s.id);
        stroke_on(s, centre - 1);
        decode_total += decode_ms(s);
        state.ResumeTiming();
        ++centre;
        QElapsedTimer evicting;
        evicting.start();
        s.project.current_frame = centre;
        s.project.evict_around(centre);
        evict_ms += milliseconds_since(evicting);
        benchmark::DoNotOptimize(s.project.decode(centre + 1, s.id));
    }
    state.counters["evict_ms"] = evict_ms / double(state.iterations());
    state.counters["decode_ms"] = decode_total / double(state.iterations());
    wait_for_encodes(s.project);
}

// 30 pairs of a stroke and a step 0.2 s apart, the GUI thread idle in between. The goal: no step
// takes more than the decode alone and 5 ms.
void BM_stroke_and_step_burst(benchmark::State &state)
{
    Scene &s = scene();
    constexpr int PAIRS = 30;
    double slowest = 0, total = 0, decode_total = 0;
    int over_goal = 0;
    for (auto _ : state) {
        state.PauseTiming();
        int centre = 2;
        step_to(s, centre);
        wait_for_encodes(s.project);
        state.ResumeTiming();
        for (int pair = 0; pair < PAIRS; ++pair) {
            stroke_on(s, centre);
            const double decoding = decode_ms(s);
            QElapsedTimer stepping;
            stepping.start();
            step_to(s, ++centre);
            const double step = milliseconds_since(stepping);
            slowest = std::max(slowest, step);
            total += step;
            decode_total += decoding;
            over_goal += step > decoding + 5.0 ? 1 : 0;
            idle_for(200);
        }
        state.PauseTiming();
        wait_for_encodes(s.project);
        state.ResumeTiming();
    }
    const double steps = double(state.iterations()) * PAIRS;
    state.counters["step_ms"] = total / steps;
    state.counters["slowest_step_ms"] = slowest;
    state.counters["decode_ms"] = decode_total / steps;
    state.counters["steps_over_goal"] = over_goal;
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
BENCHMARK(BM_frame_step)->Unit(benchmark::kMillisecond)->Iterations(16)->UseRealTime();
BENCHMARK(BM_stroke_and_step_burst)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_commit_100_drawn_keys)->Unit(benchmark::kMillisecond)->Iterations(1);
