#pragma once

// A project of four drawn layers at a benchmark's size, shown or not on a canvas.

#include "core/canvas/raster_canvas.h"
#include "core/layers/raster_project.h"
#include "support/random_drawing.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

namespace vq::bench {

constexpr int DRAWN_LAYERS = 4;

// Four layers with one drawn key each at frame 1: thick, antialiased, translucent curves, so that
// most pixels are transparent and some partly covered.
inline std::unique_ptr<RasterProject> drawn_project(int width, int height)
{
    auto project = std::make_unique<RasterProject>(width, height);
    std::mt19937 random(7);
    while (int(project->layers.size()) < DRAWN_LAYERS)
        project->add_layer();
    for (const Layer &layer : project->layers) {
        paint_curves(project->edit_image(1, layer.id), random);
        project->mark_dirty(1, layer.id);
    }
    return project;
}

struct CanvasScene
{
    CanvasScene(int width, int height) : CanvasScene(drawn_project(width, height)) {}
    explicit CanvasScene(std::unique_ptr<RasterProject> shown)
        : project(std::move(shown)), canvas(std::make_unique<RasterCanvas>(*project))
    {
        canvas->resize(1600, 900);
        // Pen and mouse are told apart by the wall clock; the benchmarks use the mouse only.
        canvas->set_wall_clock([] { return 1e9; });
    }

    void mouse(QEvent::Type type, QPointF canvas_point)
    {
        const QPointF local = canvas->canvas_transform().map(canvas_point);
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        const Qt::MouseButtons held =
            type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
        QMouseEvent event(type, local, canvas->mapToGlobal(local), button, held, Qt::NoModifier);
        QApplication::sendEvent(canvas.get(), &event);
    }

    std::unique_ptr<RasterProject> project;
    std::unique_ptr<RasterCanvas> canvas;
};

// The value below which `share` of the samples lie.
inline double percentile(std::vector<double> samples, double share)
{
    if (samples.empty())
        return 0.0;
    std::sort(samples.begin(), samples.end());
    const auto index = std::min(samples.size() - 1, std::size_t(share * double(samples.size())));
    return samples[index];
}

} // namespace vq::bench
