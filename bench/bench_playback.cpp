// Ten seconds of frame-accurate playback of a 1920 x 1080, 4-layer, 240-frame project with a
// distinct line drawing on every key, with half-scale proxies prepared the way the canvas does:
// for every frame of the precache list that has no proxy yet, decode the frame's keys through
// the store (side by side on the pool), then frame_image at half scale with the background forced;
// the two frames after the list are read ahead in the background.
//
// Counters: frames_per_s (frames shown), worst_tick_ms (timer event to the end of the tick),
// decode_ms / composite_ms / rest_ms (mean per shown frame; rest is everything else in the tick:
// memory window, signals, audio).
//
// BM_PlaybackWorkerProxies plays the same scene the way the canvas now does: proxies built ahead
// on the worker pool and kept to the memory budget, the GUI thread only taking them (or waiting
// for one not ready). It plays three passes of the range and reports the first pass and the later
// ones apart: first_fps / later_fps (frames shown per second), first_worst_period /
// later_worst_period (the longest gap between two shown frames, in frame periods),
// first_most_dropped / later_most_dropped (the highest count of the dropped-frame warning, of the
// last 24 frames), workers, cached_mib (the proxies kept at the end).

#include "core/layers/raster_project.h"
#include "core/playback/playback_controller.h"
#include "core/playback/playback_proxies.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <list>
#include <map>
#include <thread>

using namespace vq;

namespace {

constexpr int WIDTH = 1920;
constexpr int HEIGHT = 1080;
constexpr int LAYERS = 4;
constexpr int FRAMES = 240;
constexpr double HALF = 0.5;

QImage line_drawing(int frame, int layer)
{
    QImage image = empty_image(WIDTH, HEIGHT);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor::fromHsv(layer * 80, 200, 90), 6, Qt::SolidLine, Qt::RoundCap));
    QPainterPath path;
    for (int point = 0; point < 24; ++point) {
        const double t = point / 23.0;
        const QPointF at(200 + t * 1500 + 80 * std::sin(frame * 0.21 + point + layer),
                         200 + layer * 180 + 150 * std::sin(t * 9 + frame * 0.13 + layer));
        point ? path.lineTo(at) : path.moveTo(at);
    }
    painter.drawPath(path);
    painter.drawEllipse(QPointF(300 + frame * 6, 150 + layer * 200), 60, 40);
    return image;
}

RasterProject &project_under_test()
{
    static RasterProject *project = [] {
        auto *made = new RasterProject(WIDTH, HEIGHT, 24);
        while (int(made->layers.size()) < LAYERS)
            made->add_layer();
        made->frame_end = FRAMES;
        std::vector<std::map<ImageKey, QByteArray>> parts(
            std::max(1u, std::thread::hardware_concurrency() / 2));
        std::vector<std::thread> workers;
        for (std::size_t part = 0; part < parts.size(); ++part) {
            workers.emplace_back([&, part] {
                for (int frame = 1 + int(part); frame <= FRAMES; frame += int(parts.size()))
                    for (int layer = 0; layer < LAYERS; ++layer)
                        parts[part][{frame, made->layers[std::size_t(layer)].id}] =
                            png_bytes(line_drawing(frame, layer));
            });
        }
        for (std::thread &worker : workers)
            worker.join();
        for (const auto &part : parts) {
            for (const auto &[key, bytes] : part) {
                made->store_file_image(key.first, key.second, bytes);
                made->keys[key.second].insert(key.first);
            }
        }
        return made;
    }();
    return *project;
}

struct Timings
{
    double decode_ms = 0;
    double composite_ms = 0;
};

// Half-scale proxies, at most five, as the canvas keeps them.
class ProxyStand
{
public:
    explicit ProxyStand(RasterProject &project) : project_(project) {}

    // Builds the proxies of the precache list, then reads the two frames after it ahead.
    void prewarm(const QList<int> &frames)
    {
        for (const int frame : frames)
            proxy(frame);
        const auto after = [&](int frame) {
            return frame >= project_.frame_end ? project_.frame_start : frame + 1;
        };
        const int next = after(frames.back());
        project_.prefetch({next, after(next)});
    }

    const QImage &proxy(int frame)
    {
        const auto found =
            std::find_if(proxies_.begin(), proxies_.end(),
                         [frame](const auto &entry) { return entry.first == frame; });
        if (found != proxies_.end()) {
            proxies_.splice(proxies_.end(), proxies_, found);
            return proxies_.back().second;
        }
        QElapsedTimer clock;
        clock.start();
        std::vector<ImageKey> sources;
        for (const Layer &layer : project_.layers) {
            if (const std::optional<int> source = project_.source_frame(layer.id, frame))
                sources.push_back({*source, layer.id});
        }
        project_.decode_all(sources);
        timings.decode_ms += clock.nsecsElapsed() / 1e6;
        clock.restart();
        QImage image = project_.frame_image(frame, HALF, true);
        timings.composite_ms += clock.nsecsElapsed() / 1e6;
        proxies_.emplace_back(frame, image);
        if (proxies_.size() > 5)
            proxies_.pop_front();
        return proxies_.back().second;
    }

    Timings timings;

private:
    RasterProject &project_;
    std::list<std::pair<int, QImage>> proxies_; // least recently used first
};

// Notes when a playback timer event arrives, before the controller's tick runs.
class TickWatch : public QObject
{
public:
    qint64 arrived_ns = 0;
    QElapsedTimer clock;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Timer)
            arrived_ns = clock.nsecsElapsed();
        return false;
    }
};

void BM_Playback(benchmark::State &state)
{
    RasterProject &project = project_under_test();
    project.fps = int(state.range(0));
    for (auto _ : state) {
        project.current_frame = 1;
        project.evict_around(project.frame_end + 2); // a window past the end: nothing decoded
        PlaybackController playback(&project);
        ProxyStand proxies(project);
        TickWatch watch;
        watch.clock.start();
        playback.timer.installEventFilter(&watch);
        int shown = 0;
        double worst_ms = 0;
        double total_ms = 0;
        QObject::connect(&playback, &PlaybackController::precache_requested, &playback,
                         [&](const QList<int> &frames) { proxies.prewarm(frames); });
        QObject::connect(&playback, &PlaybackController::frame_changed, &playback, [&](int frame) {
            benchmark::DoNotOptimize(proxies.proxy(frame).constBits());
            ++shown;
        });
        // Connected after the controller's own tick, so it runs once the tick is done.
        QObject::connect(&playback.timer, &QTimer::timeout, &playback, [&] {
            const double tick_ms = (watch.clock.nsecsElapsed() - watch.arrived_ns) / 1e6;
            worst_ms = std::max(worst_ms, tick_ms);
            total_ms += tick_ms;
        });
        QEventLoop loop;
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        QElapsedTimer wall;
        wall.start();
        playback.start();
        proxies.timings = {}; // the first prewarm happens before any tick
        loop.exec();
        playback.stop();
        const double seconds = wall.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        const double frames = std::max(1, shown);
        state.counters["frames_per_s"] = shown / seconds;
        state.counters["worst_tick_ms"] = worst_ms;
        state.counters["decode_ms"] = proxies.timings.decode_ms / frames;
        state.counters["composite_ms"] = proxies.timings.composite_ms / frames;
        state.counters["rest_ms"] =
            (total_ms - proxies.timings.decode_ms - proxies.timings.composite_ms) / frames;
    }
}

void BM_PlaybackWorkerProxies(benchmark::State &state)
{
    RasterProject &project = project_under_test();
    project.fps = int(state.range(0));
    constexpr int PASSES = 3;
    for (auto _ : state) {
        project.current_frame = 1;
        project.evict_around(1);
        PlaybackController playback(&project);
        PlaybackProxies proxies(project);
        QElapsedTimer clock;
        struct Pass
        {
            int shown = 0;
            double began = 0;
            double ended = 0;
            double worst_gap = 0;
            int most_dropped = 0;
        };
        std::vector<Pass> passes(1);
        double last_shown = 0;
        QEventLoop loop;
        QObject::connect(&playback, &PlaybackController::precache_requested, &playback,
                         [&](const QList<int> &frames) { proxies.prewarm(frames); });
        QObject::connect(&playback, &PlaybackController::frame_changed, &playback, [&](int frame) {
            benchmark::DoNotOptimize(proxies.image(frame).constBits());
            const double now = clock.nsecsElapsed() / 1e9;
            if (frame == project.frame_start && passes.back().shown > 0) {
                passes.back().ended = last_shown;
                if (int(passes.size()) == PASSES) {
                    loop.quit();
                    return;
                }
                passes.push_back({0, now, 0, 0});
            } else if (passes.back().shown > 0) {
                passes.back().worst_gap = std::max(passes.back().worst_gap, now - last_shown);
            }
            if (passes.back().shown == 0)
                passes.back().began = now;
            passes.back().most_dropped =
                std::max(passes.back().most_dropped, playback.dropped_frames());
            ++passes.back().shown;
            last_shown = now;
        });
        clock.start();
        playback.start();
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        loop.exec();
        state.counters["first_most_dropped"] = passes.front().most_dropped;
        int later_most_dropped = 0;
        for (std::size_t index = 1; index < passes.size(); ++index)
            later_most_dropped = std::max(later_most_dropped, passes[index].most_dropped);
        state.counters["later_most_dropped"] = later_most_dropped;
        playback.stop();
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        const double period = 1.0 / project.fps;
        const auto fps = [](const Pass &pass) {
            return pass.ended > pass.began ? (pass.shown - 1) / (pass.ended - pass.began) : 0.0;
        };
        state.counters["first_fps"] = fps(passes.front());
        state.counters["first_worst_period"] = passes.front().worst_gap / period;
        double later_shown = 0;
        double later_seconds = 0;
        double later_worst = 0;
        for (std::size_t index = 1; index < passes.size(); ++index) {
            later_shown += passes[index].shown - 1;
            later_seconds += passes[index].ended - passes[index].began;
            later_worst = std::max(later_worst, passes[index].worst_gap);
        }
        state.counters["later_fps"] = later_seconds > 0 ? later_shown / later_seconds : 0;
        state.counters["later_worst_period"] = later_worst / period;
        state.counters["workers"] = proxies.builder().thread_count();
        state.counters["cached_mib"] = proxies.bytes() / 1048576.0;
    }
}

// The two parts of one proxy on their own: one layer's PNG decoded by the store, and the
// half-scale frame image of four decoded layers. The decode's baseline is Qt's PNG reader with
// the conversion to the store's format, as drawings were decoded before our own reader.
void BM_DecodeOneKey(benchmark::State &state)
{
    RasterProject &project = project_under_test();
    const QByteArray &bytes = project.encoded().begin()->second;
    for (auto _ : state)
        benchmark::DoNotOptimize(image_from_png(bytes, WIDTH, HEIGHT).constBits());
    state.counters["png_kib"] = bytes.size() / 1024.0;
}

void BM_DecodeOneKeyThroughQt(benchmark::State &state)
{
    RasterProject &project = project_under_test();
    const QByteArray &bytes = project.encoded().begin()->second;
    for (auto _ : state) {
        QImage image = QImage::fromData(bytes, "PNG");
        image.convertTo(argb32());
        benchmark::DoNotOptimize(image.constBits());
    }
}

void BM_CompositeHalfScale(benchmark::State &state)
{
    RasterProject &project = project_under_test();
    for (const Layer &layer : project.layers)
        project.display_image(1, layer.id);
    for (auto _ : state)
        benchmark::DoNotOptimize(project.frame_image(1, HALF, true).constBits());
}

BENCHMARK(BM_DecodeOneKeyThroughQt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeOneKey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompositeHalfScale)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Playback)->Arg(24)->Arg(60)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_PlaybackWorkerProxies)
    ->Arg(24)
    ->Arg(60)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

} // namespace
