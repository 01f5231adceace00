/*
 * Sends synthetic pen events to widgets while a TabletUiBridge filters the application's events,
 * and checks which reach the widget as mouse events and which stay tablet events. Each test starts
 * with a new bridge, window and clock from init(), adds its child widgets, calls show_window() and
 * then taps or drags in global coordinates. Recorder widgets log what arrives, and real buttons,
 * sliders and a dialog show that the converted events work them. The order matters: pen() looks
 * for the widget on screen, so nothing can be hit before the window is placed.
 */
#include "core/tablet/tablet_sample.h"
#include "core/tablet/tablet_ui_bridge.h"
#include "support/test_pen.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QPointingDevice>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTabletEvent>
#include <QTimer>
#include <QtTest>

#include <cmath>
#include <memory>

using namespace vq;

namespace {

// A copy of the fields the tests compare, since the event itself does not outlive its delivery.
struct SeenMouse
{
    QEvent::Type type;
    Qt::MouseButton button;
    Qt::MouseButtons buttons;
    QPointF position;
};

// Records the mouse and tablet events that reach it; ignores tablet events like most widgets.
class Recorder : public QWidget
{
public:
    // Without mouse tracking a widget gets no moves while no button is held, and hover events
    // would be missing from the log.
    explicit Recorder(QWidget *parent) : QWidget(parent) { setMouseTracking(true); }

    QList<SeenMouse> mouse;
    QList<QEvent::Type> tablet;

    // Reduces the log to its order of types, for tests in which positions and buttons do not
    // matter.
    QList<QEvent::Type> mouse_types() const
    {
        QList<QEvent::Type> types;
        for (const SeenMouse &seen : mouse)
            types.append(seen.type);
        return types;
    }

protected:
    // Logs first and then hands the event to QWidget, so acceptance and propagation to the parent
    // stay as for a plain widget. Press and double click are kept apart because the double-tap
    // tests depend on the difference.
    bool event(QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove: {
            const auto *seen = static_cast<QMouseEvent *>(event);
            mouse.append({seen->type(), seen->button(), seen->buttons(), seen->position()});
            break;
        }
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
            tablet.append(event->type());
            break;
        default:
            break;
        }
        return QWidget::event(event);
    }
};

QPoint global_center(const QWidget &widget)
{
    return widget.mapToGlobal(widget.rect().center());
}

// The bridge finds its target by screen position, which the window system confirms late on a
// busy machine; a tap made before then lands on nothing.
bool wait_until_placed(const QWidget &widget)
{
    // Compares with the widget itself, so a child lying over its centre would keep this false.
    // Events are processed while waiting, and after 30 seconds the result is false, not a hang.
    return QTest::qWaitFor(
        [&widget] { return QApplication::widgetAt(global_center(widget)) == &widget; }, 30000);
}

// Turns a table cell into properties: "native" sets the native mark to true, "native=false" sets
// it explicitly to false, "native force" sets both marks, and an empty cell leaves the widget
// without either.
void mark(QWidget &widget, const QString &marks)
{
    if (marks.contains(QStringLiteral("native")))
        widget.setProperty(NATIVE_TABLET_INPUT_PROPERTY, !marks.contains(QStringLiteral("=false")));
    if (marks.contains(QStringLiteral("force")))
        widget.setProperty(FORCE_TABLET_BRIDGE_PROPERTY, true);
}

} // namespace

class TestTabletBridge : public QObject
{
    Q_OBJECT

    test::TestPen pen_device;
    // Owns all the widgets a test creates, as they are made its children or descendants.
    std::unique_ptr<QWidget> window;
    // Created in init() and deleted in cleanup(), after the window.
    TabletUiBridge *bridge = nullptr;
    // The bridge's notion of time. A test adds to it to place two taps an exact gap apart without
    // waiting.
    double clock_seconds = 1000.0;
    // The double-click interval and drag distance belong to the whole application, so values a
    // test changes would carry over into the next one unless put back.
    int saved_double_click_interval = 0;
    int saved_start_drag_distance = 0;

    // Delivers a pen event where Qt would put it: to the widget under the pen unless a receiver
    // is named (Qt keeps sending to the widget a tablet press went to).
    void pen(QEvent::Type type, const QPointF &global, Qt::MouseButton button,
             Qt::MouseButtons buttons, QWidget *receiver = nullptr)
    {
        if (!receiver)
            receiver = QApplication::widgetAt(global.toPoint());
        // Over no widget at all, the event goes to the window, so that the bridge still sees it.
        if (!receiver)
            receiver = window.get();
        QTabletEvent event(type, &pen_device, receiver->mapFromGlobal(global), global, 0.5, 0.0f,
                           0.0f, 0.0f, 0.0, 0.0f, Qt::NoModifier, button, buttons);
        // Delivery is synchronous: the filter and whatever it sends on have run by the time this
        // returns, so tests can check results on the next line.
        QApplication::sendEvent(receiver, &event);
    }
    void press(const QPointF &global, Qt::MouseButton button = Qt::LeftButton,
               QWidget *receiver = nullptr)
    {
        // The button appears twice because the held set describes the state after the event, which
        // for a press already includes it.
        pen(QEvent::TabletPress, global, button, button, receiver);
    }
    void move(const QPointF &global, Qt::MouseButtons held = Qt::LeftButton,
              QWidget *receiver = nullptr)
    {
        // A move changes no button; what is held goes in the second argument, and an empty set
        // makes it a hover.
        pen(QEvent::TabletMove, global, Qt::NoButton, held, receiver);
    }
    void release(const QPointF &global, Qt::MouseButton button = Qt::LeftButton,
                 QWidget *receiver = nullptr)
    {
        // The held set is empty, as the button is already up when a release is reported.
        pen(QEvent::TabletRelease, global, button, Qt::NoButton, receiver);
    }
    // Both halves look up their receiver separately, so the release goes to whatever is under the
    // pen by then.
    void tap(const QPointF &global, Qt::MouseButton button = Qt::LeftButton)
    {
        press(global, button);
        release(global, button);
    }

    bool show_window()
    {
        // Children have to exist before this call, since the placement check at the end looks for
        // the one under the window's centre.
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            return false;
        // Without a window manager nobody activates a new window; the request is made until it
        // holds, since one made while the previous test's window goes away can be lost.
        const bool active = QTest::qWaitFor(
            [this] {
                window->activateWindow();
                return window->isActiveWindow();
            },
            30000);
        // A child covering the centre is what widgetAt() would report there, so waiting for the
        // window itself would then run out of time. Widgets away from the centre are not checked
        // by this.
        const QWidget *at_center = window->childAt(window->rect().center());
        return active && wait_until_placed(at_center ? *at_center : *window);
    }

private slots:
    void init()
    {
        saved_double_click_interval = QApplication::doubleClickInterval();
        saved_start_drag_distance = QApplication::startDragDistance();
        clock_seconds = 1000.0;
        auto *application = qobject_cast<QApplication *>(QCoreApplication::instance());
        // The clock is passed as a function that reads the member on each call, so later changes
        // to clock_seconds reach the bridge.
        bridge = new TabletUiBridge(*application, [this] { return clock_seconds; });
        // A filter on the application object sees events before the widget they are meant for,
        // which is what lets a pen event be replaced before the widget notices it.
        application->installEventFilter(bridge);
        window = std::make_unique<QWidget>();
        window->setGeometry(100, 100, 420, 300);
    }

    void cleanup()
    {
        // The window goes first, so events from its teardown still meet a live filter; deleting
        // the bridge then removes it from the application. This slot also runs after a failed
        // test, which is why the settings are restored here and not at the end of the tests.
        window.reset();
        delete bridge;
        QApplication::setDoubleClickInterval(saved_double_click_interval);
        QApplication::setStartDragDistance(saved_start_drag_distance);
    }

    void a_pen_tap_clicks_a_push_button()
    {
        auto *text = new QLineEdit(window.get());
        text->setGeometry(10, 10, 150, 24);
        auto *button = new QPushButton(QStringLiteral("Apply"), window.get());
        button->setGeometry(10, 50, 120, 30);
        QVERIFY(show_window());
        // Focus starts elsewhere, so finding it on the button after the press shows that the press
        // moved it.
        text->setFocus();
        QSignalSpy clicks(button, &QPushButton::clicked);

        press(global_center(*button));
        QVERIFY(button->isDown());
        QVERIFY(button->hasFocus());
        // A button clicks on release, so a count here would mean the press had been turned into a
        // whole click.
        QCOMPARE(clicks.count(), 0);
        release(global_center(*button));
        QVERIFY(!button->isDown());
        QCOMPARE(clicks.count(), 1);

        // Ordinary mouse input is left alone.
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(clicks.count(), 2);
    }

    void pen_events_arrive_as_mouse_events()
    {
        auto *recorder = new Recorder(window.get());
        recorder->setGeometry(20, 20, 200, 200);
        QVERIFY(show_window());
        const QPoint origin = recorder->mapToGlobal(QPoint(0, 0));
        // A half-pixel position that rounds to the even neighbour, so that rounding half away
        // from zero would land one pixel off.
        const int even_x = (origin.x() + 30) / 2 * 2;
        // With the recorder's left edge at 121, even_x is 151 / 2 * 2 = 150 and the pen is at
        // 150.5. Rounding to even gives 150, local 29; rounding away from zero would give 151. The
        // later step of 4 keeps the whole part even, so 154.5 becomes 154 in the same way.
        const QPointF global(even_x + 0.5, origin.y() + 40);
        const QPointF local(even_x - origin.x(), 40);

        move(global, Qt::NoButton);
        pen(QEvent::TabletPress, global, Qt::NoButton, Qt::LeftButton);
        move(global + QPointF(4, 0));
        release(global + QPointF(4, 0));

        // A converted event must be consumed: were it also passed on, the widget would act on the
        // pen twice.
        QCOMPARE(recorder->tablet, QList<QEvent::Type>());
        QCOMPARE(recorder->mouse.size(), 4);
        const SeenMouse &hover = recorder->mouse[0];
        QCOMPARE(hover.type, QEvent::MouseMove);
        QCOMPARE(hover.buttons, Qt::MouseButtons(Qt::NoButton));
        QCOMPARE(hover.position, local);
        // A press that reports no button is a left press.
        const SeenMouse &down = recorder->mouse[1];
        QCOMPARE(down.type, QEvent::MouseButtonPress);
        QCOMPARE(down.button, Qt::LeftButton);
        QCOMPARE(down.buttons, Qt::MouseButtons(Qt::LeftButton));
        const SeenMouse &drag = recorder->mouse[2];
        QCOMPARE(drag.type, QEvent::MouseMove);
        QCOMPARE(drag.button, Qt::NoButton);
        QCOMPARE(drag.buttons, Qt::MouseButtons(Qt::LeftButton));
        QCOMPARE(drag.position, local + QPointF(4, 0));
        const SeenMouse &up = recorder->mouse[3];
        QCOMPARE(up.type, QEvent::MouseButtonRelease);
        QCOMPARE(up.button, Qt::LeftButton);
        QCOMPARE(up.buttons, Qt::MouseButtons(Qt::NoButton));
    }

    void a_pen_drag_keeps_moving_a_slider_after_leaving_it()
    {
        // The slider runs from x = 20 to 220 in the window, which leaves bare window to the right
        // and below for the pen to wander over.
        auto *slider = new QSlider(Qt::Horizontal, window.get());
        slider->setGeometry(20, 20, 200, 24);
        slider->setRange(0, 100);
        // Without tracking the value is only taken on release, so a lost release shows.
        slider->setTracking(false);
        QVERIFY(show_window());
        QSignalSpy released(slider, &QSlider::sliderReleased);
        QSignalSpy committed(slider, &QSlider::valueChanged);

        // Asks the style where the handle is, as its size and inset differ between styles.
        // initFrom() fills in only what is common to all widgets, so orientation and range are set
        // by hand; the position stays at 0, the left end.
        QStyleOptionSlider option;
        option.initFrom(slider);
        option.orientation = Qt::Horizontal;
        option.minimum = 0;
        option.maximum = 100;
        const QRect handle = slider->style()->subControlRect(QStyle::CC_Slider, &option,
                                                             QStyle::SC_SliderHandle, slider);
        const QPoint grip = slider->mapToGlobal(handle.center());

        press(grip);
        QVERIFY(slider->isSliderDown());
        // Here and below no receiver is named, so the move goes to whatever is under the pen. Once
        // that is the bare window, the slider can follow only if the bridge remembers where the
        // press went.
        move(grip + QPoint(100, 0));
        const int inside = slider->sliderPosition();
        QVERIFY(inside > 0 && inside < 100);
        // Past the right end and below the slider, over the bare window.
        move(grip + QPoint(300, 120));
        QCOMPARE(slider->sliderPosition(), 100);
        move(grip + QPoint(100, 120));
        // Coming back to the same x must give the same position as before, although the pen is now
        // 120 px lower.
        QCOMPARE(slider->sliderPosition(), inside);
        release(grip + QPoint(100, 120));

        QVERIFY(!slider->isSliderDown());
        QCOMPARE(released.count(), 1);
        // The value goes from 0 to its final position in one step, at the release; the
        // intermediate positions must not be committed.
        QCOMPARE(committed.count(), 1);
        QCOMPARE(slider->value(), inside);
    }

    void a_drag_ends_on_its_widget_even_over_a_native_one()
    {
        auto *slider = new QSlider(Qt::Horizontal, window.get());
        slider->setGeometry(20, 20, 200, 24);
        auto *canvas = new Recorder(window.get());
        canvas->setGeometry(20, 80, 300, 150);
        canvas->setProperty(NATIVE_TABLET_INPUT_PROPERTY, true);
        auto *button = new QPushButton(QStringLiteral("Apply"), window.get());
        button->setGeometry(250, 20, 100, 30);
        QVERIFY(show_window());
        QSignalSpy clicks(button, &QPushButton::clicked);

        press(global_center(*slider));
        move(global_center(*canvas));
        release(global_center(*canvas));
        QVERIFY(!slider->isSliderDown());
        // The canvas is marked native and lies under the pen, yet must see neither kind of event:
        // the press on the slider decides for the whole drag.
        QCOMPARE(canvas->tablet, QList<QEvent::Type>());
        QCOMPARE(canvas->mouse_types(), QList<QEvent::Type>());

        // The grab is over: the next tap belongs to whatever is under the pen.
        tap(global_center(*button));
        QCOMPARE(clicks.count(), 1);
    }

    void marked_widgets_keep_native_pen_events_data()
    {
        QTest::addColumn<QString>("outer");
        QTest::addColumn<QString>("inner");
        QTest::addColumn<QString>("leaf");
        // The expected result: true if the recorder keeps its tablet events, false if it gets
        // mouse events instead.
        QTest::addColumn<bool>("native");
        // The rows describe a walk from the leaf up to the window. The nearest widget with a mark
        // set to true decides, and force wins where one widget has both. With nothing found, the
        // events are converted.
        QTest::newRow("unmarked") << ""
                                  << ""
                                  << "" << false;
        QTest::newRow("native ancestor") << "native"
                                         << ""
                                         << "" << true;
        QTest::newRow("native widget itself") << ""
                                              << ""
                                              << "native" << true;
        QTest::newRow("forced inside a native parent") << ""
                                                       << "native"
                                                       << "force" << false;
        QTest::newRow("force wins on one widget") << ""
                                                  << ""
                                                  << "native force" << false;
        QTest::newRow("forced parent inside a native one") << "native"
                                                           << "force"
                                                           << "" << false;
        // The walk starts at the leaf and ends there on the native mark, before it reaches the
        // forced parent.
        QTest::newRow("native inside a forced parent") << ""
                                                       << "force"
                                                       << "native" << true;
        // The leaf's false counts as no mark, the inner widget has none, and the outer one's
        // native mark decides.
        QTest::newRow("a false mark does not stop the walk") << "native"
                                                             << ""
                                                             << "native=false" << true;
    }
    void marked_widgets_keep_native_pen_events()
    {
        QFETCH(QString, outer);
        QFETCH(QString, inner);
        QFETCH(QString, leaf);
        QFETCH(bool, native);
        auto *outer_widget = new QWidget(window.get());
        outer_widget->setGeometry(10, 10, 300, 250);
        auto *inner_widget = new QWidget(outer_widget);
        inner_widget->setGeometry(10, 10, 250, 200);
        auto *recorder = new Recorder(inner_widget);
        recorder->setGeometry(10, 10, 200, 150);
        mark(*outer_widget, outer);
        mark(*inner_widget, inner);
        mark(*recorder, leaf);
        QVERIFY(show_window());

        const QPoint point = global_center(*recorder);
        // A hover comes first, so the rule is tested for a pen in the air as well as for a press.
        move(point, Qt::NoButton);
        tap(point);

        const QList<QEvent::Type> tablet{QEvent::TabletMove, QEvent::TabletPress,
                                         QEvent::TabletRelease};
        const QList<QEvent::Type> mouse{QEvent::MouseMove, QEvent::MouseButtonPress,
                                        QEvent::MouseButtonRelease};
        // One list must hold all three events and the other none, which rules out both lost and
        // doubled delivery.
        QCOMPARE(recorder->tablet, native ? tablet : QList<QEvent::Type>());
        QCOMPARE(recorder->mouse_types(), native ? QList<QEvent::Type>() : mouse);
    }

    void a_stroke_on_a_native_widget_stays_native_over_controls()
    {
        auto *canvas = new Recorder(window.get());
        canvas->setGeometry(10, 10, 200, 200);
        canvas->setProperty(NATIVE_TABLET_INPUT_PROPERTY, true);
        auto *button = new QPushButton(QStringLiteral("Apply"), window.get());
        button->setGeometry(250, 20, 100, 30);
        QVERIFY(show_window());
        QSignalSpy pressed(button, &QPushButton::pressed);

        press(global_center(*canvas));
        // The canvas is named as the receiver because the pen is over the button by now. Choosing
        // by position alone would find an unmarked button there and convert the rest of the
        // stroke.
        move(global_center(*button), Qt::LeftButton, canvas);
        release(global_center(*button), Qt::LeftButton, canvas);

        QCOMPARE(canvas->tablet, QList<QEvent::Type>({QEvent::TabletPress, QEvent::TabletMove,
                                                      QEvent::TabletRelease}));
        QCOMPARE(pressed.count(), 0);
    }

    void a_double_tap_is_a_double_click_data()
    {
        QTest::addColumn<int>("interval_ms");
        QTest::addColumn<int>("drag_distance");
        QTest::addColumn<double>("gap");
        QTest::addColumn<QPoint>("offset");
        QTest::addColumn<Qt::MouseButton>("button");
        QTest::addColumn<bool>("double_click");
        const Qt::MouseButton left = Qt::LeftButton;
        // Two limits apply, each with a floor: the gap against the larger of the interval and 0.1
        // s, and the distance against the larger of the drag distance and 4 px. The rows come in
        // pairs just either side of a limit.
        QTest::newRow("quick and close") << 400 << 10 << 0.2 << QPoint(2, 1) << left << true;
        QTest::newRow("just within the interval") << 400 << 10 << 0.39 << QPoint() << left << true;
        QTest::newRow("too slow") << 400 << 10 << 0.41 << QPoint() << left << false;
        // Distance is the sum of both axes: 6 + 4 = 10 is still allowed, while 6 + 5 = 11 in the
        // row below is not. Measured in a straight line that would be about 7.8 and would pass.
        QTest::newRow("as far as a drag start")
            << 400 << 10 << 0.2 << QPoint(6, -4) << left << true;
        QTest::newRow("too far") << 400 << 10 << 0.2 << QPoint(6, -5) << left << false;
        QTest::newRow("short interval still allows 0.1 s")
            << 50 << 10 << 0.09 << QPoint() << left << true;
        QTest::newRow("beyond 0.1 s with a short interval")
            << 50 << 10 << 0.11 << QPoint() << left << false;
        // The drag distance of 1 gives way to 4, so 3 + 1 is accepted and 3 + 2 is refused.
        QTest::newRow("small drag distance still allows 4 px")
            << 400 << 1 << 0.2 << QPoint(3, 1) << left << true;
        QTest::newRow("beyond 4 px with a small drag distance")
            << 400 << 1 << 0.2 << QPoint(3, 2) << left << false;
        // The first tap is a left one; a second tap with another button stays an ordinary press
        // however quick and close it is.
        QTest::newRow("barrel button never")
            << 400 << 10 << 0.2 << QPoint() << Qt::RightButton << false;
    }
    void a_double_tap_is_a_double_click()
    {
        QFETCH(int, interval_ms);
        QFETCH(int, drag_distance);
        QFETCH(double, gap);
        QFETCH(QPoint, offset);
        QFETCH(Qt::MouseButton, button);
        QFETCH(bool, double_click);
        // Set for this row alone; cleanup() runs between rows and puts the application's values
        // back.
        QApplication::setDoubleClickInterval(interval_ms);
        QApplication::setStartDragDistance(drag_distance);
        auto *recorder = new Recorder(window.get());
        recorder->setGeometry(10, 10, 300, 250);
        QVERIFY(show_window());

        const QPoint point = global_center(*recorder);
        QVERIFY(wait_until_placed(*recorder));
        tap(point);
        // Moves the bridge's clock on without real time passing, so a gap of 0.39 against a limit
        // of 0.4 does not depend on how busy the machine is.
        clock_seconds += gap;
        tap(point + offset, button);

        QCOMPARE(recorder->mouse.size(), 4);
        QCOMPARE(recorder->mouse[0].type, QEvent::MouseButtonPress);
        // Entries 0 and 1 are the first tap, so 2 is the second press, the one that may become a
        // double click.
        QCOMPARE(recorder->mouse[2].type,
                 double_click ? QEvent::MouseButtonDblClick : QEvent::MouseButtonPress);
        QCOMPARE(recorder->mouse[2].button, button);
    }

    void each_press_is_compared_with_the_one_before()
    {
        QApplication::setDoubleClickInterval(400);
        QApplication::setStartDragDistance(10);
        auto *recorder = new Recorder(window.get());
        recorder->setGeometry(10, 10, 300, 250);
        QVERIFY(show_window());
        const QPoint point = global_center(*recorder);

        tap(point);
        clock_seconds += 0.2;
        tap(point + QPoint(3, 0));
        clock_seconds += 0.2;
        // The second press, itself a double click, is the reference for this one: 0.2 s and 3 px.
        // From the first press it is already 0.4 s, so a bridge that kept comparing with that one
        // would be at the edge of the interval.
        tap(point + QPoint(6, 0)); // 6 px from the first press, 3 from the second
        clock_seconds += 0.2;
        tap(point + QPoint(6, 0), Qt::RightButton);

        QList<QEvent::Type> presses;
        // Releases are left out, so what remains is how each of the four taps began.
        for (const SeenMouse &seen : recorder->mouse)
            if (seen.type != QEvent::MouseButtonRelease)
                presses.append(seen.type);
        QCOMPARE(presses,
                 QList<QEvent::Type>({QEvent::MouseButtonPress, QEvent::MouseButtonDblClick,
                                      QEvent::MouseButtonDblClick, QEvent::MouseButtonPress}));
    }

    void a_destroyed_press_target_is_let_go()
    {
        auto *doomed = new Recorder(window.get());
        doomed->setGeometry(10, 10, 150, 150);
        auto *survivor = new Recorder(window.get());
        survivor->setGeometry(200, 10, 150, 150);
        QVERIFY(show_window());
        // Becomes null when the widget is destroyed, which the plain pointer beside it cannot
        // show.
        const QPointer<Recorder> guard = doomed;

        // No release follows, so the bridge is still holding this press when its target goes away.
        press(global_center(*doomed));
        QCOMPARE(doomed->mouse_types(), QList<QEvent::Type>({QEvent::MouseButtonPress}));
        // The held press does not keep the widget alive.
        doomed->deleteLater();
        QTRY_VERIFY(guard.isNull());

        // The next event finds the target gone, drops the press and passes unchanged. (Its
        // propagation to the parent may come back as a hover move, which is harmless.)
        move(global_center(*survivor));
        QCOMPARE(survivor->tablet, QList<QEvent::Type>({QEvent::TabletMove}));
        for (const SeenMouse &seen : survivor->mouse)
            QCOMPARE(seen.buttons, Qt::MouseButtons(Qt::NoButton));

        // Clears any hover move left from the step above, so that the tap is compared on its own.
        survivor->mouse.clear();
        // The clock has not moved since the press on the doomed widget, so time alone would allow
        // a double click. The two centres are 190 px apart, though, and a plain press is expected.
        tap(global_center(*survivor));
        QCOMPARE(survivor->mouse_types(),
                 QList<QEvent::Type>({QEvent::MouseButtonPress, QEvent::MouseButtonRelease}));
    }

    void a_dialog_opened_by_a_tap_takes_the_pen()
    {
        auto *opener = new QPushButton(QStringLiteral("Colour..."), window.get());
        opener->setGeometry(10, 10, 120, 30);
        QVERIFY(show_window());
        // Tells the outcomes apart: -1 means that the dialog never finished, and QDialog's own
        // codes stand for rejected and accepted.
        int result = -1;
        connect(opener, &QPushButton::clicked, this, [&] {
            // exec() runs a nested event loop inside the clicked signal, which is itself inside
            // the delivery of the opener's release. The second tap therefore arrives before the
            // first has returned, and the bridge must already have let go of the opener by then.
            QDialog dialog(window.get());
            dialog.setGeometry(150, 150, 200, 100);
            auto *ok = new QPushButton(QStringLiteral("OK"), &dialog);
            ok->setGeometry(50, 30, 100, 30);
            connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
            // Queued with no delay, so it runs once exec() is processing events; code placed after
            // exec() would come too late to tap. The dialog is the timer's context, so a pending
            // shot is dropped if the dialog goes first.
            QTimer::singleShot(0, &dialog, [&, ok] {
                if (QTest::qWaitForWindowExposed(&dialog) && wait_until_placed(*ok))
                    tap(global_center(*ok));
            });
            // Should the tap go astray, the dialog gives up instead of hanging the test.
            QTimer::singleShot(5000, &dialog, &QDialog::reject);
            result = dialog.exec();
        });

        // The button is near the top-left corner and the window's centre is bare, so show_window()
        // has not confirmed that the button can be found.
        QVERIFY(wait_until_placed(*opener));
        tap(global_center(*opener));
        // No wait is needed: tap() returns only after the dialog has closed and the result has
        // been stored.
        QCOMPARE(result, int(QDialog::Accepted));
    }
};

QTEST_MAIN(TestTabletBridge)
#include "test_tablet_bridge.moc"
