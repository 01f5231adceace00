// Cost of painting one stroke segment against one bare antialiased drawLine of a solid pen of the
// same width, on a Full HD drawing through the stroke that records its tiles and marks it dirty.

#include "core/brushes/brush_engine.h"
#include "core/brushes/stroke.h"
#include "core/layers/raster_project.h"

#include <QPainter>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

using namespace vq;

namespace {

constexpr int SEGMENTS = 1000;
constexpr double WIDTH = 12.0;

// A wave across the frame in segments of about two and a half pixels, as a quick pen stroke cuts.
std::vector<QPointF> stroke_points()
{
    std::vector<QPointF> points;
    for (int i = 0; i <= SEGMENTS; ++i) {
        const double x = 20.0 + 1.88 * i;
        points.emplace_back(x, 540.0 + 300.0 * std::sin(x / 150.0));
    }
    return points;
}

struct Scene
{
    explicit Scene(const char *preset) : points(stroke_points())
    {
        engine.set_preset(QString::fromUtf8(preset));
        engine.set_size(WIDTH);
    }

    std::unique_ptr<Stroke> new_stroke()
    {
        return std::make_unique<Stroke>(project, 1, project.active_layer_id);
    }

    RasterProject project{1920, 1080};
    BrushEngine engine;
    std::vector<QPointF> points;
};

const TabletSample MOUSE;

void report_per_segment(benchmark::State &state, std::int64_t segments)
{
    state.SetItemsProcessed(segments);
    state.counters["per_segment"] = benchmark::Counter(
        double(segments), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each iteration draws the stroke twice, timed apart: once as bare antialiased drawLine calls of
// a solid round pen of the same width on a painter kept open (the reference), once through
// the stroke's render_segment. Alternating the two keeps the ratio fair while the
// machine's load changes. The recorder already holds the stroke's tiles, as it does for every
// segment but the few that first enter a tile; the iteration time is the render_segment pass.
void BM_SegmentAgainstBareLine(benchmark::State &state, const char *preset)
{
    Scene scene(preset);
    const QPen bare_pen(scene.engine.color(), WIDTH, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    const std::unique_ptr<Stroke> stroke = scene.new_stroke();
    for (int i = 0; i < SEGMENTS; ++i)
        stroke->render_segment(scene.engine, scene.points[i], scene.points[i + 1], MOUSE);
    double bare = 0.0, rendered = 0.0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        {
            QPainter painter(&stroke->image());
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(bare_pen);
            for (int i = 0; i < SEGMENTS; ++i)
                painter.drawLine(scene.points[i], scene.points[i + 1]);
        }
        bare += seconds_since(start);
        start = std::chrono::steady_clock::now();
        for (int i = 0; i < SEGMENTS; ++i) {
            benchmark::DoNotOptimize(
                stroke->render_segment(scene.engine, scene.points[i], scene.points[i + 1], MOUSE));
        }
        const double pass = seconds_since(start);
        rendered += pass;
        state.SetIterationTime(pass);
    }
    const double segments = double(state.iterations()) * SEGMENTS;
    state.counters["bare_line_ns"] = bare / segments * 1e9;
    state.counters["segment_ns"] = rendered / segments * 1e9;
    state.counters["ratio"] = rendered / bare;
}

// A whole stroke on a new drawing with a fresh recorder, so every tile it crosses is saved once
// on the way.
void BM_StrokeOnNewDrawing(benchmark::State &state, const char *preset)
{
    Scene scene(preset);
    std::size_t tiles = 0;
    for (auto _ : state) {
        state.PauseTiming();
        scene.project.edit_image(1, scene.project.active_layer_id).fill(Qt::transparent);
        state.ResumeTiming();
        const std::unique_ptr<Stroke> stroke = scene.new_stroke();
        for (int i = 0; i < SEGMENTS; ++i)
            stroke->render_segment(scene.engine, scene.points[i], scene.points[i + 1], MOUSE);
        state.PauseTiming();
        tiles = stroke->finish()->before.size();
        state.ResumeTiming();
    }
    report_per_segment(state, state.iterations() * SEGMENTS);
    state.counters["tiles"] = double(tiles);
}

void BM_CaptureSavedTile(benchmark::State &state)
{
    Scene scene("Ink Brush");
    const std::unique_ptr<Stroke> stroke = scene.new_stroke();
    const QRect rect =
        BrushEngine::segment_rect(QPointF(300, 300), QPointF(302.5, 301), WIDTH).toAlignedRect();
    stroke->capture(rect);
    for (auto _ : state) {
        stroke->capture(rect);
        benchmark::ClobberMemory();
    }
}

} // namespace

BENCHMARK_CAPTURE(BM_SegmentAgainstBareLine, ink_brush, "Ink Brush")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SegmentAgainstBareLine, pencil_rough, "Pencil Rough")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StrokeOnNewDrawing, ink_brush, "Ink Brush")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StrokeOnNewDrawing, pencil_rough, "Pencil Rough")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureSavedTile);
