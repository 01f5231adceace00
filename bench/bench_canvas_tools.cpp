// The canvas tools at 1920 x 1080, each against its baseline in the same run:
// - a fill from click to applied (request, worker, patch, undo record) against build_fill_mask
//   alone on the same click, and the least that ratio can be: the mask and one pass over the
//   filled rectangle on as many threads, reading the drawing and the mask and writing the drawing
//   and the composite;
// - the GUI thread's time per pointer move in fill mode with the hover preview on;
// - a selection transform of a 1000 x 1000 region applied, against one QPainter::drawImage of
//   that region with a smooth transform.

#include "support/canvas_scene.h"

#include "core/fill/fill_mask.h"
#include "core/parallel_for.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSemaphore>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <optional>
#include <vector>

using namespace vq;
using vq::bench::CanvasScene;

namespace {

using bench::Clock;
using bench::milliseconds_since;
using bench::thread_cpu_ms;

// Line art: a large closed ellipse with an anti-aliased outline and a few strokes inside it, so
// a click in its middle fills most of the frame without touching the edge.
std::unique_ptr<RasterProject> line_art()
{
    auto project = std::make_unique<RasterProject>(1920, 1080);
    const QString layer = project->active_layer_id;
    QPainter painter(&project->edit_image(1, layer));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 4.0));
    painter.drawEllipse(QPointF(960, 540), 700, 420);
    painter.drawLine(QPointF(500, 300), QPointF(800, 450));
    painter.drawEllipse(QPointF(1300, 600), 80, 60);
    painter.end();
    project->mark_dirty(1, layer);
    return project;
}

// build_fill_mask timed on a thread of its own that lives as long as the benchmark, as the fill
// service's worker does. On the GUI thread the mask's fresh memory would fault in page by page
// (the main heap hands freed memory back), about three milliseconds the worker does not pay.
class MaskOnWorker
{
public:
    MaskOnWorker()
    {
        pool_.setMaxThreadCount(1);
        pool_.setExpiryTimeout(-1);
    }

    struct Timed
    {
        std::optional<FloodFillResult> result;
        double milliseconds = 0;
    };

    Timed build(const QImage &reference, QPointF click)
    {
        Timed timed;
        QSemaphore done;
        pool_.start([&] {
            const auto start = Clock::now();
            timed.result = build_fill_mask(reference, click, 26, 1, true, 1, 0);
            timed.milliseconds = milliseconds_since(start);
            done.release();
        });
        done.acquire();
        return timed;
    }

private:
    QThreadPool pool_;
};

// The memory a fill's patch cannot avoid moving, moved once: every pixel of the filled rectangle
// read from the drawing and the mask and written to the drawing and the composite, a band of tile
// rows per task on the calling thread and the pool, as the fill spreads its tiles. Into copies of
// the frame's images made just before, so that it starts from a cache at least as warm as the
// fill's.
double one_pass_ms(const FloodFillResult &fill, QImage drawing, QImage composite)
{
    const QRect dirty = fill.dirty;
    uchar *drawing_bits = drawing.bits();
    uchar *composite_bits = composite.bits();
    const qsizetype stride = drawing.bytesPerLine();
    const quint32 colour = 0xff4080c0u;
    constexpr int BAND = 128;
    const auto start = Clock::now();
    parallel_for((dirty.height() + BAND - 1) / BAND, [&](int band) {
        const int last = std::min(dirty.height(), (band + 1) * BAND);
        for (int y = band * BAND; y < last; ++y) {
            const qsizetype row = (dirty.y() + y) * stride + dirty.x() * 4;
            auto *pixels = reinterpret_cast<quint32 *>(drawing_bits + row);
            auto *shown = reinterpret_cast<quint32 *>(composite_bits + row);
            const auto *mask = reinterpret_cast<const quint32 *>(fill.mask.constScanLine(y));
            for (int x = 0; x < dirty.width(); ++x) {
                const quint32 value = mask[x] != 0 ? colour | pixels[x] : pixels[x];
                pixels[x] = value;
                shown[x] = value;
            }
        }
    });
    const double taken = milliseconds_since(start);
    benchmark::DoNotOptimize(drawing.constBits());
    benchmark::DoNotOptimize(composite.constBits());
    return taken;
}

// Each round times build_fill_mask on the very image and click the fill then searches, and
// waits for the previous fill's undo tiles to be encoded outside both clocks, so that neither
// side competes with the other's background work. Into transparency every fill is undone before
// the next; onto colour each fill covers the colour of the one before.
void fill_click_to_applied(benchmark::State &state)
{
    const bool into_transparency = state.range(0) == 1;
    CanvasScene scene(line_art());
    scene.canvas->set_tool_mode(QStringLiteral("fill"));
    scene.canvas->set_fill_options(26, 1, true, QStringLiteral("all"), 1, 0, false);
    std::optional<UndoRecord> record;
    QObject::connect(scene.canvas.get(), &RasterCanvas::undo_command,
                     [&record](const UndoRecord &made) { record = made; });
    const QString layer = scene.project->active_layer_id;
    const QPointF click(960, 540);
    MaskOnWorker mask;
    std::vector<double> fill_ms;
    std::vector<double> mask_ms;
    std::vector<double> ratios;
    std::vector<double> floor_ms;
    std::vector<double> least_ratios;
    int colour = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (record) {
            record->before.tiles();
            record->after.tiles();
            if (into_transparency) {
                restore_tiles(scene.project->edit_image(1, layer), record->before);
                scene.project->mark_dirty(1, layer);
                scene.canvas->refresh_frame();
            }
            record.reset();
        }
        scene.canvas->set_color(QColor::fromHsv((colour++ * 37) % 360, 200, 220));
        const QImage reference = scene.project->composite(1);
        const MaskOnWorker::Timed timed = mask.build(reference, click);
        mask_ms.push_back(timed.milliseconds);
        floor_ms.push_back(one_pass_ms(
            *timed.result, scene.project->display_image(1, layer)->copy(), reference.copy()));
        state.ResumeTiming();

        const auto start = Clock::now();
        scene.mouse(QEvent::MouseButtonPress, click);
        scene.mouse(QEvent::MouseButtonRelease, click);
        while (scene.canvas->fill_busy())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        fill_ms.push_back(milliseconds_since(start));
        ratios.push_back(fill_ms.back() / mask_ms.back());
        least_ratios.push_back((mask_ms.back() + floor_ms.back()) / mask_ms.back());
    }
    // Medians: the machine these run on is shared, and a round that loses its core to another
    // program would otherwise move the figure.
    state.counters["fill_ms"] = vq::bench::percentile(fill_ms, 0.5);
    state.counters["build_fill_mask_ms"] = vq::bench::percentile(mask_ms, 0.5);
    state.counters["times_the_mask"] = vq::bench::percentile(ratios, 0.5);
    state.counters["one_pass_ms"] = vq::bench::percentile(floor_ms, 0.5);
    state.counters["least_times_the_mask"] = vq::bench::percentile(least_ratios, 0.5);
}

void fill_mode_pointer_moves(benchmark::State &state)
{
    CanvasScene scene(line_art());
    scene.canvas->set_tool_mode(QStringLiteral("fill"));
    std::vector<double> per_move;
    int step = 0;
    for (auto _ : state) {
        // Moves at 125 per second, as a mouse reports them, across preview cells.
        const QPointF point(300 + (step % 1000) * 1.3, 300 + 200 * std::sin(step / 40.0));
        ++step;
        const double start = thread_cpu_ms();
        scene.mouse(QEvent::MouseMove, point);
        per_move.push_back(thread_cpu_ms() - start);
        state.PauseTiming();
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 8)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        state.ResumeTiming();
    }
    double total = 0;
    for (const double each : per_move)
        total += each;
    state.counters["mean_move_cpu_ms"] = total / double(per_move.size());
    state.counters["p99_move_cpu_ms"] = vq::bench::percentile(per_move, 0.99);
    state.counters["max_move_cpu_ms"] = vq::bench::percentile(per_move, 1.0);
}

void selection_transform_1000(benchmark::State &state)
{
    CanvasScene scene(1920, 1080);
    scene.canvas->set_tool_mode(QStringLiteral("select_rect"));
    scene.mouse(QEvent::MouseButtonPress, QPointF(400, 40));
    scene.mouse(QEvent::MouseMove, QPointF(1400, 1040));
    scene.mouse(QEvent::MouseButtonRelease, QPointF(1400, 1040));
    scene.canvas->set_transform_operation(QStringLiteral("rotate"));
    double apply_ms = 0;
    double draw_ms = 0;
    const QImage &drawing = scene.project->decode(1, scene.project->active_layer_id);
    for (auto _ : state) {
        double start = thread_cpu_ms();
        benchmark::DoNotOptimize(scene.canvas->apply_selection_transform(0, 0, 7.5, 1.0, 1.0));
        apply_ms += thread_cpu_ms() - start;
        state.PauseTiming();
        QImage target(drawing.size(), drawing.format());
        target.fill(Qt::transparent);
        const QImage region = drawing.copy(400, 40, 1000, 1000);
        start = thread_cpu_ms();
        {
            QPainter painter(&target);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            QTransform turn;
            turn.translate(900, 540).rotate(7.5).translate(-900, -540);
            painter.setTransform(turn);
            painter.drawImage(QPointF(400, 40), region);
        }
        draw_ms += thread_cpu_ms() - start;
        state.ResumeTiming();
    }
    state.counters["apply_cpu_ms"] = apply_ms / double(state.iterations());
    state.counters["draw_image_cpu_ms"] = draw_ms / double(state.iterations());
    state.counters["times_the_draw"] = apply_ms / draw_ms;
}

} // namespace

BENCHMARK(fill_click_to_applied)
    ->ArgName("into_transparency")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(15)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(fill_mode_pointer_moves)->Iterations(400)->Unit(benchmark::kMillisecond);
BENCHMARK(selection_transform_1000)->Iterations(10)->Unit(benchmark::kMillisecond);
