// One paint of the canvas after a 64 x 64 patch of the composite changed and the pointer moved
// over it, on the real OpenGL surface (glFinish before the clock stops), against a surface of the
// same size and view that draws the whole composite QImage through QPainter, as a canvas without
// its texture would. The third argument is the surface's multisample count: none, and the
// program's own default of 4. Needs a display: run it under xvfb-run.

#include "support/canvas_scene.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QPainter>
#include <QSurfaceFormat>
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
    if (QApplication::platformName() == QLatin1String("offscreen")) {
        state.SkipWithError("needs a display with OpenGL: run under xvfb-run");
        return false;
    }
    return true;
}

void set_samples(QOpenGLWidget &widget, int samples)
{
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setSamples(samples);
    widget.setFormat(format);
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

// The patches follow one another as a stroke's do: 24 pixels apart along a row, the rows running
// across the raster one under the other.
QRect patch_at(int step, QSize raster)
{
    const int per_row = (raster.width() - 64) / 24;
    const int row = step / per_row;
    return QRect((step % per_row) * 24, (row * 80) % (raster.height() - 64), 64, 64);
}

// The pointer hovers to `position` (widget coordinates), moving the brush outline.
void hover(QWidget &widget, QPointF position)
{
    QMouseEvent event(QEvent::MouseMove, position, widget.mapToGlobal(position), Qt::NoButton,
                      Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

void canvas_paint_after_patch(benchmark::State &state)
{
    if (!has_display(state))
        return;
    const auto project = vq::bench::drawn_project(int(state.range(0)), int(state.range(1)));
    PaintableCanvas canvas(*project);
    set_samples(canvas, int(state.range(2)));
    canvas.resize(VIEW);
    show_exposed(canvas);
    paint_and_finish(canvas);
    const QString layer = project->active_layer_id;
    const QSize raster(project->width, project->height);
    double painted_pixels = 0.0;
    int step = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QRect patch = patch_at(step++, raster);
        QPainter(&project->edit_image(1, layer)).fillRect(patch, QColor(20, 40, 200, 180));
        project->mark_dirty(1, layer);
        canvas.refresh_region(patch);
        canvas._flush_refresh_region();
        hover(canvas, canvas.canvas_transform().map(QRectF(patch).center()));
        state.ResumeTiming();
        paint_and_finish(canvas);
        const QRect painted = canvas.last_painted_rect();
        painted_pixels += double(painted.width()) * painted.height();
    }
    // The share of the widget that the paints redrew, on average.
    state.counters["painted"] = painted_pixels / (double(step) * VIEW.width() * VIEW.height());
}

void whole_image_paint_after_patch(benchmark::State &state)
{
    if (!has_display(state))
        return;
    const auto project = vq::bench::drawn_project(int(state.range(0)), int(state.range(1)));
    RasterCanvas canvas(*project);
    canvas.resize(VIEW);
    ImageSurface surface(project->composite(1));
    set_samples(surface, int(state.range(2)));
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
    ->Args({1920, 1080, 0})
    ->Args({3840, 2160, 0})
    ->Args({1920, 1080, 4})
    ->Args({3840, 2160, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(whole_image_paint_after_patch)
    ->Args({1920, 1080, 0})
    ->Args({3840, 2160, 0})
    ->Args({1920, 1080, 4})
    ->Args({3840, 2160, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
