#pragma once

// The real main window under Xvfb, with temporary settings and folders, and the gestures the
// window tests share: strokes on the canvas, menu commands by their text.

#include "core/canvas/raster_canvas.h"
#include "core/constants.h"
#include "core/layers/raster_project.h"
#include "core/playback/playback_controller.h"
#include "core/timeline/timeline_engine.h"
#include "support/dialog_answers.h"
#include "support/pixel_compare.h"
#include "support/temporary_settings.h"
#include "ui/main_window.h"

#include <QAction>
#include <QMenuBar>
#include <QToolButton>
#include <QtTest>

#include <memory>

namespace vq::test {

struct WindowFixture
{
    TemporarySettings settings;
    DialogAnswers answers;
    std::unique_ptr<MainWindow> window;

    void open()
    {
        window = std::make_unique<MainWindow>();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // Without a window manager nobody activates a new window; a request made while the
        // previous test's window is still going away can be lost, so it is made until it holds.
        QVERIFY(QTest::qWaitFor(
            [this] {
                window->activateWindow();
                return window->isActiveWindow();
            },
            30000));
    }

    RasterProject &project() const { return window->project(); }
    RasterCanvas &canvas() const { return window->canvas(); }

    // The widget point over a canvas (raster) point.
    QPoint on_canvas(QPointF raster) const
    {
        return canvas().canvas_transform().map(raster).toPoint();
    }

    // A mouse stroke across the canvas between two raster points.
    void stroke(QPointF from, QPointF to) const
    {
        QWidget *surface = &canvas();
        QTest::mousePress(surface, Qt::LeftButton, Qt::NoModifier, on_canvas(from));
        for (int step = 1; step <= 4; ++step)
            QTest::mouseMove(surface, on_canvas(from + (to - from) * (step / 4.0)));
        QTest::mouseRelease(surface, Qt::LeftButton, Qt::NoModifier, on_canvas(to));
    }

    // The menu item with this text, wherever it lies in the menu bar.
    QAction *menu_item(const QString &text) const
    {
        for (QAction *action : window->menuBar()->findChildren<QAction *>()) {
            if (action->text() == text)
                return action;
        }
        return nullptr;
    }

    void trigger(const QString &text) const
    {
        QAction *action = menu_item(text);
        QVERIFY2(action, qPrintable(text));
        action->trigger();
    }

    // Alpha of the drawing at a raster point of the active layer's current drawing.
    int alpha_at(int frame, QPoint raster) const
    {
        const QImage *image = project().display_image(frame, project().active_layer_id);
        return image ? qAlpha(image->pixel(raster)) : 0;
    }
};

} // namespace vq::test
