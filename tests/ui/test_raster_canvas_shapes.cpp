/*
 * Checks the canvas shape tool at two levels. A table of drags goes straight through shape_path()
 * and the resulting outlines are measured, with no canvas involved. The other tests build a fresh
 * CanvasFixture, send it press, move and release events, then read the drawing, the composite and
 * the status and undo signals. Each of those tests sets the tool and options before the press and
 * attaches its spies after the calls it does not want counted.
 */
#include "support/canvas_fixture.h"
#include "support/temporary_settings.h"

#include "core/canvas/shape_geometry.h"
#include "support/artefacts.h"

#include <QDir>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>

using namespace vq;
using vq::test::CanvasFixture;

// The table below has a ShapeType column, and QTest keeps column values through Qt's metatype
// system. The macro has to stand at global scope, outside any namespace, with the type's name
// qualified.
Q_DECLARE_METATYPE(vq::ShapeType)

namespace {

// Compares each axis on its own, so the accepted region is a small square and not a circle. The
// absolute tolerance suits coordinates of a few hundred units that come out of sines and cosines.
bool near(QPointF a, QPointF b, double tolerance = 1e-6)
{
    return std::abs(a.x() - b.x()) < tolerance && std::abs(a.y() - b.y()) < tolerance;
}

// A path element converts to its point here, dropping whether it was a move or a line. The index
// must lie within the path, as elementAt() is given it unchecked.
QPointF element(const QPainterPath &path, int index)
{
    return path.elementAt(index);
}

} // namespace

class TestRasterCanvasShapes : public QObject
{
    Q_OBJECT

    std::unique_ptr<vq::test::TemporarySettings> settings;

private slots:
    // Held by pointer so that it comes into being before the first canvas and lasts until
    // cleanupTestCase(), spanning all the tests.
    void initTestCase() { settings = std::make_unique<vq::test::TemporarySettings>(); }
    void cleanupTestCase() { settings.reset(); }

    // Each row: the shape, the drag, and points that the outline must pass through (as path
    // elements, by index) or points the filled shape must and must not contain.
    void shapes_have_their_geometry_data()
    {
        // The indices and elements columns are read in parallel, so a row must give both lists the
        // same length. An empty list skips its check, and so does a null bounds rectangle.
        QTest::addColumn<ShapeType>("type");
        QTest::addColumn<QPointF>("start");
        QTest::addColumn<QPointF>("end");
        QTest::addColumn<QList<int>>("indices");
        QTest::addColumn<QList<QPointF>>("elements");
        QTest::addColumn<QList<QPointF>>("inside");
        QTest::addColumn<QList<QPointF>>("outside");
        QTest::addColumn<QRectF>("bounds");
        // Steps back from the tip along the shaft's direction turned by k times 28 degrees. For
        // the tip (30, 10), length 8, theta 0 and k = -1 this gives about (22.94, 13.76); k = 1
        // mirrors it to (22.94, 6.24).
        const auto barb = [](QPointF end, double length, double theta, int k) {
            const double angle = theta + k * 28.0 * M_PI / 180.0;
            return end - length * QPointF(std::cos(angle), std::sin(angle));
        };
        // The shaft is 20 long. The tip recurs at elements 2 and 4 because each barb starts there
        // as a separate stroke, leaving the barb ends at 3 and 5.
        QTest::newRow("short arrow: barbs of the 8 floor")
            << ShapeType::arrow << QPointF(10, 10) << QPointF(30, 10)
            << QList<int>{0, 1, 2, 3, 4, 5} << QList<QPointF>{{10, 10}, {30, 10},
                                                              {30, 10}, barb({30, 10}, 8.0, 0, -1),
                                                              {30, 10}, barb({30, 10}, 8.0, 0, 1)}
            << QList<QPointF>{} << QList<QPointF>{} << QRectF();
        // A shaft of 300 pointing down, with theta at 90 degrees, puts the barb ends near (-22.5,
        // 257.6) and (22.5, 257.6). Just those two elements are compared, since the row above
        // covers the order.
        QTest::newRow("long arrow: barbs of the 48 cap")
            << ShapeType::arrow << QPointF(0, 0) << QPointF(0, 300) << QList<int>{3, 5}
            << QList<QPointF>{barb({0, 300}, 48.0, M_PI / 2, -1), barb({0, 300}, 48.0, M_PI / 2, 1)}
            << QList<QPointF>{} << QList<QPointF>{} << QRectF();
        // The drag spans 50 x 20, so the shorter side gives a diameter of 20. The circle sits at
        // the box's top-left even though the press was at the bottom right: its centre is (60,
        // 90), and (90, 90) is in the box but outside the circle.
        QTest::newRow("circle in the square at the top-left corner")
            << ShapeType::circle << QPointF(100, 100) << QPointF(50, 80) << QList<int>{}
            << QList<QPointF>{} << QList<QPointF>{{60, 90}} << QList<QPointF>{{90, 90}}
            << QRectF(50, 80, 20, 20);
        // At x = 12 the corner ellipse, centred on (24, 2.64), has its edge at y = 2.64 - 2.64 *
        // sqrt(0.75), about 0.35. That is why 0.5 is inside and 0.3 outside; a circular corner
        // would fail one of them.
        QTest::newRow("speech bubble 200 x 30")
            << ShapeType::speech_bubble << QPointF(0, 0) << QPointF(200, 30) << QList<int>{}
            << QList<QPointF>{}
            // The tail's tip at t + 0.08 w and the body's corner inside its 24 x 2.64 radius.
            << QList<QPointF>{{84, 29.5}, {100, 21.5}, {12, 0.5}}
            << QList<QPointF>{{150, 22.5}, {12, 0.3}, {0.5, 0.5}} << QRectF(0, 0, 200, 30);
        // The long radius is 50, half the drag's longer side, so the first point lies at y = -30,
        // above the dragged box. Points follow every 18 degrees from -90, alternating between
        // radii 50 and 29, which the second and third elements pin down.
        QTest::newRow("comic burst 100 x 40")
            << ShapeType::comic_burst << QPointF(0, 0) << QPointF(100, 40) << QList<int>{0, 1, 2}
            << QList<QPointF>{{50, -30},
                              QPointF(50, 20) + 29.0 * QPointF(std::cos(-72 * M_PI / 180),
                                                               std::sin(-72 * M_PI / 180)),
                              QPointF(50, 20) + 50.0 * QPointF(std::cos(-54 * M_PI / 180),
                                                               std::sin(-54 * M_PI / 180))}
            << QList<QPointF>{{50, 20}} << QList<QPointF>{} << QRectF();
        // The press is the centre and the drag's length the radius: 30 across and 40 down give 50.
        // The first corner is straight up and the next 72 degrees on. The release point lies on
        // the circle at about 53.1 degrees, just short of the corner at 54, so it falls outside.
        QTest::newRow("polygon centred on the press")
            << ShapeType::polygon << QPointF(100, 100) << QPointF(130, 140) << QList<int>{0, 1}
            << QList<QPointF>{{100, 50},
                              QPointF(100, 100) + 50.0 * QPointF(std::cos(-18 * M_PI / 180),
                                                                 std::sin(-18 * M_PI / 180))}
            << QList<QPointF>{{100, 100}} << QList<QPointF>{{130, 140}} << QRectF();
        // Dragged up and to the left, so the size would be negative if the corners were not sorted
        // first.
        QTest::newRow("rectangle normalised")
            << ShapeType::rectangle << QPointF(40, 30) << QPointF(10, 5) << QList<int>{}
            << QList<QPointF>{} << QList<QPointF>{{11, 6}} << QList<QPointF>{{41, 31}}
            << QRectF(10, 5, 30, 25);
        // (2, 2) is within the bounding box but outside the curve: (48/50)² + (18/20)² is about
        // 1.73, more than 1. A plain rectangle would pass the bounds check but fail this point.
        QTest::newRow("ellipse inscribed")
            << ShapeType::ellipse << QPointF(0, 0) << QPointF(100, 40) << QList<int>{}
            << QList<QPointF>{} << QList<QPointF>{{50, 1}} << QList<QPointF>{{2, 2}}
            << QRectF(0, 0, 100, 40);
    }
    void shapes_have_their_geometry()
    {
        QFETCH(ShapeType, type);
        QFETCH(QPointF, start);
        QFETCH(QPointF, end);
        QFETCH(QList<int>, indices);
        QFETCH(QList<QPointF>, elements);
        QFETCH(QList<QPointF>, inside);
        QFETCH(QList<QPointF>, outside);
        QFETCH(QRectF, bounds);
        const QPainterPath path = shape_path(type, start, end);
        for (qsizetype i = 0; i < indices.size(); ++i) {
            const QPointF at = element(path, indices[i]);
            QVERIFY2(near(at, elements[i]), qPrintable(QStringLiteral("element %1 at %2, %3")
                                                           .arg(indices[i])
                                                           .arg(at.x())
                                                           .arg(at.y())));
        }
        for (const QPointF point : inside)
            QVERIFY2(path.contains(point),
                     qPrintable(QStringLiteral("%1, %2 not inside").arg(point.x()).arg(point.y())));
        for (const QPointF point : outside)
            QVERIFY2(!path.contains(point),
                     qPrintable(QStringLiteral("%1, %2 inside").arg(point.x()).arg(point.y())));
        // Compared as the exact extent of the outline, not of its control points, which for curves
        // may reach further.
        if (!bounds.isNull())
            QCOMPARE(path.boundingRect(), bounds);
    }

    void shape_types_and_options_are_taken_only_when_valid()
    {
        CanvasFixture f;
        QSignalSpy status(f.canvas.get(), &RasterCanvas::status_changed);
        f.canvas->set_shape_type(QStringLiteral("Comic Burst"));
        f.canvas->set_shape_type(QStringLiteral("Hexagon"));
        QCOMPARE(f.canvas->shape_type(), QStringLiteral("Comic Burst"));
        QCOMPARE(f.canvas->tool_mode(), QStringLiteral("shape"));
        // The valid name accounts for both messages, one for the switch of tool and one for the
        // shape. The unknown name must add none, besides leaving the earlier shape in place.
        QCOMPARE(status.count(), 2);
        QCOMPARE(status.at(0).front().toString(), QStringLiteral("Shape"));
        QCOMPARE(status.at(1).front().toString(), QStringLiteral("Shape: Comic Burst"));
    }

    void a_dragged_shape_is_one_undoable_edit()
    {
        CanvasFixture f;
        QVERIFY(f.exposed());
        f.canvas->set_shape_type(QStringLiteral("Rectangle"));
        f.canvas->set_color(QColor(200, 0, 0));
        f.canvas->set_brush_size(4);
        f.canvas->set_shape_options(true, true, QColor(0, 0, 200));
        f.canvas->set_shape_options(true, true, QColor()); // an invalid colour is not taken
        // Attached after the setup calls, so the counts below belong to the drag alone.
        QSignalSpy undo(f.canvas.get(), &RasterCanvas::undo_command);
        QSignalSpy status(f.canvas.get(), &RasterCanvas::status_changed);
        f.mouse(QEvent::MouseButtonPress, QPointF(50, 40));
        f.mouse(QEvent::MouseMove, QPointF(150, 120), Qt::NoButton);
        QVERIFY(f.canvas->shaping());
        const QImage preview = f.canvas->grabFramebuffer();
        preview.save(test::artefact_path(QStringLiteral("canvas_shape_preview.png")));
        // During the drag the shape may show on screen but must not touch the drawing, which
        // changes on release.
        QCOMPARE(vq::test::painted_pixels(f.drawing(1)), 0);
        f.mouse(QEvent::MouseButtonRelease, QPointF(150, 120));
        QCOMPARE(undo.count(), 1);
        QCOMPARE(status.count(), 0);
        // The rectangle runs from (50, 40) to (150, 120). This point is on its top edge and takes
        // the brush colour, (100, 80) is in the middle and takes the fill, and (30, 30) is clear
        // of both.
        QCOMPARE(f.drawing(1).pixelColor(100, 40), QColor(200, 0, 0));
        QCOMPARE(f.drawing(1).pixelColor(100, 80), QColor(0, 0, 200));
        QCOMPARE(qAlpha(f.drawing(1).pixel(30, 30)), 0);
        // Polled, because the composite may catch up with the drawing only after events have been
        // processed.
        QTRY_COMPARE(f.canvas->composite().pixelColor(100, 80), QColor(0, 0, 200));
    }

    void a_shape_on_a_held_frame_lands_on_a_blank_key()
    {
        CanvasFixture f;
        const QString layer = f.project->active_layer_id;
        // Filling frame 1 makes a wrong copy visible: had the new key started from the held
        // drawing, frame 3 would count painted pixels. The temporary painter ends with the
        // statement, before the layer is marked dirty.
        QPainter(&f.drawing(1)).fillRect(0, 0, 320, 180, Qt::green);
        f.project->mark_dirty(1, layer);
        f.project->current_frame = 3;
        // With onion skin on, green from frame 1 could show through the composite and spoil the
        // transparency check at the end.
        f.canvas->set_onion_enabled(false);
        f.canvas->refresh_frame();
        f.canvas->set_shape_type(QStringLiteral("Line"));
        f.canvas->set_shape_options(false, false, QColor());
        QSignalSpy undo(f.canvas.get(), &RasterCanvas::undo_command);
        f.mouse(QEvent::MouseButtonPress, QPointF(50, 40));
        f.mouse(QEvent::MouseMove, QPointF(150, 120), Qt::NoButton);
        f.mouse(QEvent::MouseButtonRelease, QPointF(150, 120));
        // Nothing painted, yet a key and a record.
        QVERIFY(f.project->exact(layer, 3));
        QCOMPARE(undo.count(), 1);
        QCOMPARE(vq::test::painted_pixels(f.drawing(3)), 0);
        QVERIFY(!f.canvas->onion_enabled());
        QCOMPARE(qAlpha(f.canvas->composite().pixel(10, 10)), 0);
    }

    void a_locked_layer_refuses_the_shape()
    {
        CanvasFixture f;
        // Set directly on the layer before the press, so the whole gesture runs against a locked
        // layer.
        f.project->active_layer().locked = true;
        f.canvas->set_shape_type(QStringLiteral("Ellipse"));
        QSignalSpy status(f.canvas.get(), &RasterCanvas::status_changed);
        QSignalSpy undo(f.canvas.get(), &RasterCanvas::undo_command);
        f.mouse(QEvent::MouseButtonPress, QPointF(50, 40));
        f.mouse(QEvent::MouseMove, QPointF(150, 120), Qt::NoButton);
        f.mouse(QEvent::MouseButtonRelease, QPointF(150, 120));
        // The last message is compared and not the count, so it does not matter how often the
        // refusal is reported during the gesture.
        QCOMPARE(status.last().front().toString(), QStringLiteral("Active layer is locked"));
        QCOMPARE(undo.count(), 0);
        QVERIFY(!f.canvas->shaping());
    }
};

// The Q_OBJECT class is defined in a .cpp, so moc's output is included after it. The private slots
// run in the order they are declared, and a slot ending in _data feeds the test it is named after.
QTEST_MAIN(TestRasterCanvasShapes)
#include "test_raster_canvas_shapes.moc"
