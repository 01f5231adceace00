// The window's own cost: from the start of the program to the first painted frame of the window,
// and the frame step of the Right arrow on a 1080p scene of four drawn layers, each beside its core
// parts measured in the same run (the store's step and one composite). Runs under Xvfb, since the
// canvas needs a real OpenGL context.

#include "core/canvas/raster_canvas.h"
#include "core/layers/raster_project.h"
#include "core/timeline/timeline_engine.h"
#include "ui/application_setup.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPainter>
#include <QRandomGenerator>
#include <QTimer>
#include <QtTest>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

using namespace vq;

namespace {

constexpr int frames = 24;
constexpr int layers = 4;

QElapsedTimer &since_start()
{
    static QElapsedTimer clock;
    return clock;
}

QImage scribble(int seed)
{
    QImage image = empty_image(1920, 1080);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QRandomGenerator random{quint32(seed)};
    for (int line = 0; line < 300; ++line) {
        painter.setPen(QPen(QColor::fromHsv(random.bounded(360), 200, 120), 1 + random.bounded(5),
                            Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(random.bounded(1920.0), random.bounded(1080.0)),
                         QPointF(random.bounded(1920.0), random.bounded(1080.0)));
    }
    return image;
}

// Every frame of four layers holds its own drawing, as PNG bytes in the store.
void draw_scene(RasterProject &project)
{
    while (int(project.layers.size()) < layers)
        project.add_layer();
    for (int index = 0; index < layers; ++index) {
        const QString id = project.layers[std::size_t(index)].id;
        for (int frame = 1; frame <= frames; ++frame) {
            project.set_frame_image(frame, id, scribble(index * 100 + frame));
            project.commit({frame, id});
        }
    }
    project.cleanup_memory(1);
}

// Runs the event loop until the canvas has shown a frame.
void wait_for_frame(RasterCanvas &canvas)
{
    QEventLoop loop;
    QObject::connect(&canvas, &QOpenGLWidget::frameSwapped, &loop, &QEventLoop::quit);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Scene
{
    MainWindow window;
    Scene()
    {
        window.show();
        window.activateWindow();
        // The frame-step shortcuts act only in the active window.
        if (!QTest::qWaitForWindowActive(&window))
            std::fprintf(stderr, "the window never became active\n");
        draw_scene(window.project());
        // Onion skins would decode the neighbours while painting, outside the timed step.
        window.canvas().set_onion_enabled(false);
        window.timeline_engine().set_frame(2);
        window.timeline_engine().set_frame(1);
        wait_for_frame(window.canvas());
    }
};

// Made on first use and destroyed before the application object goes.
std::unique_ptr<Scene> shared_scene;

Scene &scene()
{
    if (!shared_scene)
        shared_scene = std::make_unique<Scene>();
    return *shared_scene;
}

// Right, then Left, so that each step moves the memory window and decodes what comes in.
Qt::Key next_key(int step)
{
    return (step / (frames - 1)) % 2 == 0 ? Qt::Key_Right : Qt::Key_Left;
}

// The step as the user gets it, up to the new picture composited; the painting that follows on
// the event loop is the canvas's own and is counted apart as paint_ms.
void BM_window_step(benchmark::State &state)
{
    Scene &s = scene();
    s.window.canvas().setFocus();
    int step = 0;
    double paint_ms = 0;
    for (auto _ : state) {
        QTest::keyClick(&s.window, next_key(step++));
        state.PauseTiming();
        QElapsedTimer painting;
        painting.start();
        wait_for_frame(s.window.canvas());
        paint_ms += painting.nsecsElapsed() / 1e6;
        state.ResumeTiming();
    }
    state.counters["paint_ms"] = paint_ms / double(state.iterations());
}

// What a step costs the model alone, on the same scene: the store's step and one composite.
void BM_store_step_and_composite(benchmark::State &state)
{
    RasterProject &project = scene().window.project();
    int step = 0;
    for (auto _ : state) {
        const int frame = project.current_frame + (next_key(step++) == Qt::Key_Right ? 1 : -1);
        project.current_frame = frame;
        project.evict_around(frame);
        benchmark::DoNotOptimize(project.composite(frame));
    }
}

} // namespace

BENCHMARK(BM_window_step)->Unit(benchmark::kMillisecond)->Iterations(46);
BENCHMARK(BM_store_step_and_composite)->Unit(benchmark::kMillisecond)->Iterations(46);

int main(int argc, char **argv)
{
    since_start().start();
    QApplication application(argc, argv);
    configure_application(application);
    double first_frame_ms = 0;
    {
        MainWindow window;
        window.show();
        wait_for_frame(window.canvas());
        first_frame_ms = since_start().nsecsElapsed() / 1e6;
    }
    QElapsedTimer core;
    core.start();
    {
        RasterProject project;
        benchmark::DoNotOptimize(project.composite(1));
    }
    std::printf("start to first painted frame: %.1f ms (the core's project and composite: %.1f "
                "ms)\n",
                first_frame_ms, core.nsecsElapsed() / 1e6);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    shared_scene.reset();
    return 0;
}
