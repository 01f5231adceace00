// Rendering one frame of a 32-layer 4096 x 4096 project for output: render_frame, band by band
// from the stored drawings, against frame_image through the frame store, which decodes every
// layer first.
// Each run loads the file and renders frame 1, as the companion program does; the counters give
// the peak memory that the run added (the loaded file's bytes included) and what the render
// alone added, against one canvas-sized image times the layers.

#include "core/constants.h"
#include "core/layers/frame_render.h"
#include "core/layers/raster_project.h"

#include <QBuffer>
#include <QFile>
#include <QPainter>
#include <QPainterPath>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <zip.h>

#include <malloc.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>

using namespace vq;

namespace {

constexpr int SIDE = 4096;
constexpr int DISTINCT_DRAWINGS = 8;
constexpr double MEBIBYTE = 1024.0 * 1024.0;

// Random strokes over the whole canvas; Qt's writer at a moderate level, since quality 3 would
// take minutes for 32 drawings of this size and the bytes decode alike.
QByteArray stroke_drawing(std::mt19937 &random)
{
    std::uniform_real_distribution<double> place(0, SIDE), width(4, 40);
    QImage image = empty_image(SIDE, SIDE);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int stroke = 0; stroke < 40; ++stroke) {
        QPainterPath path(QPointF(place(random), place(random)));
        for (int point = 0; point < 6; ++point)
            path.quadTo(place(random), place(random), place(random), place(random));
        painter.setPen(QPen(QColor::fromHsv(int(place(random)) % 360, 200, 160, 200), width(random),
                            Qt::SolidLine, Qt::RoundCap));
        painter.drawPath(path);
    }
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG", 60);
    return bytes;
}

// The project file, written once per program run with libzip: 32 layers holding the distinct
// drawings in turn at frame 1.
const QString &project_file()
{
    static QTemporaryDir folder;
    static const QString file = [] {
        std::mt19937 random(11);
        std::vector<QByteArray> drawings;
        for (int i = 0; i < DISTINCT_DRAWINGS; ++i)
            drawings.push_back(stroke_drawing(random));
        std::string layers, keys;
        for (int index = 0; index < MAX_LAYERS; ++index) {
            const std::string id = "L" + std::to_string(index);
            layers += (index ? "," : "") + std::string("{\"id\":\"") + id + "\"}";
            keys += (index ? "," : "") + std::string("\"") + id + "\":[1]";
        }
        const std::string description =
            "{\"width\":" + std::to_string(SIDE) + ",\"height\":" + std::to_string(SIDE) +
            ",\"fps\":24,\"frameEnd\":1,\"layers\":[" + layers + "],\"keys\":{" + keys + "}}";
        const QString path = folder.filePath(QStringLiteral("layers.velloquin2d"));
        zip_t *archive =
            zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, nullptr);
        const auto add = [archive](const std::string &name, const char *data, std::size_t size) {
            zip_file_add(archive, name.c_str(), zip_source_buffer(archive, data, size, 0), 0);
        };
        add("project.json", description.data(), description.size());
        for (int index = 0; index < MAX_LAYERS; ++index) {
            const QByteArray &bytes = drawings[std::size_t(index % DISTINCT_DRAWINGS)];
            add("frames/1/L" + std::to_string(index) + ".png", bytes.constData(),
                std::size_t(bytes.size()));
        }
        zip_close(archive);
        return path;
    }();
    return file;
}

// A field of /proc/self/status in kibibytes.
double status_kib(const std::string &field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0)
            return std::stod(line.substr(field.size() + 1));
    }
    return 0;
}

// Writing 5 to clear_refs starts the peak resident size afresh at the current size.
void restart_peak()
{
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

template <typename Render> void run_renders(benchmark::State &state, Render render)
{
    const QString &file = project_file();
    double added_peak = 0;
    double render_peak = 0;
    for (auto _ : state) {
        restart_peak();
        const double before = status_kib("VmRSS");
        {
            const auto project = RasterProject::load(file);
            project->transparent_background = true;
            // The loaded project holds the file's bytes; the render adds to that.
            const double loaded = status_kib("VmRSS");
            const double load_peak = status_kib("VmHWM");
            std::ofstream("/proc/self/clear_refs") << "5";
            const QImage frame = render(*project);
            benchmark::DoNotOptimize(frame.constBits());
            render_peak = std::max(render_peak, status_kib("VmHWM") - loaded);
            added_peak = std::max({added_peak, load_peak - before, status_kib("VmHWM") - before});
        }
    }
    const double layer_images = double(MAX_LAYERS) * SIDE * SIDE * 4 / MEBIBYTE;
    state.counters["file_MiB"] = double(QFile(file).size()) / MEBIBYTE;
    state.counters["peak_added_MiB"] = added_peak / 1024;
    state.counters["render_added_MiB"] = render_peak / 1024;
    state.counters["render_of_layer_images"] = render_peak / 1024 / layer_images;
}

void BM_RenderThroughTheStore(benchmark::State &state)
{
    run_renders(state, [](RasterProject &project) { return project.frame_image(1, 1.0, true); });
}
BENCHMARK(BM_RenderThroughTheStore)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void BM_RenderFrameInBands(benchmark::State &state)
{
    run_renders(state, [](RasterProject &project) { return render_frame(project, 1, 1.0, true); });
}
BENCHMARK(BM_RenderFrameInBands)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

} // namespace
