#pragma once

// Application-wide event filter that turns pen events into mouse events for ordinary controls,
// so buttons, sliders, lists and menus answer the pen like a mouse. Widgets marked with
// NATIVE_TABLET_INPUT_PROPERTY (the canvas, the timeline view) keep their native tablet events.

#include <QObject>
#include <QPointF>
#include <QPointer>

#include <functional>

class QApplication;
class QTabletEvent;
class QWidget;

namespace vq {

// Seconds on a monotonic clock.
double monotonic_seconds();

class TabletUiBridge : public QObject
{
    Q_OBJECT

public:
    using Clock = std::function<double()>;

    // The bridge is a child of the application and lives as long as it does. Tests hand in
    // their own clock to set the time between presses.
    explicit TabletUiBridge(QApplication &app, Clock now = monotonic_seconds);

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool _bridge(QObject *watched, QTabletEvent &event);
    bool _is_double_click(Qt::MouseButton button, const QPointF &global, double time) const;
    void _give_focus(QWidget &target);
    void _drop_grab();

    Clock now_;
    // Held from a bridged press until every pen button is up; guarded so that a widget destroyed
    // meanwhile reads as gone instead of dangling.
    QPointer<QWidget> press_target_;
    Qt::MouseButtons pressed_buttons_ = Qt::NoButton;
    double last_press_time_ = 0.0;
    QPointF last_press_global_{-10000.0, -10000.0};
};

} // namespace vq
