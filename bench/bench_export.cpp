// Export of 240 frames at 1920 x 1080 with 4 layers and a new drawing on every frame and layer:
//  - Render: the frames written as a PNG sequence on all cores (the user's files, the writer's
//    default compression) against the same frames written one after another (the baseline).
//  - Mp4: the window's way (a temporary sequence at light compression, then FFmpeg) split into
//    our render time and FFmpeg's encode time, against the same with the frames composited on
//    this thread through the frame store and written by Qt's writer at its lightest level (the
//    baseline), in alternating rounds; and the command line's way (frames streamed to FFmpeg
//    while it encodes).
//  - Memory: our own peak resident memory while exporting 24 and 240 frames of the same scene.
// The scene is made once and kept as bench_export_scene.velloquin2d in the working folder.

#include "core/export/ffmpeg_process.h"
#include "core/export/ffmpeg_search.h"
#include "core/export/range_render.h"
#include "core/export/video_export.h"
#include "core/layers/raster_project.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <ctime>
#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace vq;

namespace {

constexpr int FRAMES = 240;
constexpr int LAYERS = 4;
const QString SCENE = QStringLiteral("bench_export_scene.velloquin2d");

void draw_lines(QImage &image, quint32 seed)
{
    QPainter painter(&image);
    QRandomGenerator random(seed);
    for (int stroke = 0; stroke < 6; ++stroke) {
        painter.setPen(QPen(Qt::black, 2 + random.bounded(3), Qt::SolidLine, Qt::RoundCap));
        QPointF point(random.bounded(1920.0), random.bounded(1080.0));
        QPainterPath path(point);
        for (int step = 0; step < 40; ++step) {
            point += QPointF(random.bounded(60.0) - 30, random.bounded(60.0) - 30);
            path.lineTo(point);
        }
        painter.drawPath(path);
    }
}

std::unique_ptr<RasterProject> make_scene()
{
    auto project = std::make_unique<RasterProject>(1920, 1080, 24);
    while (int(project->layers.size()) < LAYERS)
        project->add_layer();
    project->frame_end = FRAMES;
    for (int frame = 1; frame <= FRAMES; ++frame) {
        for (int layer = 0; layer < LAYERS; ++layer) {
            const QString id = project->layers[std::size_t(layer)].id;
            draw_lines(project->edit_image(frame, id), quint32(frame * 31 + layer));
            project->mark_dirty(frame, id);
        }
        // A few frames at a time, so that the encodes run side by side in bounded memory.
        if (frame % 4 == 0) {
            project->commit_all();
            project->evict_around(frame);
        }
    }
    return project;
}

RasterProject &scene()
{
    static std::unique_ptr<RasterProject> project = [] {
        if (!QFileInfo::exists(SCENE))
            make_scene()->save(SCENE);
        return RasterProject::load(SCENE);
    }();
    project->frame_end = FRAMES;
    return *project;
}

double seconds(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

// Our own peak resident memory since the last reset, in MB.
void reset_peak_memory()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

double peak_memory_mb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

PngSequence sequence(const QString &folder, int last, PngCompression compression)
{
    return {folder, {1, last, 1.0, true}, SequenceNumbering::ByIndex, compression};
}

void BM_RenderOneAfterAnother(benchmark::State &state)
{
    RasterProject &project = scene();
    for (auto _ : state) {
        QTemporaryDir folder;
        for (int frame = 1; frame <= FRAMES; ++frame) {
            QImageWriter writer(QDir(folder.path()).filePath(sequence_file_name(frame)), "png");
            writer.write(project.frame_image(frame, 1.0, true));
            project.evict_around(frame);
        }
    }
    state.counters["frames_per_s"] = benchmark::Counter(double(FRAMES) * double(state.iterations()),
                                                        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderOneAfterAnother)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void BM_RenderOnAllCores(benchmark::State &state)
{
    RasterProject &project = scene();
    for (auto _ : state) {
        QTemporaryDir folder;
        write_png_sequence(project, sequence(folder.path(), FRAMES, PngCompression::WriterDefault),
                           [](int) { return true; });
    }
    state.counters["frames_per_s"] = benchmark::Counter(double(FRAMES) * double(state.iterations()),
                                                        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderOnAllCores)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

Mp4Job mp4_job(RasterProject &project, const QStringList &input, const QString &output)
{
    return {find_ffmpeg(),
            input,
            {},
            ExportSettings{},
            QSize(project.width, project.height),
            project.background_color,
            output};
}

// The temporary sequence as it was made before frames were composited on the workers: each
// frame through the frame store on this thread, written by Qt's writer at its lightest level on
// the other cores.
void write_sequence_through_the_store(RasterProject &project, const QString &folder)
{
    std::deque<QFuture<void>> writes;
    render_frames(project, {1, FRAMES, 1.0, true}, [&](int, int index, const QImage &image) {
        const QString file = QDir(folder).filePath(sequence_file_name(index));
        writes.push_back(QtConcurrent::run([image, file] {
            QImageWriter writer(file, "png");
            writer.setQuality(85);
            writer.write(image.convertToFormat(QImage::Format_RGB32));
        }));
        while (int(writes.size()) > QThread::idealThreadCount()) {
            writes.front().waitForFinished();
            writes.pop_front();
        }
        return true;
    });
    for (QFuture<void> &write : writes)
        write.waitForFinished();
}

void write_sequence_on_the_workers(RasterProject &project, const QString &folder)
{
    write_png_sequence(project, sequence(folder, FRAMES, PngCompression::Light),
                       [](int) { return true; });
}

// CPU seconds of this process, all threads, and of the children waited for (FFmpeg).
double own_cpu_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double children_cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto of = [](const timeval &time) {
        return double(time.tv_sec) + double(time.tv_usec) / 1e6;
    };
    return of(usage.ru_utime) + of(usage.ru_stime);
}

struct Mp4Round
{
    double render = 0;
    double encode = 0;
    double render_cpu = 0;
    double encode_cpu = 0;
};

Mp4Round mp4_window_way(RasterProject &project,
                        void (*write_sequence)(RasterProject &, const QString &))
{
    Mp4Round round;
    QTemporaryDir folder;
    QElapsedTimer timer;
    timer.start();
    const double cpu_before = own_cpu_seconds();
    write_sequence(project, folder.path());
    round.render = seconds(timer);
    round.render_cpu = own_cpu_seconds() - cpu_before;
    timer.restart();
    const double children_before = children_cpu_seconds();
    const Mp4Job job = mp4_job(project, png_sequence_input(folder.path(), project.fps),
                               QDir(folder.path()).filePath(QStringLiteral("out.mp4")));
    if (!run_ffmpeg_command(mp4_command(job, QStringLiteral("libx264"))).success)
        round.encode = -1;
    else
        round.encode = seconds(timer);
    round.encode_cpu = children_cpu_seconds() - children_before;
    return round;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Each iteration is one round of the baseline and one of the workers, one after the other, so
// that both see the same load; the counters are the medians over the rounds.
void BM_Mp4WindowWay(benchmark::State &state)
{
    RasterProject &project = scene();
    std::vector<Mp4Round> baseline;
    std::vector<Mp4Round> workers;
    for (auto _ : state) {
        baseline.push_back(mp4_window_way(project, write_sequence_through_the_store));
        workers.push_back(mp4_window_way(project, write_sequence_on_the_workers));
        if (baseline.back().encode < 0 || workers.back().encode < 0)
            state.SkipWithError("FFmpeg failed");
    }
    const auto report = [&state](const char *name, const std::vector<Mp4Round> &rounds) {
        std::vector<double> render, encode, render_cpu, encode_cpu, share, cpu_share;
        for (const Mp4Round &round : rounds) {
            render.push_back(round.render);
            encode.push_back(round.encode);
            render_cpu.push_back(round.render_cpu);
            encode_cpu.push_back(round.encode_cpu);
            share.push_back(100.0 * round.render / (round.render + round.encode));
            cpu_share.push_back(100.0 * round.render_cpu / (round.render_cpu + round.encode_cpu));
        }
        const std::string prefix(name);
        state.counters[prefix + "_render_s"] = median(render);
        state.counters[prefix + "_encode_s"] = median(encode);
        state.counters[prefix + "_render_cpu_s"] = median(render_cpu);
        state.counters[prefix + "_encode_cpu_s"] = median(encode_cpu);
        state.counters[prefix + "_share_pct"] = median(share);
        state.counters[prefix + "_cpu_share_pct"] = median(cpu_share);
    };
    report("baseline", baseline);
    report("workers", workers);
}
BENCHMARK(BM_Mp4WindowWay)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(5);

void BM_Mp4Streamed(benchmark::State &state)
{
    RasterProject &project = scene();
    for (auto _ : state) {
        QTemporaryDir folder;
        const Mp4Job job =
            mp4_job(project, raw_frames_input(QSize(project.width, project.height), project.fps),
                    QDir(folder.path()).filePath(QStringLiteral("out.mp4")));
        if (!stream_frames(mp4_command(job, QStringLiteral("libx264")), project,
                           {1, FRAMES, 1.0, true}, [](int, int) {})
                 .success)
            state.SkipWithError("FFmpeg failed");
    }
}
BENCHMARK(BM_Mp4Streamed)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// The peak while exporting the first `frames` frames, the scene already loaded.
void BM_Mp4PeakMemory(benchmark::State &state)
{
    RasterProject &project = scene();
    const int frames = int(state.range(0));
    double peak = 0;
    for (auto _ : state) {
        QTemporaryDir folder;
        project.evict_around(1);
        reset_peak_memory();
        write_png_sequence(project, sequence(folder.path(), frames, PngCompression::Light),
                           [](int) { return true; });
        peak = peak_memory_mb();
    }
    state.counters["peak_MB"] = peak;
}
BENCHMARK(BM_Mp4PeakMemory)
    ->Arg(24)
    ->Arg(240)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

} // namespace
