// Fill masks on generated line-art frames, beside OpenCV's flood fill on the same frame when
// OpenCV is available.

#include "core/fill/fill_mask.h"
#include "core/layers/image_functions.h"

#include <benchmark/benchmark.h>

#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>

#ifdef VELLOQUIN_BENCH_WITH_OPENCV
#include <opencv2/imgproc.hpp>
#endif

#include <map>
#include <stdexcept>

using namespace vq;

namespace {

// Times mask building from a click on a generated drawing. Each benchmark takes its frame from a
// shared cache and picks one of the frame's two click points before the timed loop, so the loop
// covers only the fill and its result check. The last fill's pixel count goes out as a counter,
// which shows whether different fills covered regions of similar size. Frames come from a fixed
// random seed and must stay unmodified, because later benchmarks read the same image.
constexpr int SHAPE_COUNT = 300;
// Used by the preview and the RGB flood fill. BM_build_fill_mask passes no tolerance and runs on
// the default of build_fill_mask.
constexpr int FILL_TOLERANCE = 24;

struct LineArtFrame
{
    QImage image;
    // Inside one large closed outline.
    QPointF enclosed_click;
    // In the open background, away from the image edge.
    QPointF open_click;
};

// A few hundred closed and almost closed shapes in antialiased 3-pixel lines, around one large
// closed outline and one clear patch of background.
LineArtFrame make_frame(int width, int height)
{
    LineArtFrame frame;
    frame.image = QImage(width, height, argb32());
    // QImage leaves new pixels uninitialised, so the frame has to be cleared before painting.
    frame.image.fill(Qt::transparent);
    // Shapes grow with the width while the pen stays 3 pixels: at 3840 the scale is 2 and a shape
    // side is 40 to 180 pixels.
    const double scale = width / 1920.0;
    const QRectF large(width * 0.08, height * 0.12, width * 0.36, height * 0.62);
    const QRectF clear(width * 0.70, height * 0.42, 60 * scale, 60 * scale);
    frame.enclosed_click = large.center();
    frame.open_click = clear.center();

    QPainter painter(&frame.image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 3.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(large, 40 * scale, 40 * scale);

    // The fixed seed repeats the same sequence in each run. Adding, removing or reordering a draw
    // below changes the shapes that follow.
    QRandomGenerator random(20261220);
    const auto uniform = [&](double low, double high) {
        return low + random.generateDouble() * (high - low);
    };
    int drawn = 0;
    while (drawn < SHAPE_COUNT) {
        const double w = uniform(20, 90) * scale;
        const double h = uniform(20, 90) * scale;
        const QRectF box(uniform(4, width - w - 4), uniform(4, height - h - 4), w, h);
        // A rejected box does not count towards SHAPE_COUNT. The 6-pixel margin keeps strokes out
        // of the large outline and the clear patch, so both click points stay on transparent
        // pixels.
        if (box.adjusted(-6, -6, 6, 6).intersects(large) ||
            box.adjusted(-6, -6, 6, 6).intersects(clear))
            continue;
        // About a third are left open by a gap of one to three pixels.
        const bool almost_closed = random.bounded(3) == 0;
        const double gap_degrees = uniform(1.0, 3.0) * 360.0 / (3.14159 * (w + h) / 2);
        switch (random.bounded(3)) {
        case 0:
            // QPainter takes arc angles in sixteenths of a degree. The arc starts at gap_degrees
            // and ends at 360, leaving the angle from 0 to gap_degrees open.
            if (almost_closed)
                painter.drawArc(box, int(gap_degrees * 16), int((360 - gap_degrees) * 16));
            else
                painter.drawEllipse(box);
            break;
        case 1: {
            QPainterPath path;
            path.moveTo(box.topLeft());
            path.lineTo(box.topRight());
            path.lineTo(box.bottomRight());
            path.lineTo(box.bottomLeft());
            if (almost_closed)
                path.lineTo(box.left(), box.top() + 3.0 + uniform(1.0, 3.0));
            else
                path.closeSubpath();
            painter.drawPath(path);
            break;
        }
        default: {
            QPolygonF triangle{QPointF(box.center().x(), box.top()), box.bottomRight(),
                               box.bottomLeft()};
            if (almost_closed) {
                // drawPolyline does not join the last point to the first, so the outline stays
                // open beside the apex; drawPolygon below closes it.
                triangle << QPointF(box.center().x() - uniform(3.0, 5.0), box.top() + 4.0);
                painter.drawPolyline(triangle);
            } else {
                painter.drawPolygon(triangle);
            }
            break;
        }
        }
        ++drawn;
    }
    return frame;
}

const LineArtFrame &frame_for(int width, int height)
{
    // Map nodes do not move on insertion, so references returned earlier stay valid when another
    // size is added.
    static std::map<std::pair<int, int>, LineArtFrame> frames;
    auto found = frames.find({width, height});
    if (found == frames.end())
        found = frames.emplace(std::pair(width, height), make_frame(width, height)).first;
    return found->second;
}

QPointF click_for(const LineArtFrame &frame, bool enclosed)
{
    return enclosed ? frame.enclosed_click : frame.open_click;
}

void report_region(benchmark::State &state, int pixels)
{
    state.counters["region_px"] = pixels;
    state.SetLabel(state.range(2) ? "enclosed" : "open background");
}

// Arguments: width, height, enclosed (1) or open background (0).
void BM_build_fill_mask(benchmark::State &state)
{
    const LineArtFrame &frame = frame_for(int(state.range(0)), int(state.range(1)));
    const QPointF click = click_for(frame, state.range(2) != 0);
    int pixels = 0;
    for (auto _ : state) {
        const auto result = build_fill_mask(frame.image, click);
        // A missing region ends the run, so an early return is never timed as a fill.
        if (!result)
            throw std::runtime_error("the benchmark click found no region");
        pixels = result->pixel_count;
        benchmark::DoNotOptimize(result->mask.constBits());
    }
    report_region(state, pixels);
}

// The hover preview: a quarter-size reference with the options scaled as the canvas scales
// them (gap close and expand of 1 both round to 0).
void BM_quarter_scale_preview(benchmark::State &state)
{
    const LineArtFrame &frame = frame_for(int(state.range(0)), int(state.range(1)));
    // Scaling happens once, outside the timed loop, so its cost is not part of the result.
    const QImage reference =
        frame.image.scaled(frame.image.size() / 4, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QPointF click = click_for(frame, state.range(2) != 0) / 4;
    int pixels = 0;
    for (auto _ : state) {
        // Truncation selects a whole pixel: at 1920 x 1080 the enclosed click (499.2, 464.4)
        // becomes (124.8, 116.1), then (124, 116).
        const auto result = build_fill_mask(reference, QPointF(int(click.x()), int(click.y())),
                                            FILL_TOLERANCE, 0, true, 0, 0);
        if (!result)
            throw std::runtime_error("the benchmark click found no region");
        pixels = result->pixel_count;
        benchmark::DoNotOptimize(result->mask.constBits());
    }
    report_region(state, pixels);
}

#ifdef VELLOQUIN_BENCH_WITH_OPENCV
// The frame over white as 3 channels, and its alpha alone as 1 channel (what a fill into empty
// space compares); 4-connected, fixed range, filling only a mask so the frame stays unchanged.
void run_opencv(benchmark::State &state, bool alpha_only)
{
    const LineArtFrame &frame = frame_for(int(state.range(0)), int(state.range(1)));
    const QPointF click = click_for(frame, state.range(2) != 0);
    QImage over_white(frame.image.size(), QImage::Format_RGB888);
    over_white.fill(Qt::white);
    // The temporary painter ends with this statement, so drawing is finished before the pixels are
    // read below.
    QPainter(&over_white).drawImage(0, 0, frame.image);
    const QImage alpha = frame.image.convertToFormat(QImage::Format_Alpha8);
    const QImage &source = alpha_only ? alpha : over_white;
    // The Mat wraps the QImage's memory without copying, so the source must outlive it. The row
    // stride is passed because QImage may pad its rows.
    const cv::Mat image(source.height(), source.width(), alpha_only ? CV_8UC1 : CV_8UC3,
                        const_cast<uchar *>(source.constBits()), size_t(source.bytesPerLine()));
    const cv::Point seed(int(click.x()), int(click.y()));
    const cv::Scalar low = alpha_only ? cv::Scalar(0) : cv::Scalar::all(FILL_TOLERANCE);
    // Both clicks hit alpha 0, so the fixed range accepts alpha 0 to 11.
    const cv::Scalar high = alpha_only ? cv::Scalar(11) : cv::Scalar::all(FILL_TOLERANCE);
    // floodFill requires a mask one pixel larger on each side.
    cv::Mat mask(image.rows + 2, image.cols + 2, CV_8UC1);
    int pixels = 0;
    for (auto _ : state) {
        // Nonzero mask pixels block the fill, so without this reset the next iteration would find
        // its region already taken. The clearing is part of the measured time.
        mask.setTo(0);
        pixels =
            cv::floodFill(image, mask, seed, cv::Scalar(), nullptr, low, high,
                          4 | cv::FLOODFILL_FIXED_RANGE | cv::FLOODFILL_MASK_ONLY | (255 << 8));
        benchmark::DoNotOptimize(mask.data);
    }
    report_region(state, pixels);
}

void BM_opencv_flood_fill_rgb(benchmark::State &state)
{
    run_opencv(state, false);
}

void BM_opencv_flood_fill_alpha(benchmark::State &state)
{
    run_opencv(state, true);
}
#endif

void frames(benchmark::internal::Benchmark *benchmark)
{
    for (const auto &[width, height] : {std::pair(1920, 1080), std::pair(3840, 2160)})
        for (const int enclosed : {1, 0})
            benchmark->Args({width, height, enclosed});
    benchmark->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(BM_build_fill_mask)->Apply(frames);
BENCHMARK(BM_quarter_scale_preview)
    ->Args({1920, 1080, 1})
    ->Args({1920, 1080, 0})
    ->Unit(benchmark::kMillisecond);
#ifdef VELLOQUIN_BENCH_WITH_OPENCV
BENCHMARK(BM_opencv_flood_fill_rgb)->Apply(frames);
BENCHMARK(BM_opencv_flood_fill_alpha)->Apply(frames);
#endif
