// Compositing a full HD frame of eight visible Normal layers, against the bare cost of drawing
// the same eight images with one painter.

#include "core/brushes/stroke.h"
#include "core/layers/raster_project.h"
#include "support/random_drawing.h"

#include <benchmark/benchmark.h>

#include <QPainter>
#include <QPainterPath>

#include <random>

namespace {

constexpr int LAYER_COUNT = 8;

// Eight layers, each with one drawn key at frame 1: a few dozen thick, antialiased,
// semi-transparent strokes, so that most pixels are transparent and some are partly covered.
vq::RasterProject &drawn_project()
{
    static vq::RasterProject project(1920, 1080);
    static bool drawn = false;
    if (drawn)
        return project;
    std::mt19937 random(7);
    while (int(project.layers.size()) < LAYER_COUNT)
        project.add_layer();
    for (const vq::Layer &layer : project.layers) {
        vq::Stroke drawing(project, 1, layer.id);
        vq::bench::paint_curves(drawing.image(), random);
        drawing.painted();
    }
    drawn = true;
    return project;
}

void composite_eight_layers(benchmark::State &state)
{
    vq::RasterProject &project = drawn_project();
    for (auto _ : state) {
        QImage frame = project.composite(1);
        benchmark::DoNotOptimize(frame.constBits());
    }
}
BENCHMARK(composite_eight_layers)->Unit(benchmark::kMillisecond);

void painter_baseline(benchmark::State &state)
{
    vq::RasterProject &project = drawn_project();
    std::vector<QImage> images;
    for (const vq::Layer &layer : project.layers)
        images.push_back(project.decode(1, layer.id));
    for (auto _ : state) {
        QImage frame(1920, 1080, vq::argb32());
        frame.fill(Qt::transparent);
        QPainter painter(&frame);
        for (const QImage &image : images)
            painter.drawImage(QPoint(0, 0), image);
        painter.end();
        benchmark::DoNotOptimize(frame.constBits());
    }
}
BENCHMARK(painter_baseline)->Unit(benchmark::kMillisecond);

} // namespace
