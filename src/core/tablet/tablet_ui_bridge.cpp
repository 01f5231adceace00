#include "core/tablet/tablet_ui_bridge.h"

#include "core/tablet/tablet_sample.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QTabletEvent>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

namespace vq {

namespace {

// Floors under the platform's double-click settings: a shorter interval or distance would make
// a double tap with the pen all but impossible.
constexpr double MIN_DOUBLE_CLICK_SECONDS = 0.1;
constexpr int MIN_DOUBLE_CLICK_DISTANCE = 4;

QPoint whole_pixels(const QPointF &point)
{
    return QPoint(static_cast<int>(std::nearbyint(point.x())),
                  static_cast<int>(std::nearbyint(point.y())));
}

// The first marked widget on the way up decides; on one widget the force mark wins.
bool is_native(const QWidget *widget)
{
    for (; widget; widget = widget->parentWidget()) {
        if (widget->property(FORCE_TABLET_BRIDGE_PROPERTY).toBool())
            return false;
        if (widget->property(NATIVE_TABLET_INPUT_PROPERTY).toBool())
            return true;
    }
    return false;
}

} // namespace

double monotonic_seconds()
{
    const auto since_start = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration<double>(since_start).count();
}

TabletUiBridge::TabletUiBridge(QApplication &app, Clock now) : QObject(&app), now_(std::move(now))
{
}

bool TabletUiBridge::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
        return _bridge(watched, static_cast<QTabletEvent &>(*event));
    default:
        return false;
    }
}

bool TabletUiBridge::_bridge(QObject *watched, QTabletEvent &event)
{
    const QPointF global = event.globalPosition();
    const QPoint global_pixel = whole_pixels(global);

    // While a pen button is down every event goes to the widget that got the press, wherever
    // the pen is, even over a native widget: otherwise a release over the canvas would never
    // reach a dragged slider and the grab would outlive the stroke.
    QWidget *target = press_target_;
    if (pressed_buttons_ != Qt::NoButton) {
        if (!target) {
            _drop_grab();
            return false;
        }
    } else {
        QWidget *under = QApplication::widgetAt(global_pixel);
        if (is_native(under) || is_native(qobject_cast<QWidget *>(watched)))
            return false;
        target = under;
    }
    if (!target)
        return false;

    const QPointF local = target->mapFromGlobal(global_pixel);
    Qt::MouseButton button = event.button() == Qt::NoButton ? Qt::LeftButton : event.button();
    QEvent::Type type = QEvent::MouseMove;
    switch (event.type()) {
    case QEvent::TabletPress: {
        press_target_ = target;
        pressed_buttons_ |= button;
        _give_focus(*target);
        const double time = now_();
        type = _is_double_click(button, global, time) ? QEvent::MouseButtonDblClick
                                                      : QEvent::MouseButtonPress;
        last_press_time_ = time;
        last_press_global_ = global;
        break;
    }
    case QEvent::TabletRelease:
        // The grab ends before the release is delivered: a click that opens a modal dialog runs
        // the dialog's event loop inside sendEvent, and the pen must reach that dialog. The
        // release lists the buttons still held, as a mouse release does; QSlider ignores a
        // release that still lists its button and would stay pressed.
        type = QEvent::MouseButtonRelease;
        pressed_buttons_ &= ~Qt::MouseButtons(button);
        if (pressed_buttons_ == Qt::NoButton)
            press_target_ = nullptr;
        break;
    default:
        button = Qt::NoButton;
        break;
    }

    const QPointingDevice *device =
        event.pointingDevice() ? event.pointingDevice() : QPointingDevice::primaryPointingDevice();
    QMouseEvent mouse(type, local, local, global, button, pressed_buttons_, event.modifiers(),
                      device);
    QApplication::sendEvent(target, &mouse);

    event.accept();
    return true;
}

bool TabletUiBridge::_is_double_click(Qt::MouseButton button, const QPointF &global,
                                      double time) const
{
    const double interval =
        std::max(MIN_DOUBLE_CLICK_SECONDS, QApplication::doubleClickInterval() / 1000.0);
    const QPointF moved = global - last_press_global_;
    const double distance = std::abs(moved.x()) + std::abs(moved.y());
    return button == Qt::LeftButton && time - last_press_time_ <= interval &&
           distance <= std::max(MIN_DOUBLE_CLICK_DISTANCE, QApplication::startDragDistance());
}

void TabletUiBridge::_give_focus(QWidget &target)
{
    target.setFocus(Qt::MouseFocusReason);
    target.activateWindow();
}

void TabletUiBridge::_drop_grab()
{
    press_target_ = nullptr;
    pressed_buttons_ = Qt::NoButton;
}

} // namespace vq
