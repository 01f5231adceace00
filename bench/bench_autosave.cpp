// The GUI thread's longest stall while a recovery copy of 20 fresh 1080p drawings is written,
// against a save of the same project, which encodes and writes while the GUI thread waits.

#include "core/layers/raster_project.h"
#include "core/layers/recovery_copies.h"
#include "support/random_drawing.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QPainterPath>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <random>

using namespace vq;

namespace {

constexpr int DRAWINGS = 20;

// Distinct drawings of random strokes, so that every one costs a full PNG encode.
const std::vector<QImage> &drawings()
{
    static const std::vector<QImage> images = [] {
        std::vector<QImage> result;
        std::mt19937 random(11);
        for (int i = 0; i < DRAWINGS; ++i)
            result.push_back(bench::random_strokes(random, 1920, 1080));
        return result;
    }();
    return images;
}

// Every drawing freshly painted: decoded, dirty, not encoded yet.
void paint_all(RasterProject &project)
{
    const QString id = project.layers.front().id;
    for (int frame = 1; frame <= DRAWINGS; ++frame) {
        project.keys[id].insert(frame);
        project.edit_image(frame, id) = drawings()[std::size_t(frame - 1)];
        project.mark_dirty(frame, id);
    }
}

// Runs `start` on the GUI thread and then the event loop until `done`, and gives the longest time
// the loop did not come round, in seconds.
double longest_stall(const std::function<void()> &start, const std::function<bool()> &done)
{
    QElapsedTimer clock;
    clock.start();
    start();
    qint64 longest = clock.nsecsElapsed();
    qint64 last = longest;
    while (!done()) {
        QCoreApplication::processEvents();
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    }
    return double(longest) / 1e9;
}

void BM_AutosaveStall(benchmark::State &state)
{
    QTemporaryDir folder;
    RasterProject project(1920, 1080, 24);
    RecoveryCopies copies(folder.path());
    QElapsedTimer whole;
    double longest = 0;
    for (auto _ : state) {
        paint_all(project);
        whole.start();
        const double stall =
            longest_stall([&] { copies.write(project); }, [&] { return !copies.writing(); });
        state.counters["whole_write_ms"] = double(whole.elapsed());
        longest = std::max(longest, stall);
        state.SetIterationTime(stall);
    }
    state.counters["longest_stall_ms"] = longest * 1e3;
}

void BM_SaveStall(benchmark::State &state)
{
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("scene.velloquin2d"));
    RasterProject project(1920, 1080, 24);
    double longest = 0;
    for (auto _ : state) {
        paint_all(project);
        bool saved = false;
        const double stall = longest_stall(
            [&] {
                project.save(file);
                saved = true;
            },
            [&] { return saved; });
        longest = std::max(longest, stall);
        state.SetIterationTime(stall);
    }
    state.counters["longest_stall_ms"] = longest * 1e3;
}

// What the machine alone costs the loop: the event loop with nothing to do for as long as a write.
void BM_IdleStall(benchmark::State &state)
{
    double longest = 0;
    for (auto _ : state) {
        QElapsedTimer idle;
        idle.start();
        const double stall = longest_stall([] {}, [&] { return idle.elapsed() > 3000; });
        longest = std::max(longest, stall);
        state.SetIterationTime(stall);
    }
    state.counters["longest_stall_ms"] = longest * 1e3;
}

} // namespace

BENCHMARK(BM_IdleStall)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SaveStall)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_AutosaveStall)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
