/*
 * Checks how Qt pen and mouse events turn into the readings the drawing code works with. Each pen
 * row builds one QTabletEvent by hand, around a device from named_pen(), passes it through
 * tablet_sample() and compares pressure, tilt amount, tilt angle, rotation and device name with
 * the expected columns. The remaining tests call mouse_sample(), event_position() and
 * has_modifier() directly. Nothing is shown and no event is delivered, but an application object
 * must exist because the pen devices are its children.
 */
#include "core/tablet/tablet_sample.h"

#include <QPointingDevice>
#include <QTabletEvent>
#include <QtTest>

#include <limits>
#include <map>
#include <memory>

using namespace vq;

namespace {

constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

// The application owns the devices, so they go while it still runs.
QPointingDevice &named_pen(const QString &name)
{
    // Holds plain pointers that are never deleted here; ownership lies with the parent passed to
    // the constructor. Events built from the same name therefore share one device.
    static std::map<QString, QPointingDevice *> pens;
    // This inserts a null entry for a new name before pens.size() is read below, so the first pen
    // gets system id 1, the second 2, and ids stay distinct.
    auto &pen = pens[name];
    if (!pen)
        pen = new QPointingDevice(
            name, qint64(pens.size()), QInputDevice::DeviceType::Stylus,
            QPointingDevice::PointerType::Pen,
            QInputDevice::Capability::Position | QInputDevice::Capability::Pressure |
                QInputDevice::Capability::XTilt | QInputDevice::Capability::YTilt |
                QInputDevice::Capability::Rotation,
            1, 2, {}, {}, QCoreApplication::instance());
    return *pen;
}

} // namespace

class TestTabletSample : public QObject
{
    Q_OBJECT

private slots:
    // Values must be streamed in the order of the columns: five readings and the device name after
    // the type, then the five expected results.
    void pen_readings_become_a_sample_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<double>("pressure");
        QTest::addColumn<double>("x_tilt");
        QTest::addColumn<double>("y_tilt");
        QTest::addColumn<double>("rotation");
        QTest::addColumn<QString>("device");
        QTest::addColumn<double>("expected_pressure");
        QTest::addColumn<double>("expected_tilt_amount");
        QTest::addColumn<double>("expected_tilt_angle");
        QTest::addColumn<double>("expected_rotation");
        QTest::addColumn<QString>("expected_device");

        // Stored as int to match the "type" column, since a streamed value must have exactly its
        // column's type; the test casts it back to QEvent::Type.
        const int press = QEvent::TabletPress;
        const int move = QEvent::TabletMove;
        const int release = QEvent::TabletRelease;
        const QString pen = QStringLiteral("Studio Pen");
        QTest::newRow("no force on a move draws the thinnest line")
            << move << 0.0 << 0.0 << 0.0 << 0.0 << pen << 0.001 << 0.0 << 0.0 << 0.0 << pen;
        QTest::newRow("no force on a press draws the thinnest line")
            << press << 0.0 << 0.0 << 0.0 << 0.0 << pen << 0.001 << 0.0 << 0.0 << 0.0 << pen;
        // The floor of 0.001 applies to presses and moves but not to a release, where zero is the
        // true end of the stroke.
        QTest::newRow("no force on a release stays zero")
            << release << 0.0 << 0.0 << 0.0 << 0.0 << pen << 0.0 << 0.0 << 0.0 << 0.0 << pen;
        QTest::newRow("negative force is clamped, then floored")
            << move << -0.25 << 0.0 << 0.0 << 0.0 << pen << 0.001 << 0.0 << 0.0 << 0.0 << pen;
        QTest::newRow("force above one is clamped")
            << move << 1.7 << 0.0 << 0.0 << 0.0 << pen << 1.0 << 0.0 << 0.0 << 0.0 << pen;
        // Rounding to 255 levels would turn 0.3337 into 85 / 255 = 0.3333 and fail this row.
        QTest::newRow("force is not quantised")
            << move << 0.3337 << 0.0 << 0.0 << 0.0 << pen << 0.3337 << 0.0 << 0.0 << 0.0 << pen;
        QTest::newRow("non-finite force counts as none")
            << move << NOT_A_NUMBER << 0.0 << 0.0 << 0.0 << pen << 0.001 << 0.0 << 0.0 << 0.0
            << pen;
        // The amount is the length of the tilt vector over 60 degrees: sqrt(30² + 40²) = 50, and
        // 50 / 60 = 0.833. The angle is its direction in degrees, atan2(40, 30) = 53.13.
        QTest::newRow("tilt 30, 40") << move << 0.5 << 30.0 << 40.0 << 0.0 << pen << 0.5
                                     << 50.0 / 60.0 << 53.13010235415598 << 0.0 << pen;
        // The vector is 84.85 long, which would give 1.41, so the amount is capped at 1.
        QTest::newRow("tilt 60, 60 is full")
            << move << 0.5 << 60.0 << 60.0 << 0.0 << pen << 0.5 << 1.0 << 45.0 << 0.0 << pen;
        QTest::newRow("upright pen")
            << move << 0.5 << 0.0 << 0.0 << 0.0 << pen << 0.5 << 0.0 << 0.0 << 0.0 << pen;
        QTest::newRow("leaning towards negative x")
            << move << 0.5 << -30.0 << 0.0 << 0.0 << pen << 0.5 << 0.5 << 180.0 << 0.0 << pen;
        QTest::newRow("leaning towards negative y")
            << move << 0.5 << 0.0 << -45.0 << 0.0 << pen << 0.5 << 0.75 << -90.0 << 0.0 << pen;
        // Just the bad axis drops to zero. The y reading still counts, giving 20 / 60 = 1/3 in the
        // direction of positive y, 90 degrees.
        QTest::newRow("a non-finite tilt reading counts as none")
            << move << 0.5 << NOT_A_NUMBER << 20.0 << 0.0 << pen << 0.5 << 1.0 / 3.0 << 90.0 << 0.0
            << pen;
        // The sign survives: -123.5 is not wrapped to 236.5.
        QTest::newRow("barrel rotation as reported")
            << move << 0.5 << 0.0 << 0.0 << -123.5 << pen << 0.5 << 0.0 << 0.0 << -123.5 << pen;
        QTest::newRow("a pen without a name is a tablet")
            << move << 0.5 << 0.0 << 0.0 << 0.0 << QString() << 0.5 << 0.0 << 0.0 << 0.0
            << QStringLiteral("tablet");
    }
    void pen_readings_become_a_sample()
    {
        QFETCH(int, type);
        QFETCH(double, pressure);
        QFETCH(double, x_tilt);
        QFETCH(double, y_tilt);
        QFETCH(double, rotation);
        QFETCH(QString, device);
        QFETCH(double, expected_pressure);
        QFETCH(double, expected_tilt_amount);
        QFETCH(double, expected_tilt_angle);
        QFETCH(double, expected_rotation);
        QFETCH(QString, expected_device);

        // The event lists the buttons still down after it, and on a release there are none.
        const Qt::MouseButtons held = type == QEvent::TabletRelease ? Qt::NoButton : Qt::LeftButton;
        const QTabletEvent event(QEvent::Type(type), &named_pen(device), QPointF(10, 20),
                                 QPointF(110, 220), pressure, float(x_tilt), float(y_tilt), 0.0f,
                                 rotation, 0.0f, Qt::NoModifier, Qt::NoButton, held);
        const TabletSample sample = tablet_sample(event);
        // For doubles QCOMPARE allows a tiny relative error, which absorbs rounding in the tilt
        // results, but an expected 0.0 is met by nothing except an exact zero.
        QCOMPARE(sample.pressure, expected_pressure);
        QCOMPARE(sample.tilt_amount, expected_tilt_amount);
        QCOMPARE(sample.tilt_angle, expected_tilt_angle);
        QCOMPARE(sample.rotation, expected_rotation);
        QCOMPARE(sample.device, expected_device);
    }

    void mouse_input_draws_at_full_pressure_upright()
    {
        const TabletSample sample = mouse_sample();
        QCOMPARE(sample.pressure, 1.0);
        QCOMPARE(sample.tilt_amount, 0.0);
        QCOMPARE(sample.tilt_angle, 0.0);
        QCOMPARE(sample.rotation, 0.0);
        QCOMPARE(sample.device, QStringLiteral("mouse"));
    }

    // The global positions differ from the local ones by 100 and 200, so returning the wrong one
    // would show, and the fractions would reveal rounding to whole pixels.
    void positions_are_in_the_receivers_coordinates()
    {
        const QMouseEvent mouse(QEvent::MouseMove, QPointF(3.25, 4.5), QPointF(103.25, 104.5),
                                Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCOMPARE(event_position(mouse), QPointF(3.25, 4.5));
        const QTabletEvent pen(QEvent::TabletMove, &named_pen(QStringLiteral("Studio Pen")),
                               QPointF(7.75, 8.5), QPointF(207.75, 208.5), 0.5, 0.0f, 0.0f, 0.0f,
                               0.0, 0.0f, Qt::NoModifier, Qt::NoButton, Qt::NoButton);
        QCOMPARE(event_position(pen), QPointF(7.75, 8.5));
    }

    // Shift and Alt are held together, so comparing the whole set with a single modifier would
    // fail the first two checks.
    void modifiers_are_tested_one_at_a_time()
    {
        const Qt::KeyboardModifiers held = Qt::ShiftModifier | Qt::AltModifier;
        QVERIFY(has_modifier(held, Qt::ShiftModifier));
        QVERIFY(has_modifier(held, Qt::AltModifier));
        QVERIFY(!has_modifier(held, Qt::ControlModifier));
    }
};

// Creates the QCoreApplication that named_pen() uses as parent, without needing a display.
QTEST_GUILESS_MAIN(TestTabletSample)
#include "test_tablet_sample.moc"
