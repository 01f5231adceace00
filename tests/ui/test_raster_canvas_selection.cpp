/*
 * Drives the rectangle and lasso selections and the move, scale, rotate and flip transforms of a
 * raster canvas, then checks pixels, selection outline, pivot and readout text. A drag with a
 * select tool sets the selection and puts the pivot at the centre of its bounds; after
 * set_transform_operation() the next drag transforms the selected pixels, or the whole drawing if
 * nothing is selected. During a drag the moved pixels are only shown over the unchanged drawing,
 * and the release writes them and emits the undo command. Expected positions are plain canvas
 * pixels, which works only while the raster is shown at scale 1.
 */
#include "support/canvas_fixture.h"
#include "support/temporary_settings.h"

#include "core/brushes/tile_undo.h"
#include "support/artefacts.h"

#include <QDir>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>

using namespace vq;
using vq::test::CanvasFixture;

namespace {

// A raster of 604 x 324 fills the 640 x 360 canvas at one widget pixel per canvas pixel, so a
// drag of whole widget pixels is a drag of the same canvas pixels.
constexpr int WIDTH = 604;
// Both sizes are 36 less than the canvas's. Changing one of them can change the view scale, which
// the first test pins at 1.0.
constexpr int HEIGHT = 324;

void paint_block(QImage &image, const QRect &rect, const QColor &color)
{
    // The unnamed painter is destroyed at the end of the statement, so the image is free for the
    // next painter.
    QPainter(&image).fillRect(rect, color);
}

// Smooth resampling may leave a pixel a step off its colour.
bool about(const QColor &actual, const QColor &expected)
{
    return std::abs(actual.alpha() - expected.alpha()) <= 2 &&
           std::abs(actual.red() - expected.red()) <= 2 &&
           std::abs(actual.green() - expected.green()) <= 2 &&
           std::abs(actual.blue() - expected.blue()) <= 2;
}

// Plays a whole left-button drag with a stop halfway, so the canvas sees more than one move. Moves
// carry Qt::NoButton because a move event has no button that caused it, and the modifiers go with
// every event, as with keys held down throughout.
void drag(CanvasFixture &f, QPointF from, QPointF to,
          Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    f.mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, modifiers);
    f.mouse(QEvent::MouseMove, (from + to) / 2, Qt::NoButton, modifiers);
    f.mouse(QEvent::MouseMove, to, Qt::NoButton, modifiers);
    f.mouse(QEvent::MouseButtonRelease, to, Qt::LeftButton, modifiers);
}

} // namespace

// Each test builds its own 604 x 324 fixture, so selection, pivot and readout start fresh.
class TestRasterCanvasSelection : public QObject
{
    Q_OBJECT

    std::unique_ptr<vq::test::TemporarySettings> settings;

private slots:
    void initTestCase() { settings = std::make_unique<vq::test::TemporarySettings>(); }
    void cleanupTestCase() { settings.reset(); }

    void a_flip_without_selection_mirrors_the_whole_drawing_about_the_centre()
    {
        CanvasFixture f(WIDTH, HEIGHT);
        QCOMPARE(f.canvas->view_scale(), 1.0);
        paint_block(f.drawing(1), QRect(10, 20, 30, 40), Qt::red);
        f.project->mark_dirty(1, f.project->active_layer_id);
        QSignalSpy undo(f.canvas.get(), &RasterCanvas::undo_command);
        QVERIFY(f.canvas->flip_selection(true));
        // With no selection, the flip takes the whole raster and leaves it selected.
        QCOMPARE(f.canvas->selection_path().boundingRect(), QRectF(0, 0, WIDTH, HEIGHT));
        // Column x goes to 603 - x, so the block's columns 10 to 39 land on 593 down to 564. The
        // two probes are opposite corners of the area it must cover.
        QVERIFY(about(f.drawing(1).pixelColor(WIDTH - 11, 30), Qt::red));
        QVERIFY(about(f.drawing(1).pixelColor(WIDTH - 40, 59), Qt::red));
        QCOMPARE(qAlpha(f.drawing(1).pixel(15, 30)), 0);
        // A mirror is kept as a negative scale, which is also how the readout words it.
        QCOMPARE(f.canvas->transform_scale_x(), -1.0);
        QCOMPARE(undo.count(), 1);
        QVERIFY(f.canvas->transform_readout().second.startsWith(QStringLiteral("Scale X -100.0%")));
        // Twice is the original again.
        QVERIFY(f.canvas->flip_selection(true));
        QVERIFY(about(f.drawing(1).pixelColor(15, 30), Qt::red));
        QCOMPARE(qAlpha(f.drawing(1).pixel(WIDTH - 11, 30)), 0);
    }

    void a_move_drag_moves_pixels_pivot_and_readout()
    {
        CanvasFixture f(WIDTH, HEIGHT);
        paint_block(f.drawing(1), QRect(100, 100, 20, 20), Qt::blue);
        f.project->mark_dirty(1, f.project->active_layer_id);
        f.canvas->refresh_frame();
        f.canvas->set_tool_mode(QStringLiteral("select_rect"));
        QSignalSpy selection(f.canvas.get(), &RasterCanvas::selection_changed);
        drag(f, QPointF(90, 90), QPointF(130, 130));
        QCOMPARE(selection.last().front().toBool(), true);
        // The centre of the dragged rectangle, which runs from 90 to 130 both ways.
        QCOMPARE(f.canvas->transform_pivot(), QPointF(110, 110));

        // Spaces and capitals in the name must not matter, and changing the operation must keep
        // the selection.
        f.canvas->set_transform_operation(QStringLiteral(" Move "));
        QVERIFY(!f.canvas->selection_path().isEmpty());
        QSignalSpy undo(f.canvas.get(), &RasterCanvas::undo_command);
        QVERIFY(f.exposed());
        // The press is well outside the selection, yet the drag still moves the selected pixels:
        // only the offset from press to pointer counts, here (+40, -10).
        f.mouse(QEvent::MouseButtonPress, QPointF(300, 200));
        f.mouse(QEvent::MouseMove, QPointF(340, 190), Qt::NoButton);
        // Mid-drag the lifted pixels show at their new place over the unchanged drawing, with
        // the readout box below-right of the pointer.
        const QImage shot = f.canvas->grabFramebuffer();
        shot.save(test::artefact_path(QStringLiteral("canvas_transform_drag.png")));
        // The block's old place is still painted, since the drawing is not changed until the
        // release.
        QCOMPARE(shot.pixelColor(f.screen(QPointF(110, 110))), QColor(Qt::blue));
        const QColor lifted = shot.pixelColor(f.screen(QPointF(145, 95)));
        QVERIFY2(lifted.blue() > 150 && lifted.red() < 100, qPrintable(lifted.name()));
        // RGBA (24, 27, 31, 225) over the white paper.
        QCOMPARE(shot.pixelColor(f.screen(QPointF(340, 190)) + QPoint(22, 22)),
                 QColor(0x33, 0x36, 0x39));
        f.mouse(QEvent::MouseButtonRelease, QPointF(340, 190));
        QCOMPARE(undo.count(), 1);
        // Pivot, pixels and selection outline all shift by the same (+40, -10): the pivot from
        // (110, 110), the block from x = 100 to x = 140, and the outline from (90, 90) to (130,
        // 80).
        QCOMPARE(f.canvas->transform_pivot(), QPointF(150, 100));
        QCOMPARE(f.canvas->transform_readout().first, QStringLiteral("Move   TX +40.0   TY -10.0"));
        QCOMPARE(f.canvas->transform_readout().second,
                 QStringLiteral("Scale 100.0%   Rotation +0.0\u00B0"));
        QVERIFY(about(f.drawing(1).pixelColor(145, 95), Qt::blue));
        QCOMPARE(qAlpha(f.drawing(1).pixel(105, 115)), 0);
        QCOMPARE(f.canvas->selection_path().boundingRect(), QRectF(130, 80, 40, 40));
    }

    void the_drag_kind_follows_the_modifiers_and_scale_is_clamped_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<QPointF>("to");
        QTest::addColumn<QString>("first_line");
        QTest::addColumn<double>("scale");
        QTest::addColumn<double>("rotation");
        // Drags start at (400, 200), 100 to the right of the pivot.
        QTest::newRow("scale twice as far")
            << "scale" << Qt::KeyboardModifiers() << QPointF(500, 200)
            << "Scale   TX +0.0   TY +0.0" << 2.0 << 0.0;
        // The distance ratio is 0 here. The lower limit of 0.05 keeps the pixels from collapsing
        // to nothing.
        QTest::newRow("scale onto the pivot")
            << "scale" << Qt::KeyboardModifiers() << QPointF(300, 200)
            << "Scale   TX +0.0   TY +0.0" << 0.05 << 0.0;
        QTest::newRow("ctrl scales in move")
            << "move" << Qt::KeyboardModifiers(Qt::ControlModifier) << QPointF(450, 200)
            << "Scale   TX +0.0   TY +0.0" << 1.5 << 0.0;
        // The pointer goes from right of the pivot to straight below it. With y pointing down that
        // is a clockwise quarter turn, counted as +90.
        QTest::newRow("shift rotates in move")
            << "move" << Qt::KeyboardModifiers(Qt::ShiftModifier) << QPointF(300, 300)
            << "Rotate   TX +0.0   TY +0.0" << 1.0 << 90.0;
        // Shift wins over Ctrl and over the chosen operation. Straight above the pivot is a
        // quarter turn the other way, so -90.
        QTest::newRow("shift and ctrl rotate")
            << "scale" << Qt::KeyboardModifiers(Qt::ShiftModifier | Qt::ControlModifier)
            << QPointF(300, 100) << "Rotate   TX +0.0   TY +0.0" << 1.0 << -90.0;
    }
    void the_drag_kind_follows_the_modifiers_and_scale_is_clamped()
    {
        QFETCH(QString, operation);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(QPointF, to);
        QFETCH(QString, first_line);
        QFETCH(double, scale);
        QFETCH(double, rotation);
        CanvasFixture f(WIDTH, HEIGHT);
        paint_block(f.drawing(1), QRect(280, 180, 40, 40), Qt::green);
        f.project->mark_dirty(1, f.project->active_layer_id);
        // A selection around the block puts the pivot at its centre, (300, 200).
        f.canvas->set_tool_mode(QStringLiteral("select_rect"));
        drag(f, QPointF(250, 150), QPointF(350, 250));
        QCOMPARE(f.canvas->transform_pivot(), QPointF(300, 200));
        // Set only after the selecting drag, because from here on a drag transforms instead of
        // selecting.
        f.canvas->set_transform_operation(operation);

        f.mouse(QEvent::MouseButtonPress, QPointF(400, 200), Qt::LeftButton, modifiers);
        f.mouse(QEvent::MouseMove, to, Qt::NoButton, modifiers);
        // Read between move and release, while the drag is still open.
        QVERIFY(f.canvas->transforming());
        QCOMPARE(f.canvas->transform_readout().first, first_line);
        f.mouse(QEvent::MouseButtonRelease, to, Qt::LeftButton, modifiers);
        // Both values come out of floating-point geometry, so they are compared within a small
        // margin instead of exactly.
        QVERIFY(std::abs(f.canvas->transform_scale() - scale) < 1e-9);
        QVERIFY(std::abs(f.canvas->transform_rotation() - rotation) < 1e-9);
    }

    void a_transform_on_a_held_frame_leaves_the_held_key_untouched()
    {
        CanvasFixture f(WIDTH, HEIGHT);
        const QString layer = f.project->active_layer_id;
        paint_block(f.drawing(1), QRect(50, 50, 20, 20), Qt::red);
        f.project->mark_dirty(1, layer);
        const QImage held = f.drawing(1).copy();
        f.project->current_frame = 5;
        f.canvas->refresh_frame();
        f.canvas->set_transform_operation(QStringLiteral("move"));
        // Nothing is selected, so the whole drawing moves 100 to the right and the block's columns
        // 50 to 69 become 150 to 169.
        drag(f, QPointF(60, 60), QPointF(160, 60));
        // The transform has to give frame 5 its own drawing; the one on frame 1, which it was
        // showing, is compared with its copy below.
        QVERIFY(f.project->exact(layer, 5));
        QVERIFY(about(f.drawing(5).pixelColor(160, 60), Qt::red));
        QCOMPARE(qAlpha(f.drawing(5).pixel(55, 60)), 0);
        QCOMPARE(f.drawing(1), held);
    }

    void a_numeric_rotation_about_the_origin_turns_about_the_corner()
    {
        CanvasFixture f(WIDTH, HEIGHT);
        paint_block(f.drawing(1), QRect(100, 0, 10, 10), Qt::red);
        f.project->mark_dirty(1, f.project->active_layer_id);
        // The arguments are the shift in x and y, the angle in degrees, the two scale factors and
        // the pivot.
        QVERIFY(f.canvas->apply_selection_transform(0, 0, 90, 1, 1, QPointF(0, 0)));
        // (105, 5) turns clockwise about (0, 0) to (-5, 105): off the raster.
        QCOMPARE(vq::test::painted_pixels(f.drawing(1)), 0);
        // A turn about the raster's centre, (302, 162), would send (105, 5) to (459, -35), which
        // is off the raster too. The empty drawing alone cannot tell the two apart, but the pivot
        // can. It also shows that (0, 0) counts as a real point and not as "no pivot given".
        QCOMPARE(f.canvas->transform_pivot(), QPointF(0, 0));
    }

    void a_locked_layer_refuses_transforms()
    {
        CanvasFixture f(WIDTH, HEIGHT);
        f.project->active_layer().locked = true;
        QSignalSpy status(f.canvas.get(), &RasterCanvas::status_changed);
        // The direct call reports the refusal twice: by returning false and through the status
        // message.
        QVERIFY(!f.canvas->flip_selection(false));
        QCOMPARE(status.last().front().toString(), QStringLiteral("Active layer is locked"));
        f.canvas->set_transform_operation(QStringLiteral("rotate"));
        drag(f, QPointF(100, 100), QPointF(200, 100));
        QVERIFY(!f.canvas->transforming());
    }

    void a_lasso_closes_from_three_points()
    {
        CanvasFixture f(WIDTH, HEIGHT);
        f.canvas->set_tool_mode(QStringLiteral("select_lasso"));
        f.mouse(QEvent::MouseButtonPress, QPointF(100, 100));
        f.mouse(QEvent::MouseMove, QPointF(100.5, 100), Qt::NoButton); // under two pixels
        f.mouse(QEvent::MouseMove, QPointF(150, 100), Qt::NoButton);
        // The start and one line to (150, 100): the half-pixel move added nothing. Two points
        // enclose no area, so the outline is still open.
        QCOMPARE(f.canvas->selection_path().elementCount(), 2);
        QVERIFY(!f.canvas->selection_path().contains(QPointF(125, 100.0)));
        f.mouse(QEvent::MouseMove, QPointF(150, 150), Qt::NoButton);
        f.mouse(QEvent::MouseButtonRelease, QPointF(150, 150));
        const QPainterPath &path = f.canvas->selection_path();
        // The points form a triangle of (100, 100), (150, 100) and (150, 150), and (140, 120) is
        // inside it.
        QVERIFY(path.contains(QPointF(140, 120)));
        // Ending at the start's x = 100 shows that the release closed the outline, since the last
        // point drawn was at x = 150.
        QCOMPARE(path.elementAt(path.elementCount() - 1).x, 100.0);
        // The pivot is the centre of the bounding rectangle; the triangle's own centroid would be
        // about (133, 117).
        QCOMPARE(f.canvas->transform_pivot(), QPointF(125, 125));
    }
};

QTEST_MAIN(TestRasterCanvasSelection)
#include "test_raster_canvas_selection.moc"
