// The canvas while drawing, at 1920 x 1080 and 3840 x 2160 with four drawn layers, each against
// its baseline in the same run:
// - a partial refresh of a 64 x 64 patch against recompositing the whole frame;
// - the pointer moves of a stroke (input to pixels in the cached composite), mean and 99th
//   percentile per move, against one full-frame composite;
// - the pen release of a stroke that touched 100 tiles, time on the GUI thread, against the
//   synchronous encoding of those tiles.

#include "support/canvas_scene.h"

#include "core/brushes/tile_undo.h"
#include "core/constants.h"
#include "core/layers/image_functions.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <functional>
#include <optional>
#include <vector>

using namespace vq;
using vq::bench::CanvasScene;

namespace {

using bench::Clock;
using bench::milliseconds_since;
using bench::thread_cpu_ms;

double cpu_ms_of(const std::function<void()> &work, int repeats)
{
    const double start = thread_cpu_ms();
    for (int i = 0; i < repeats; ++i)
        work();
    return (thread_cpu_ms() - start) / repeats;
}

// Mean CPU time of one whole-frame composite of the scene.
double full_composite_ms(RasterProject &project, int repeats = 5)
{
    return cpu_ms_of([&] { benchmark::DoNotOptimize(project.composite(1)); }, repeats);
}

void flush_64_patch(benchmark::State &state)
{
    CanvasScene scene(int(state.range(0)), int(state.range(1)));
    const QString layer = scene.project->active_layer_id;
    int step = 0;
    double flush_ms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QRect patch((step * 97) % (scene.project->width - 64),
                          (step * 53) % (scene.project->height - 64), 64, 64);
        ++step;
        QPainter(&scene.project->edit_image(1, layer)).fillRect(patch, QColor(20, 40, 200, 180));
        scene.project->mark_dirty(1, layer);
        scene.canvas->refresh_region(patch);
        state.ResumeTiming();
        const double start = thread_cpu_ms();
        scene.canvas->_flush_refresh_region();
        flush_ms += thread_cpu_ms() - start;
    }
    const double flush = flush_ms / double(state.iterations());
    const double full = full_composite_ms(*scene.project);
    state.counters["flush_cpu_ms"] = flush;
    state.counters["full_composite_cpu_ms"] = full;
    state.counters["times_cheaper"] = full / flush;
}

void stroke_moves(benchmark::State &state)
{
    constexpr int MOVES = 500;
    CanvasScene scene(int(state.range(0)), int(state.range(1)));
    scene.canvas->set_preset(QStringLiteral("Pencil Rough"));
    scene.canvas->set_brush_size(12);
    std::vector<double> per_move;
    std::vector<double> per_move_wall;
    per_move.reserve(std::size_t(MOVES) * 64);
    const double height = scene.project->height;
    for (auto _ : state) {
        const auto point = [&](int i) {
            const double x = 40.0 + 3.6 * i;
            return QPointF(x, height * 0.5 + height * 0.3 * std::sin(x / 150.0));
        };
        scene.mouse(QEvent::MouseButtonPress, point(0));
        scene.canvas->_flush_refresh_region();
        for (int i = 1; i <= MOVES; ++i) {
            const auto start = Clock::now();
            const double cpu_start = thread_cpu_ms();
            scene.mouse(QEvent::MouseMove, point(i));
            scene.canvas->_flush_refresh_region();
            per_move.push_back(thread_cpu_ms() - cpu_start);
            per_move_wall.push_back(milliseconds_since(start));
        }
        state.PauseTiming();
        scene.mouse(QEvent::MouseButtonRelease, point(MOVES));
        state.ResumeTiming();
    }
    double total = 0;
    for (const double each : per_move)
        total += each;
    const double p99 = vq::bench::percentile(per_move, 0.99);
    const double full = full_composite_ms(*scene.project);
    state.counters["mean_move_cpu_ms"] = total / double(per_move.size());
    state.counters["p99_move_cpu_ms"] = p99;
    state.counters["p99_move_wall_ms"] = vq::bench::percentile(per_move_wall, 0.99);
    state.counters["full_composite_cpu_ms"] = full;
    state.counters["p99_share_of_composite"] = p99 / full;
}

// A serpentine stroke through the centres of the tile rows: six whole rows of 15 tiles and ten
// tiles of the seventh, 100 tiles of the 1920 x 1080 raster.
std::vector<QPointF> hundred_tile_stroke()
{
    std::vector<QPointF> points;
    const double half = TILE_SIZE / 2.0;
    for (int row = 0; row < 7; ++row) {
        const double y = row * TILE_SIZE + half;
        const double left = half;
        const double right = (row < 6 ? 15 : 10) * TILE_SIZE - half;
        const bool rightwards = row % 2 == 0 || row == 6;
        for (double x = 0; x <= right - left; x += 6.0)
            points.emplace_back(rightwards ? left + x : right - x, y);
        if (row < 5) {
            const double end = rightwards ? right : left;
            for (double down = 6.0; down < TILE_SIZE; down += 6.0)
                points.emplace_back(end, y + down);
        } else if (row == 5) {
            for (double down = 6.0; down < TILE_SIZE; down += 6.0)
                points.emplace_back(left, y + down);
        }
    }
    return points;
}

void pen_release_of_100_tiles(benchmark::State &state)
{
    CanvasScene scene(1920, 1080);
    scene.canvas->set_preset(QStringLiteral("Ink Brush"));
    scene.canvas->set_brush_size(20);
    std::optional<UndoRecord> record;
    QObject::connect(scene.canvas.get(), &RasterCanvas::undo_command,
                     [&](const UndoRecord &made) { record = made; });
    const std::vector<QPointF> points = hundred_tile_stroke();
    double encode_ms = 0;
    double release_ms = 0;
    std::size_t tiles = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A fresh drawing each time, so that every stroke enters tiles with content to encode.
        QImage &image = scene.project->edit_image(1, scene.project->active_layer_id);
        image.fill(Qt::transparent);
        scene.mouse(QEvent::MouseButtonPress, points.front());
        for (const QPointF &point : points)
            scene.mouse(QEvent::MouseMove, point);
        state.ResumeTiming();
        const double start_release = thread_cpu_ms();
        scene.mouse(QEvent::MouseButtonRelease, points.back());
        release_ms += thread_cpu_ms() - start_release;
        state.PauseTiming();
        tiles = record->after.size(); // waits for the background encoding
        const QImage &done = scene.project->decode(1, scene.project->active_layer_id);
        const double start = thread_cpu_ms();
        for (const auto &[tile, bytes] : record->before)
            benchmark::DoNotOptimize(png_bytes(
                done.copy(tile.column * TILE_SIZE, tile.row * TILE_SIZE, TILE_SIZE, TILE_SIZE)));
        encode_ms += thread_cpu_ms() - start;
        state.ResumeTiming();
    }
    state.counters["tiles"] = double(tiles);
    state.counters["release_cpu_ms"] = release_ms / double(state.iterations());
    state.counters["sync_encode_cpu_ms"] = encode_ms / double(state.iterations());
    state.counters["times_less"] = encode_ms / release_ms;
}

} // namespace

BENCHMARK(flush_64_patch)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
BENCHMARK(stroke_moves)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(pen_release_of_100_tiles)->Iterations(10)->Unit(benchmark::kMillisecond);
