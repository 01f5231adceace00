// One paint of the canvas after a 64 x 64 patch of the composite changed, on the real OpenGL
// surface (glFinish before the clock stops), against a surface of the same size that draws the
// whole composite QImage through QPainter, as a canvas without its texture would. Needs a
// display: run it under xvfb-run.

#include "support/canvas_scene.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QPainter>
#include <QWindow>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

using namespace vq;
namespace {

const QSize VIEW(1600, 900);

// The baseline: the composite handed to QPainter whole on every paint.
class ImageSurface : public QOpenGLWidget
{
public:
    explicit ImageSurface(QImage image) : image_(std::move(image)) {}
    QImage &image() { return image_; }
    QTransform view;
    using QOpenGLWidget::paintGL;

    void paintGL() override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(QStringLiteral("#202225")));
        painter.setTransform(view);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(image_.rect()), image_);
    }

private:
    QImage image_;
};

bool has_display(benchmark::State &state)
{
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        state.SkipWithError("needs a display with OpenGL: run under xvfb-run");
        return false;
    }
    return true;
}

// Shows the widget and waits until the window system has it on screen, so that it really paints.
void show_exposed(QWidget &widget)
{
    widget.show();
    QElapsedTimer waited;
    waited.start();
    while (!(widget.windowHandle() && widget.windowHandle()->isExposed()) &&
           waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

// The canvas with its paint callable: a repaint request may be merged or deferred by the window
// system, and grabbing the framebuffer would add a read-back to both sides.
class PaintableCanvas : public RasterCanvas
{
public:
    using RasterCanvas::paintGL;
    using RasterCanvas::RasterCanvas;
};

// Paints the widget into its framebuffer now and waits until the GPU has drawn it.
template <typename Widget> void paint_and_finish(Widget &widget)
{
    widget.makeCurrent();
    widget.paintGL();
    widget.context()->functions()->glFinish();
    widget.doneCurrent();
}

QRect patch_at(int step, QSize raster)
{
    return QRect((step * 97) % (raster.width() - 64), (step * 53) % (raster.height() - 64), 64, 64);
}

void canvas_paint_after_patch(benchmark::State &state)
{
    if (!has_display(state))
        return;
    const auto project = vq::bench::drawn_project(int(state.range(0)), int(state.range(1)));
    PaintableCanvas canvas(*project);
    canvas.resize(VIEW);
    show_exposed(canvas);
    paint_and_finish(canvas);
    const QString layer = project->active_layer_id;
    const QSize raster(project->width, project->height);
    int step = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QRect patch = patch_at(step++, raster);
        QPainter(&project->edit_image(1, layer)).fillRect(patch, QColor(20, 40, 200, 180));
        project->mark_dirty(1, layer);
        canvas.refresh_region(patch);
        canvas._flush_refresh_region();
        state.ResumeTiming();
        paint_and_finish(canvas);
    }
}

void whole_image_paint_after_patch(benchmark::State &state)
{
    if (!has_display(state))
        return;
    const auto project = vq::bench::drawn_project(int(state.range(0)), int(state.range(1)));
    RasterCanvas canvas(*project);
    canvas.resize(VIEW);
    ImageSurface surface(project->composite(1));
    surface.resize(VIEW);
    surface.view = canvas.canvas_transform();
    show_exposed(surface);
    paint_and_finish(surface);
    const QSize raster(project->width, project->height);
    int step = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QPainter(&surface.image()).fillRect(patch_at(step++, raster), QColor(20, 40, 200, 180));
        state.ResumeTiming();
        paint_and_finish(surface);
    }
}

} // namespace

BENCHMARK(canvas_paint_after_patch)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(whole_image_paint_after_patch)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
