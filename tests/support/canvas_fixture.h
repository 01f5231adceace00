#pragma once

// A shown canvas on a small project, with the pointer input a user gives it: mouse presses,
// moves and releases, and pen events with pressure.

#include "core/canvas/raster_canvas.h"
#include "core/layers/raster_project.h"
#include "support/test_pen.h"

#include <QApplication>
#include <QCursor>
#include <QPointingDevice>
#include <QScreen>
#include <QTabletEvent>
#include <QtTest>

#include <memory>

namespace vq::test {

struct CanvasFixture
{
    explicit CanvasFixture(int width = 320, int height = 180)
        : project(std::make_unique<RasterProject>(width, height)),
          canvas(std::make_unique<RasterCanvas>(*project))
    {
        // The real pointer stays off the canvas, so the window system's own pointer events never
        // mix with the ones a test sends.
        QCursor::setPos(QGuiApplication::primaryScreen()->geometry().bottomRight());
        canvas->move(0, 0);
        canvas->resize(640, 360);
        canvas->show();
        canvas->set_wall_clock([this] { return clock_seconds; });
    }

    bool exposed() { return QTest::qWaitForWindowExposed(canvas.get()); }

    // The widget point that shows the canvas point.
    QPoint screen(QPointF canvas_point) const
    {
        return canvas->canvas_transform().map(canvas_point).toPoint();
    }

    void mouse(QEvent::Type type, QPointF canvas_point, Qt::MouseButton button = Qt::LeftButton,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        const QPointF local = canvas->canvas_transform().map(canvas_point);
        mouse_at(type, local, button, modifiers);
    }
    void mouse_at(QEvent::Type type, QPointF local, Qt::MouseButton button = Qt::LeftButton,
                  Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton
                                      : type == QEvent::MouseMove        ? held_
                                                                         : Qt::MouseButtons(button);
        QMouseEvent event(type, local, canvas->mapToGlobal(local), button, held, modifiers);
        QApplication::sendEvent(canvas.get(), &event);
        held_ = held;
    }
    // A mouse stroke through the canvas points.
    void stroke(const QList<QPointF> &points)
    {
        mouse(QEvent::MouseButtonPress, points.front());
        for (qsizetype i = 1; i < points.size(); ++i)
            mouse(QEvent::MouseMove, points[i], Qt::NoButton);
        mouse(QEvent::MouseButtonRelease, points.back());
    }

    void pen(QEvent::Type type, QPointF canvas_point, double pressure = 0.6,
             Qt::MouseButton button = Qt::LeftButton)
    {
        const QPointF local = canvas->canvas_transform().map(canvas_point);
        const Qt::MouseButtons held =
            type == QEvent::TabletRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
        QTabletEvent event(type, &pen_device, local, canvas->mapToGlobal(local), pressure, 0.0f,
                           0.0f, 0.0f, 0.0, 0.0f, Qt::NoModifier,
                           type == QEvent::TabletMove ? Qt::NoButton : button, held);
        QApplication::sendEvent(canvas.get(), &event);
    }

    QImage &drawing(int frame) { return project->decode(frame, project->active_layer_id); }

    test::TestPen pen_device;
    double clock_seconds = 1000.0;
    std::unique_ptr<RasterProject> project;
    std::unique_ptr<RasterCanvas> canvas;

private:
    Qt::MouseButtons held_;
};

// Pixels of the image that are not fully transparent.
inline int painted_pixels(const QImage &image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            count += qAlpha(line[x]) != 0;
    }
    return count;
}

} // namespace vq::test
