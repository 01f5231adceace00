/*
 * Drives a RasterCanvas with made-up mouse, pen and wheel events and checks the view, the
 * drawings, the emitted signals and the pixels that reach the screen. A test body builds its own
 * CanvasFixture, so view, project and tool state do not carry over between tests; the temporary
 * settings are what they share. A test that paints straight into a drawing calls mark_dirty on the
 * project afterwards, then refreshes or grabs the canvas, and reads the result from the composite
 * or the framebuffer. The rendering tests compare a partial or follow-up paint with one made whole
 * by whole_repaint, which therefore serves as the reference.
 */
#include "support/canvas_fixture.h"
#include "support/temporary_settings.h"

#include "core/brushes/tile_undo.h"
#include "core/canvas/lru_cache.h"
#include "support/artefacts.h"
#include "support/pixel_compare.h"

#include <QDir>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QSignalSpy>
#include <QWheelEvent>
#include <QtTest>

#include <cmath>

using namespace vq;
using vq::test::CanvasFixture;
using vq::test::painted_pixels;

namespace {

bool near(QPointF a, QPointF b, double tolerance = 1e-6)
{
    // The two axes are checked apart and strictly, so a distance equal to the tolerance on either
    // axis already fails. The default of 1e-6 leaves room for rounding in the transforms and no
    // more.
    return std::abs(a.x() - b.x()) < tolerance && std::abs(a.y() - b.y()) < tolerance;
}

// The canvas painted whole afresh: a change of view and back makes both paints whole ones.
QImage whole_repaint(RasterCanvas &canvas)
{
    const double zoom = canvas.zoom();
    canvas.set_zoom(zoom * 2.0);
    // This grab makes the doubled view really get painted, so that going back to the old zoom is a
    // change again. Its image is dropped.
    canvas.grabFramebuffer();
    // The zoom read at the start is put back, so the returned image has the same view as one
    // grabbed before the call and can be compared pixel by pixel, and the test goes on with the
    // view it had.
    canvas.set_zoom(zoom);
    return canvas.grabFramebuffer();
}

void wheel(RasterCanvas &canvas, QPoint angle)
{
    const QPointF centre(canvas.width() / 2.0, canvas.height() / 2.0);
    // The empty braces are the pixel delta, so the angle delta alone carries the movement. It
    // counts eighths of a degree, which makes 120 one notch of an ordinary wheel.
    QWheelEvent event(centre, canvas.mapToGlobal(centre), {}, angle, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // sendEvent delivers at once, without the event queue, so callers can read the new zoom as
    // soon as this returns.
    QApplication::sendEvent(&canvas, &event);
}

} // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data fills the table for the
// slot of the same name without the ending, which then runs once for each row; the names and types
// in QFETCH have to match the columns added there.
class TestRasterCanvas : public QObject
{
    Q_OBJECT

    // For the whole run: the OpenGL driver keeps the cache folder it found at the start.
    std::unique_ptr<vq::test::TemporarySettings> settings;

private slots:
    // Runs before the first test, so the settings are in place before any fixture creates a canvas
    // and with it an OpenGL context.
    void initTestCase() { settings = std::make_unique<vq::test::TemporarySettings>(); }
    void cleanupTestCase() { settings.reset(); }

    // --- view ----------------------------------------------------------------------------------

    void coordinate_maps_round_trip_data()
    {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<double>("rotation");
        QTest::addColumn<bool>("flip");
        QTest::addColumn<QPointF>("pan");
        QTest::newRow("fit") << 1.0 << 0.0 << false << QPointF();
        QTest::newRow("zoomed in, panned") << 7.5 << 0.0 << false << QPointF(40, -25);
        QTest::newRow("rotated") << 1.0 << 33.0 << false << QPointF();
        QTest::newRow("flipped") << 0.4 << 0.0 << true << QPointF(-12, 8);
        // Zoom, rotation, mirroring and pan together catch a wrong order of the steps in the
        // transform, which rows that change one of them can miss.
        QTest::newRow("all at once") << 16.0 << 271.5 << true << QPointF(300, 100);
    }
    void coordinate_maps_round_trip()
    {
        QFETCH(double, zoom);
        QFETCH(double, rotation);
        QFETCH(bool, flip);
        QFETCH(QPointF, pan);
        CanvasFixture f;
        f.canvas->set_zoom(zoom);
        f.canvas->set_view_rotation(rotation);
        f.canvas->set_view_flip_x(flip);
        f.canvas->set_pan(pan);
        // Read after the four setters, since the transform depends on them all.
        const QTransform view = f.canvas->canvas_transform();
        for (const QPointF point : {QPointF(0, 0), QPointF(12.5, 170), QPointF(319, 3)}) {
            // The point goes to the widget through canvas_transform and comes back through
            // to_canvas, so the two must be exact inverses of each other. The points are a corner,
            // a fractional position and one near the opposite edge.
            const QPointF shown = view.map(point);
            QVERIFY(near(f.canvas->to_canvas(shown.x(), shown.y()), point));
        }
        // The raster centre sits at the widget centre plus the pan, whatever the view.
        const QPointF centre(f.canvas->width() * 0.5 + pan.x(), f.canvas->height() * 0.5 + pan.y());
        // (160, 90) is half of the 320 x 180 raster. Rotation, mirroring and zoom turn about this
        // point, so the pan alone can move it.
        QVERIFY(near(f.canvas->to_canvas(centre.x(), centre.y()), QPointF(160, 90)));
    }

    void the_view_fits_with_a_margin_and_mirrors_about_the_centre()
    {
        CanvasFixture f;
        // 640 x 360 widget, 320 x 180 raster: min(604 / 320, 324 / 180) = 1.8.
        QCOMPARE(f.canvas->view_scale(), 1.8);
        // Unclamped this would give 1.8 * 0.0001 = 0.00018; the scale stops at 0.02 instead, which
        // keeps the transform invertible.
        f.canvas->set_zoom(0.0001);
        QCOMPARE(f.canvas->view_scale(), 0.02);
        f.canvas->set_zoom(1.0);
        f.canvas->set_view_flip_x(true);
        // x = 60 lies left of the raster centre at 160. Mirrored it lands at 320 + (160 - 60) *
        // 1.8 = 500, right of the widget centre at 320.
        const QPointF left = f.canvas->canvas_transform().map(QPointF(60, 90));
        QVERIFY(left.x() > f.canvas->width() / 2.0);
        // Mirroring swaps the left and right edges: the area runs from 320 + (160 - 20) * 1.8 - 4
        // = 568 to 320 + (160 - 10) * 1.8 + 4 = 594. The rectangle has to come out with its edges
        // in order and 26 wide, as in the unmirrored view.
        const QRect dirty = f.canvas->dirty_to_screen(QRectF(10, 10, 10, 10));
        f.canvas->set_view_flip_x(false);
        // x: 320 + (10 - 160) * 1.8 - 4 = 46 to 320 + (20 - 160) * 1.8 + 4 = 72; y likewise.
        QCOMPARE(f.canvas->dirty_to_screen(QRectF(10, 10, 10, 10)), QRect(46, 32, 26, 26));
        QCOMPARE(dirty.width(), f.canvas->dirty_to_screen(QRectF(10, 10, 10, 10)).width());
    }

    void wheel_steps_zoom_within_the_limits_data()
    {
        QTest::addColumn<double>("start");
        QTest::addColumn<QPoint>("angle");
        QTest::addColumn<double>("expected");
        // A step up multiplies the zoom by 1.12 and a step down divides by it, 1 / 1.12 =
        // 0.892857..., so one of each returns to the start.
        QTest::newRow("up") << 1.0 << QPoint(0, 120) << 1.12;
        // 960 is eight notches in one event. The sign of the delta decides the direction and its
        // size is ignored, otherwise this would give 1.12 to the eighth power.
        QTest::newRow("a large delta is one step") << 1.0 << QPoint(0, 960) << 1.12;
        QTest::newRow("down") << 1.0 << QPoint(0, -120) << 0.8928571428571428;
        // The vertical delta is 0 here, and whatever is not above zero counts as a step down.
        QTest::newRow("horizontal only zooms out") << 1.0 << QPoint(120, 0) << 0.8928571428571428;
        // Without the limits these two rows would reach 16 * 1.12 = 17.92 and 0.1 / 1.12 = 0.0893.
        QTest::newRow("at the top") << 16.0 << QPoint(0, 120) << 16.0;
        QTest::newRow("at the bottom") << 0.1 << QPoint(0, -120) << 0.1;
    }
    void wheel_steps_zoom_within_the_limits()
    {
        QFETCH(double, start);
        QFETCH(QPoint, angle);
        QFETCH(double, expected);
        CanvasFixture f;
        f.canvas->set_zoom(start);
        wheel(*f.canvas, angle);
        QVERIFY(std::abs(f.canvas->zoom() - expected) < 1e-12);
        // The wheel turns over the widget centre, about which the view scales, so the pan has to
        // stay at zero.
        QCOMPARE(f.canvas->pan(), QPointF());
    }

    void drags_pan_zoom_and_rotate_the_view()
    {
        CanvasFixture f;
        const QPointF start(300, 200);
        // mouse_at takes widget positions, not raster ones, so the drag of (30, -10) is in screen
        // pixels and goes into the pan one to one, whatever the view scale.
        f.mouse_at(QEvent::MouseButtonPress, start, Qt::MiddleButton);
        f.mouse_at(QEvent::MouseMove, start + QPointF(30, -10), Qt::NoButton);
        f.mouse_at(QEvent::MouseButtonRelease, start + QPointF(30, -10), Qt::MiddleButton);
        QCOMPARE(f.canvas->pan(), QPointF(30, -10));

        // Zoom follows the vertical travel exponentially, 0.008 per pixel: 100 pixels up from zoom
        // 1.0 gives exp(0.8), about 2.23. Equal travel thus scales by an equal factor at any zoom.
        f.mouse_at(QEvent::MouseButtonPress, start, Qt::RightButton);
        f.mouse_at(QEvent::MouseMove, start + QPointF(0, -100), Qt::NoButton);
        // The release is sent from the starting point and still leaves the zoom as it was: the
        // moves change the view and the release just ends the drag.
        f.mouse_at(QEvent::MouseButtonRelease, start, Qt::RightButton);
        QVERIFY(std::abs(f.canvas->zoom() - std::exp(0.8)) < 1e-9);

        // Dragging left by 20 from 5 degrees wraps into [0, 360).
        f.canvas->set_view_rotation(5.0);
        // Shift at the press turns the right-button drag into a rotation of 0.35 degrees per
        // pixel: 5 - 20 * 0.35 = -2, which is kept as 358.
        f.mouse_at(QEvent::MouseButtonPress, start, Qt::RightButton, Qt::ShiftModifier);
        f.mouse_at(QEvent::MouseMove, start + QPointF(-20, 0), Qt::NoButton);
        f.mouse_at(QEvent::MouseButtonRelease, start, Qt::RightButton);
        QVERIFY(std::abs(f.canvas->view_rotation() - 358.0) < 1e-9);
        QCOMPARE(f.canvas->navigation_mode(), RasterCanvas::Navigation::none);
        // None of the three drags may have reached the brush.
        QCOMPARE(painted_pixels(f.drawing(1)), 0);
    }

    void alt_click_picks_and_alt_drag_rotates_data()
    {
        QTest::addColumn<double>("travel");
        QTest::addColumn<bool>("picks");
        QTest::newRow("still") << 0.0 << true;
        // The threshold lies between these two rows: 3.5 pixels still count as a click, 10 pixels
        // as a drag.
        QTest::newRow("below the threshold") << 3.5 << true;
        QTest::newRow("past the threshold") << 10.0 << false;
    }
    void alt_click_picks_and_alt_drag_rotates()
    {
        QFETCH(double, travel);
        QFETCH(bool, picks);
        CanvasFixture f;
        // The whole drawing has one known colour that differs from the starting brush colour, so a
        // changed brush colour proves the pick.
        f.drawing(1).fill(QColor(10, 200, 30));
        f.project->mark_dirty(1, f.project->active_layer_id);
        QSignalSpy status(f.canvas.get(), &RasterCanvas::status_changed);
        // The raster point is mapped to the widget first, so that travel is measured in screen
        // pixels, the unit the threshold works in.
        const QPointF start = f.canvas->canvas_transform().map(QPointF(100, 50));
        f.mouse_at(QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::AltModifier);
        f.mouse_at(QEvent::MouseMove, start + QPointF(travel, 0), Qt::NoButton);
        f.mouse_at(QEvent::MouseButtonRelease, start + QPointF(travel, 0));
        // Picking and rotating exclude each other: a drag past the threshold must leave the colour
        // alone and report no pick.
        QCOMPARE(f.canvas->color() == QColor(10, 200, 30), picks);
        QCOMPARE(status.contains({QStringLiteral("Color picked")}), picks);
        // Only the step past the threshold turns the view, not the travel before it.
        QCOMPARE(f.canvas->view_rotation(), picks ? 0.0 : 10.0 * 0.35);
        QCOMPARE(painted_pixels(f.drawing(1)), 320 * 180);
    }

    void releasing_space_ends_a_pan_while_the_button_is_held()
    {
        CanvasFixture f;
        // The state the canvas is in while space is held: a plain press then pans instead of
        // drawing.
        f.canvas->set_temporary_pan(true);
        const QPointF start(300, 200);
        f.mouse_at(QEvent::MouseButtonPress, start);
        QCOMPARE(f.canvas->navigation_mode(), RasterCanvas::Navigation::pan);
        // Space goes up before the button does. The pan has to end here, so the 40 pixels moved
        // afterwards must not be added to it.
        f.canvas->set_temporary_pan(false);
        QCOMPARE(f.canvas->navigation_mode(), RasterCanvas::Navigation::none);
        f.mouse_at(QEvent::MouseMove, start + QPointF(40, 0), Qt::NoButton);
        QCOMPARE(f.canvas->pan(), QPointF());
        // The late release must not be taken for the end of a stroke either, which the empty
        // drawing shows.
        f.mouse_at(QEvent::MouseButtonRelease, start + QPointF(40, 0));
        QCOMPARE(painted_pixels(f.drawing(1)), 0);
    }

    // --- freehand drawing ----------------------------------------------------------------------

    void a_stroke_paints_the_current_key_with_one_undo_record()
    {
        CanvasFixture f;
        QVERIFY(f.exposed());
        f.canvas->set_color(QColor(200, 20, 20));
        f.canvas->set_brush_size(6);
        QSignalSpy undo(f.canvas.get(), &RasterCanvas::undo_command);
        QSignalSpy changed(f.canvas.get(), &RasterCanvas::content_changed);
        QSignalSpy status(f.canvas.get(), &RasterCanvas::status_changed);
        // A deep copy taken before the stroke, so that painting into the drawing cannot reach the
        // image it is compared with.
        const QImage before = f.drawing(1).copy();
        f.stroke({QPointF(40, 40), QPointF(80, 50), QPointF(140, 60), QPointF(200, 90)});
        // Four points make one stroke, and one stroke makes one undo record and one
        // content_changed carrying frame 1, however many moves it had.
        QCOMPARE(undo.count(), 1);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.front().front().toInt(), 1);
        QCOMPARE(status.last().front().toString(), QStringLiteral("Stroke committed"));
        QVERIFY(painted_pixels(f.drawing(1)) > 200);
        // (140, 60) is one of the points the stroke passes through, so the line must be nearly
        // opaque there.
        QVERIFY(qAlpha(f.drawing(1).pixel(140, 60)) > 200);

        // The record puts back exactly what was there, and then the stroke again.
        const auto record = undo.front().front().value<UndoRecord>();
        QCOMPARE(record.frame, 1);
        QCOMPARE(record.layer, f.project->active_layer_id);
        // Has to be copied before the tiles are restored, because restore_tiles writes into the
        // same drawing.
        const QImage after = f.drawing(1).copy();
        restore_tiles(f.drawing(1), record.before);
        QCOMPARE(f.drawing(1), before);
        restore_tiles(f.drawing(1), record.after);
        QCOMPARE(f.drawing(1), after);
    }

    void a_pen_stroke_paints_with_pressure_and_mouse_echoes_are_ignored()
    {
        CanvasFixture f;
        QSignalSpy undo(f.canvas.get(), &RasterCanvas::undo_command);
        f.canvas->set_brush_size(20);
        // The pressure stays at 0.2 through the moves; the width check further down depends on it.
        f.pen(QEvent::TabletPress, QPointF(50, 90), 0.2);
        // The system's mouse copy of the same contact, elsewhere: it must not paint.
        f.clock_seconds += 0.05;
        // The press comes 0.05 seconds after the pen press on the fixture's clock, soon enough to
        // count as an echo. It is placed far from the pen line, so any paint it made would show at
        // (250, 150).
        f.mouse(QEvent::MouseButtonPress, QPointF(250, 150));
        f.pen(QEvent::TabletMove, QPointF(150, 90), 0.2);
        f.pen(QEvent::TabletRelease, QPointF(150, 90), 0.0);
        f.mouse(QEvent::MouseButtonRelease, QPointF(250, 150));
        // One record: the mouse press and release neither open a stroke of their own nor cut the
        // pen's stroke in two.
        QCOMPARE(undo.count(), 1);
        QCOMPARE(qAlpha(f.drawing(1).pixel(250, 150)), 0);
        QVERIFY(qAlpha(f.drawing(1).pixel(100, 90)) > 0);
        // Light pressure draws a narrow line: 20 * (0.08 .. 0.3) of the Pencil Rough preset.
        QCOMPARE(qAlpha(f.drawing(1).pixel(100, 90 + 8)), 0);

        // A mouse press well after the pen is the user's own.
        f.clock_seconds += 0.1;
        // 0.1 seconds after the pen was released the same mouse press is accepted, so the echo
        // window has ended by then.
        f.stroke({QPointF(250, 150), QPointF(260, 160)});
        QCOMPARE(undo.count(), 2);
        QVERIFY(qAlpha(f.drawing(1).pixel(250, 150)) > 0);
    }

    void a_stroke_on_a_held_frame_makes_a_blank_key_and_shows_the_skin()
    {
        CanvasFixture f;
        const QString layer = f.project->active_layer_id;
        // Key 1 is filled with opaque blue and frame 3 has no key, so frame 3 shows this drawing
        // until it gets a key of its own.
        f.drawing(1).fill(QColor(0, 0, 255));
        f.project->mark_dirty(1, layer);
        f.project->current_frame = 3;
        // Turned off by hand, so the check after the stroke shows that making the key switched the
        // onion skin on.
        f.canvas->set_onion_enabled(false);
        f.canvas->refresh_frame();
        // Proves that the held drawing is in the composite before the stroke, without which its
        // absence at the end would mean nothing.
        QCOMPARE(qAlpha(f.canvas->composite().pixel(10, 10)), 255);

        f.stroke({QPointF(100, 100), QPointF(120, 100)});
        QVERIFY(f.project->exact(layer, 3));
        QVERIFY(f.canvas->onion_enabled());
        // The new key starts blank and is no copy of the held drawing, which would be opaque blue
        // at this point.
        QCOMPARE(qAlpha(f.drawing(3).pixel(10, 10)), 0);
        QVERIFY(qAlpha(f.drawing(3).pixel(110, 100)) > 0);
        // The stroke went to the new key: where it passes, key 1 still has its blue.
        QCOMPARE(f.drawing(1).pixel(110, 100), QColor(0, 0, 255).rgba());
        // The held drawing left the view of frame 3.
        QTRY_VERIFY(!f.canvas->refresh_pending());
        QCOMPARE(qAlpha(f.canvas->composite().pixel(10, 10)), 0);
    }

    void a_locked_layer_refuses_the_stroke()
    {
        CanvasFixture f;
        f.project->active_layer().locked = true;
        // Frame 2 has no key, so the test can also see that a refused stroke does not leave an
        // empty key behind.
        f.project->current_frame = 2;
        QSignalSpy status(f.canvas.get(), &RasterCanvas::status_changed);
        QSignalSpy undo(f.canvas.get(), &RasterCanvas::undo_command);
        f.stroke({QPointF(100, 100), QPointF(120, 100)});
        QCOMPARE(status.front().front().toString(), QStringLiteral("Active layer is locked"));
        QCOMPARE(undo.count(), 0);
        QVERIFY(!f.project->exact(f.project->active_layer_id, 2));
    }

    void a_press_outside_the_raster_never_starts_a_stroke()
    {
        CanvasFixture f;
        QSignalSpy undo(f.canvas.get(), &RasterCanvas::undo_command);
        // The press falls at x = -5 and the later points lie well inside. The press alone decides
        // whether there is a stroke; moving onto the raster with the button held does not start
        // one.
        f.stroke({QPointF(-5, 50), QPointF(50, 50), QPointF(100, 50)});
        QCOMPARE(undo.count(), 0);
        QCOMPARE(painted_pixels(f.drawing(1)), 0);
    }

    void ctrl_click_and_the_eyedropper_pick_visible_colours_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<bool>("transparent_background");
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<QColor>("expected");
        const QColor drawn(240, 120, 0);
        // The brush colour a fresh canvas has, expected where nothing is picked.
        const QColor unchanged(QStringLiteral("#202020"));
        QTest::newRow("ctrl in draw") << "draw" << Qt::KeyboardModifiers(Qt::ControlModifier)
                                      << false << QPointF(20, 20) << drawn;
        QTest::newRow("eyedropper")
            << "eyedropper" << Qt::KeyboardModifiers() << false << QPointF(20, 20) << drawn;
        QTest::newRow("over white background") << "eyedropper" << Qt::KeyboardModifiers() << false
                                               << QPointF(200, 20) << QColor(Qt::white);
        // With a transparent background there is no colour at an empty point, so the brush keeps
        // the one it had instead of taking on the checkerboard or transparent black.
        QTest::newRow("over transparency")
            << "eyedropper" << Qt::KeyboardModifiers() << true << QPointF(200, 20) << unchanged;
        QTest::newRow("ctrl in move pans") << "move" << Qt::KeyboardModifiers(Qt::ControlModifier)
                                           << false << QPointF(20, 20) << unchanged;
    }
    void ctrl_click_and_the_eyedropper_pick_visible_colours()
    {
        QFETCH(QString, mode);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(bool, transparent_background);
        QFETCH(QPointF, point);
        QFETCH(QColor, expected);
        CanvasFixture f;
        f.project->transparent_background = transparent_background;
        // The temporary painter ends with this statement, so painting is finished before
        // mark_dirty. The square covers (20, 20) and leaves (200, 20) empty, the two points used
        // by the rows.
        QPainter(&f.drawing(1)).fillRect(0, 0, 100, 100, QColor(240, 120, 0));
        f.project->mark_dirty(1, f.project->active_layer_id);
        f.canvas->set_tool_mode(mode);
        // mouse takes raster positions, unlike mouse_at, so the points need no mapping.
        f.mouse(QEvent::MouseButtonPress, point, Qt::LeftButton, modifiers);
        f.mouse(QEvent::MouseButtonRelease, point, Qt::LeftButton, modifiers);
        QCOMPARE(f.canvas->color(), expected);
    }

    void tool_modes_report_themselves_and_keep_or_drop_the_selection()
    {
        CanvasFixture f;
        QSignalSpy status(f.canvas.get(), &RasterCanvas::status_changed);
        QSignalSpy selection(f.canvas.get(), &RasterCanvas::selection_changed);
        f.canvas->set_tool_mode(QStringLiteral("select_rect"));
        // An unknown mode is refused: the old one stays and no status is sent, as the list of
        // texts at the end confirms.
        f.canvas->set_tool_mode(QStringLiteral("nonsense"));
        QCOMPARE(f.canvas->tool_mode(), QStringLiteral("select_rect"));
        f.canvas->set_tool_mode(QStringLiteral("select_lasso"));
        f.canvas->select_all();
        // The transform tool works on the selection and so keeps it; going to draw drops it and
        // announces that with false.
        f.canvas->set_tool_mode(QStringLiteral("transform"));
        QVERIFY(!f.canvas->selection_path().isEmpty());
        f.canvas->set_tool_mode(QStringLiteral("draw"));
        QVERIFY(f.canvas->selection_path().isEmpty());
        QCOMPARE(selection.last().front().toBool(), false);
        f.canvas->set_preset(QStringLiteral("Ink Brush"));
        // An unknown brush is ignored in the same way as an unknown mode.
        f.canvas->set_preset(QStringLiteral("No Such Brush"));
        QStringList texts;
        for (const QList<QVariant> &each : status)
            texts << each.front().toString();
        // The order counts. Draw stands twice although the mode is set to it by hand once, and
        // neither of the unknown names has added a text.
        QCOMPARE(texts, (QStringList{"Select Rect", "Select Lasso", "Transform", "Draw", "Draw",
                                     "Ink Brush"}));
        QCOMPARE(f.canvas->brush_preset(), QStringLiteral("Ink Brush"));
    }

    // --- rendering -----------------------------------------------------------------------------

    void refreshes_within_8_ms_flush_once_over_their_union()
    {
        CanvasFixture f;
        const QString layer = f.project->active_layer_id;
        QImage &drawing = f.drawing(1);
        // Copied now, so it can be shown below that the composite does not change until the flush.
        const QImage shown_before = f.canvas->composite().copy();
        QRectF expected;
        for (int i = 0; i < 20; ++i) {
            const QRect spot(10 + i * 14, 20 + i * 7, 4, 4);
            QPainter(&drawing).fillRect(spot, Qt::black);
            f.project->mark_dirty(1, layer);
            // The loop does not return to the event loop, so no timer can fire between two calls
            // and the 20 requests pile up. The spots run from (10, 20) to (276, 153), which makes
            // a union of 270 x 137 from (10, 20).
            f.canvas->refresh_region(spot);
            expected = expected.united(spot);
        }
        QVERIFY(f.canvas->refresh_pending());
        QCOMPARE(f.canvas->pending_dirty(), expected);
        QCOMPARE(f.canvas->composite(), shown_before);
        // Waiting here runs the event loop, which lets the timer fire and the flush happen.
        QTRY_VERIFY(!f.canvas->refresh_pending());
        QCOMPARE(f.canvas->pending_dirty(), QRectF());
        // The patched composite must equal one the project builds from scratch, so no spot may be
        // lost or blended twice.
        QCOMPARE(f.canvas->composite(), f.project->composite(1));

        // Nothing inside the raster: no timer at all.
        f.canvas->refresh_region(QRectF(-50, -50, 20, 20));
        QVERIFY(!f.canvas->refresh_pending());
    }

    void a_filtered_active_layer_recomposites_the_whole_frame()
    {
        CanvasFixture f;
        Layer &layer = f.project->active_layer();
        // The square covers x = 100 to 119, so the pixel read at x = 98 further down can get
        // colour from the blur alone.
        QPainter(&f.drawing(1)).fillRect(100, 60, 20, 20, Qt::black);
        f.project->mark_dirty(1, layer.id);
        layer.filter_name = QStringLiteral("Blur");
        layer.filter_strength = 1.0;
        f.project->touch_layer(layer.id);
        // Only a corner is said to have changed, yet the blurred square shows as it now is.
        f.canvas->refresh_region(QRectF(0, 0, 4, 4));
        // Flushes directly instead of waiting for the timer, which keeps the test independent of
        // timing.
        f.canvas->_flush_refresh_region();
        QCOMPARE(f.canvas->composite(), f.project->composite(1));
        QVERIFY(qAlpha(f.canvas->composite().pixel(98, 70)) > 0);
    }

    void caches_keep_their_bounds_and_drop_one_frame_on_request()
    {
        // Room for three: inserting 1 to 4 pushes out 1 and leaves 2, 3 and 4, oldest first.
        LruCache<int, int> cache(3);
        for (int i = 1; i <= 4; ++i)
            cache.insert(i, i * 10);
        QCOMPARE(cache.size(), std::size_t(3));
        QVERIFY(!cache.contains(1));
        QVERIFY(cache.find(2)); // now the most recent
        // Finding 2 moved it to the front, which makes 3 the oldest, so 3 is what has to go for 5.
        // Without that the cache would drop by age of insertion.
        cache.insert(5, 50);
        QVERIFY(cache.contains(2));
        QVERIFY(!cache.contains(3));

        CanvasFixture f;
        QVERIFY(f.exposed());
        const QString layer = f.project->active_layer_id;
        for (int frame = 1; frame <= 14; ++frame) {
            // Each frame gets a key of its own with the block in another place. Frames that hold
            // one drawing share a proxy, and the counts below need one per frame.
            QPainter(&f.project->edit_image(frame, layer)).fillRect(frame, 0, 10, 10, Qt::black);
            f.project->mark_dirty(frame, layer);
        }
        // Low-memory mode keeps five proxies. They are built on workers, so each is waited for
        // before the next is asked for, to know the order they arrive in.
        f.project->low_memory_mode = true;
        for (int frame = 1; frame <= 6; ++frame) {
            f.canvas->prewarm_proxy({frame});
            QTRY_VERIFY(f.canvas->has_proxy(frame));
        }
        QCOMPARE(f.canvas->proxy_count(), std::size_t(5));
        // The sixth proxy pushed out the oldest one, that of frame 1.
        QVERIFY(!f.canvas->has_proxy(1));

        f.canvas->set_onion_config(4, 4, 0.5, 0.5, QStringLiteral("Red"), QStringLiteral("Green"));
        // With four skins on either side, these frames ask for red skins of 1 to 8 and green ones
        // of 6 to 13. That is 16 in all, more than the cache may keep, so it stops at 12.
        for (const int frame : {5, 6, 7, 8, 9}) {
            f.project->current_frame = frame;
            f.canvas->refresh_frame();
            f.canvas->grabFramebuffer();
        }
        QCOMPARE(f.canvas->onion_count(), std::size_t(12));
        // Skins are stored by frame and tint. From frame 9 the new tint needs 5 to 8 again in
        // magenta, beside the red or green ones still held.
        f.canvas->set_onion_config(4, 4, 0.5, 0.5, QStringLiteral("Magenta"),
                                   QStringLiteral("Green"));
        f.canvas->grabFramebuffer();
        QVERIFY(f.canvas->has_onion(6, QStringLiteral("#C94BA8")));
        // Either older tint will do; what matters is that frame 6 is stored in more than one
        // colour before it is invalidated.
        QVERIFY(f.canvas->has_onion(6, QStringLiteral("#D94B50")) ||
                f.canvas->has_onion(6, QStringLiteral("#3E9B72")));
        // Dropping a frame has to take out its skins in all tints and its proxy, since any one
        // left over would show the old drawing. Frame 7 must survive.
        f.canvas->invalidate(6);
        QVERIFY(!f.canvas->has_onion(6, QStringLiteral("#C94BA8")));
        QVERIFY(!f.canvas->has_onion(6, QStringLiteral("#D94B50")));
        QVERIFY(!f.canvas->has_proxy(6));
        QVERIFY(f.canvas->has_onion(7, QStringLiteral("#C94BA8")));
        // Without a frame number both caches are emptied.
        f.canvas->invalidate();
        QCOMPARE(f.canvas->onion_count() + f.canvas->proxy_count(), std::size_t(0));
    }

    void onion_configuration_is_clamped_and_tinted_data()
    {
        // The order is previous count, next count, previous opacity, next opacity. Counts are held
        // to 0 to 4 and opacities to 0 to 1, so 9, -3, 1.5 and -0.2 become 4, 0, 1.0 and 0.0.
        QTest::addColumn<QList<double>>("numbers");
        QTest::addColumn<QString>("pre_tint");
        QTest::addColumn<QString>("post_tint");
        QTest::addColumn<QList<double>>("stored");
        QTest::addColumn<QString>("pre_colour");
        QTest::addColumn<QString>("post_colour");
        QTest::newRow("beyond every limit")
            << QList<double>{9, -3, 1.5, -0.2} << "Magenta previous frames"
            << "Blue next frames" << QList<double>{4, 0, 1.0, 0.0} << "#C94BA8"
            << "#4A8FE7";
        // A fractional count is cut off, not rounded: 2.9 gives 2. The tint names work in lower
        // case too.
        QTest::newRow("other letters") << QList<double>{2.9, 1, 0.3, 0.4} << "red"
                                       << "green" << QList<double>{2, 1, 0.3, 0.4} << "#D94B50"
                                       << "#3E9B72";
        // 1e300 does not fit an int, and converting it would be undefined behaviour, so the count
        // has to be limited while it is still a double. The tints show that a single letter is
        // enough, in either case.
        QTest::newRow("huge counts") << QList<double>{1e300, -1e300, 0.5, 0.5} << "M"
                                     << "b" << QList<double>{4, 0, 0.5, 0.5} << "#C94BA8"
                                     << "#4A8FE7";
    }
    void onion_configuration_is_clamped_and_tinted()
    {
        QFETCH(QList<double>, numbers);
        QFETCH(QString, pre_tint);
        QFETCH(QString, post_tint);
        QFETCH(QList<double>, stored);
        QFETCH(QString, pre_colour);
        QFETCH(QString, post_colour);
        CanvasFixture f;
        f.canvas->set_onion_config(numbers[0], numbers[1], numbers[2], numbers[3], pre_tint,
                                   post_tint);
        QCOMPARE((QList<double>{double(f.canvas->onion_pre()), double(f.canvas->onion_post()),
                                f.canvas->onion_pre_opacity(), f.canvas->onion_post_opacity()}),
                 stored);
        QCOMPARE(f.canvas->onion_pre_tint(), pre_colour);
        QCOMPARE(f.canvas->onion_post_tint(), post_colour);
    }

    void a_screenshot_shows_the_stroke_the_tinted_skin_and_the_border()
    {
        CanvasFixture f;
        QVERIFY(f.exposed());
        const QString layer = f.project->active_layer_id;
        // The previous key: a black block on the left.
        QPainter(&f.drawing(1)).fillRect(20, 20, 60, 60, Qt::black);
        f.project->mark_dirty(1, layer);
        // Frame 2 has no key yet. The stroke below makes a blank one, so the block from key 1
        // appears as a skin and not as part of the drawing.
        f.project->current_frame = 2;
        f.canvas->set_onion_config(1, 0, 1.0, 0.0, QStringLiteral("Red"), QStringLiteral("Green"));
        f.canvas->set_color(QColor(0, 0, 255));
        f.canvas->set_brush_size(12);
        f.canvas->set_preset(QStringLiteral("Ink Brush"));
        f.stroke({QPointF(160, 120), QPointF(200, 120), QPointF(280, 120)});
        // The framebuffer is grabbed once the pending refresh is through, so the stroke is in the
        // composite by then.
        QTRY_VERIFY(!f.canvas->refresh_pending());

        const QImage shot = f.canvas->grabFramebuffer();
        QVERIFY(
            shot.save(test::artefact_path(QStringLiteral("canvas_stroke_with_onion_skin.png"))));
        // (220, 120) lies between two points of the stroke, so the line must be filled in there
        // and not just dabbed at the points.
        const QColor stroke = shot.pixelColor(f.screen(QPointF(220, 120)));
        QVERIFY2(stroke.blue() > 200 && stroke.red() < 40, qPrintable(stroke.name()));
        // The skin of the previous key is red (#D94B50) over the white background, at full
        // opacity here.
        const QColor skin = shot.pixelColor(f.screen(QPointF(50, 50)));
        QVERIFY2(std::abs(skin.red() - 0xD9) < 8 && std::abs(skin.green() - 0x4B) < 8,
                 qPrintable(skin.name()));
        // Away from both the block and the stroke, where nothing but the background may show.
        const QColor paper = shot.pixelColor(f.screen(QPointF(120, 40)));
        QCOMPARE(paper, QColor(Qt::white));
        // The border runs just outside the raster, over the dark surround.
        const QPoint corner = f.screen(QPointF(0, 0));
        QCOMPARE(shot.pixelColor(corner - QPoint(6, 6)), QColor(QStringLiteral("#202225")));
        bool border = false;
        // The border may fall on any of four columns around the raster's left edge, as the scaled
        // edge is rounded to whole pixels.
        for (int dx = -2; dx <= 1; ++dx)
            border |= shot.pixelColor(corner + QPoint(dx, 40)) == QColor(QStringLiteral("#656A70"));
        QVERIFY(border);
    }

    void the_texture_shows_what_a_partial_refresh_patched()
    {
        CanvasFixture f;
        QVERIFY(f.exposed());
        // A paint before the change fills the texture with the empty drawing, so the green seen
        // later must have come through the patch.
        f.canvas->grabFramebuffer();
        QPainter(&f.drawing(1)).fillRect(100, 50, 30, 30, QColor(0, 160, 0));
        f.project->mark_dirty(1, f.project->active_layer_id);
        f.canvas->refresh_region(QRectF(100, 50, 30, 30));
        f.canvas->_flush_refresh_region();
        QCOMPARE(f.canvas->grabFramebuffer().pixelColor(f.screen(QPointF(115, 65))),
                 QColor(0, 160, 0));
        // The texture follows the view: zoomed, turned and mirrored.
        f.canvas->set_zoom(2.0);
        f.canvas->set_view_rotation(30.0);
        f.canvas->set_view_flip_x(true);
        const QImage shot = f.canvas->grabFramebuffer();
        shot.save(test::artefact_path(QStringLiteral("canvas_turned_view.png")));
        QCOMPARE(shot.pixelColor(f.screen(QPointF(115, 65))), QColor(0, 160, 0));
        // Five raster pixels left of the patch and five above it. A texture turned or mirrored
        // otherwise than the transform would put green on one of these points or white on the
        // patch.
        QCOMPARE(shot.pixelColor(f.screen(QPointF(95, 65))), QColor(Qt::white));
        QCOMPARE(shot.pixelColor(f.screen(QPointF(115, 45))), QColor(Qt::white));
    }

    void a_paint_after_a_patch_redraws_only_that_part_as_a_whole_paint_would_data()
    {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<double>("rotation");
        QTest::addColumn<bool>("flip");
        QTest::addColumn<QPointF>("pan");
        QTest::addColumn<bool>("transparent");
        QTest::addColumn<bool>("onion");
        QTest::addColumn<int>("samples");
        QTest::newRow("fit") << 1.0 << 0.0 << false << QPointF() << false << false << 0;
        // One texel spans more screen pixels than the repaint's margin.
        QTest::newRow("zoomed in far")
            << 6.0 << 0.0 << false << QPointF(-500, -290) << false << false << 0;
        QTest::newRow("turned") << 1.3 << 33.0 << false << QPointF(20, -10) << false << false << 0;
        QTest::newRow("turned and mirrored over the checkerboard")
            << 0.8 << 250.0 << true << QPointF() << true << false << 0;
        QTest::newRow("over an onion skin")
            << 1.0 << 12.0 << false << QPointF() << false << true << 0;
        // The program's own surface: four samples a pixel.
        QTest::newRow("turned, multisampled")
            << 1.3 << 33.0 << false << QPointF(20, -10) << false << true << 4;
    }
    void a_paint_after_a_patch_redraws_only_that_part_as_a_whole_paint_would()
    {
        QFETCH(double, zoom);
        QFETCH(double, rotation);
        QFETCH(bool, flip);
        QFETCH(QPointF, pan);
        QFETCH(bool, transparent);
        QFETCH(bool, onion);
        QFETCH(int, samples);
        const QSurfaceFormat usual = QSurfaceFormat::defaultFormat();
        QSurfaceFormat format = usual;
        format.setSamples(samples);
        // The canvas takes its surface format when it is created, so the default has to be changed
        // before the fixture and is put back right after, or later tests would inherit the sample
        // count.
        QSurfaceFormat::setDefaultFormat(format);
        CanvasFixture f;
        QSurfaceFormat::setDefaultFormat(usual);
        QVERIFY(f.exposed());
        // The query needs the canvas's own context and framebuffer bound.
        f.canvas->makeCurrent();
        GLint drawn_samples = 0;
        f.canvas->context()->functions()->glGetIntegerv(GL_SAMPLES, &drawn_samples);
        f.canvas->doneCurrent();
        // A driver may grant another sample count than asked for, and the row would then not test
        // what its name says.
        QCOMPARE(drawn_samples, samples);
        const QString layer = f.project->active_layer_id;
        f.project->transparent_background = transparent;
        if (onion) {
            // Key 1 becomes the skin, and the edits below go to frame 2. Without the onion skin
            // the test stays on frame 1.
            QPainter(&f.project->edit_image(1, layer)).fillRect(150, 60, 100, 100, Qt::black);
            f.project->mark_dirty(1, layer);
            f.project->current_frame = 2;
            f.canvas->set_onion_config(1, 0, 0.6, 0.0, QStringLiteral("Red"),
                                       QStringLiteral("Green"));
        }
        const int frame = f.project->current_frame;
        QPainter(&f.project->edit_image(frame, layer))
            .fillRect(90, 40, 120, 80, QColor(200, 30, 30, 160));
        f.project->mark_dirty(frame, layer);
        f.canvas->refresh_frame();
        f.canvas->set_zoom(zoom);
        f.canvas->set_view_rotation(rotation);
        f.canvas->set_view_flip_x(flip);
        f.canvas->set_pan(pan);
        // Puts the brush outline at a known place in the first picture, so the partial paint has
        // an old outline to clear away.
        f.mouse(QEvent::MouseMove, QPointF(60, 60), Qt::NoButton);
        // The picture that the partial paint builds on; without it the next paint would have
        // nothing to keep.
        f.canvas->grabFramebuffer();

        // Over the edge of the drawing, with the pointer moving onto it.
        const QRectF patch(200, 110, 16, 16);
        // The patch spans (200, 110) to (216, 126) and so straddles the corner of the rectangle at
        // (210, 120). Both colours are translucent, so a part blended over its old pixels instead
        // of a fresh background would come out darker.
        QPainter(&f.project->edit_image(frame, layer)).fillRect(patch, QColor(20, 40, 200, 180));
        f.project->mark_dirty(frame, layer);
        f.canvas->refresh_region(patch);
        f.canvas->_flush_refresh_region();
        f.mouse(QEvent::MouseMove, patch.center(), Qt::NoButton);
        const QImage partial = f.canvas->grabFramebuffer();
        const QRect painted = f.canvas->last_painted_rect();
        // The painted part must be neither empty nor the full widget, or the comparison below
        // would set a whole paint against another.
        QVERIFY2(!painted.isEmpty() && painted != f.canvas->rect(),
                 qPrintable(QStringLiteral("%1 x %2").arg(painted.width()).arg(painted.height())));
        // The changed area is cut to the widget first, as it may reach past the edge where nothing
        // can be painted.
        QVERIFY(painted.contains(f.canvas->dirty_to_screen(patch).intersected(f.canvas->rect())));

        // Called after last_painted_rect has been read, because these paints replace that value.
        const QImage whole = whole_repaint(*f.canvas);
        QCOMPARE(f.canvas->last_painted_rect(), f.canvas->rect());
        if (!test::first_difference(partial, whole).isEmpty()) {
            partial.save(test::artefact_path(QStringLiteral("canvas_partial_paint.png")));
            whole.save(test::artefact_path(QStringLiteral("canvas_whole_paint.png")));
        }
        VQ_COMPARE_IMAGES(partial, whole);
    }

    void a_change_beside_the_composite_shows_as_in_a_whole_paint_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("background colour") << "background";
        QTest::newRow("onion opacity") << "onion";
        QTest::newRow("a selection appears") << "selection";
        QTest::newRow("the fill tool's swatch replaces the brush outline") << "fill tool";
        // The outline shrinks from 40 to 4, so the ring of the larger one has to be cleared from
        // where the new one does not reach.
        QTest::newRow("a smaller brush outline") << "brush size";
        // At 600 wide the fit changes from 1.8 to (600 - 36) / 320 = 1.7625, which moves and
        // scales the whole raster.
        QTest::newRow("a narrower widget") << "resize";
    }
    void a_change_beside_the_composite_shows_as_in_a_whole_paint()
    {
        QFETCH(QString, change);
        CanvasFixture f;
        QVERIFY(f.exposed());
        const QString layer = f.project->active_layer_id;
        QPainter(&f.project->edit_image(1, layer)).fillRect(40, 30, 100, 100, Qt::black);
        f.project->mark_dirty(1, layer);
        f.project->current_frame = 2;
        f.canvas->set_onion_config(1, 0, 0.5, 0.0, QStringLiteral("Red"), QStringLiteral("Green"));
        f.canvas->refresh_frame();
        f.canvas->set_brush_size(40);
        f.canvas->set_view_rotation(20.0);
        f.mouse(QEvent::MouseMove, QPointF(160, 90), Qt::NoButton);
        // The picture before the change, which a canvas that missed the change would go on
        // showing.
        f.canvas->grabFramebuffer();

        // These changes leave the pixels of the drawing as they are, and no refresh is asked for
        // here: the next paint has to notice them itself.
        if (change == QLatin1String("background"))
            f.project->background_color = QStringLiteral("#336699");
        else if (change == QLatin1String("onion"))
            f.canvas->set_onion_config(1, 0, 0.9, 0.0, QStringLiteral("Red"),
                                       QStringLiteral("Green"));
        else if (change == QLatin1String("selection"))
            f.canvas->select_all();
        else if (change == QLatin1String("fill tool"))
            f.canvas->set_tool_mode(QStringLiteral("fill"));
        else if (change == QLatin1String("brush size"))
            f.canvas->set_brush_size(4);
        else if (change == QLatin1String("resize"))
            f.canvas->resize(600, 360);
        const QImage changed = f.canvas->grabFramebuffer();
        VQ_COMPARE_IMAGES(changed, whole_repaint(*f.canvas));
    }

    void playback_shows_the_opaque_proxy_and_ignores_the_pointer()
    {
        CanvasFixture f;
        QVERIFY(f.exposed());
        // The editing view shows a checkerboard for this setting, while playback is expected to
        // fill in the background colour.
        f.project->transparent_background = true;
        f.project->background_color = QStringLiteral("#336699");
        f.canvas->set_playback(true);
        QSignalSpy undo(f.canvas.get(), &RasterCanvas::undo_command);
        // A pen tap that would draw in the editing view must leave no undo record during playback.
        f.pen(QEvent::TabletPress, QPointF(100, 100));
        f.pen(QEvent::TabletRelease, QPointF(100, 100));
        QCOMPARE(undo.count(), 0);
        const QImage shot = f.canvas->grabFramebuffer();
        QCOMPARE(shot.pixelColor(f.screen(QPointF(100, 100))), QColor(0x33, 0x66, 0x99));
        f.canvas->set_playback(false);
        const QImage editing = f.canvas->grabFramebuffer();
        const QColor checker = editing.pixelColor(f.screen(QPointF(6, 6)));
        // Either square colour is accepted, since which of them falls on the point depends on how
        // the board is laid out.
        QVERIFY(checker == QColor(QStringLiteral("#EEEEEE")) ||
                checker == QColor(QStringLiteral("#D7D7D7")));
    }

    void playback_shows_an_edit_of_a_held_drawing_on_every_frame_that_holds_it()
    {
        CanvasFixture f;
        QVERIFY(f.exposed());
        const QString layer = f.project->active_layer_id;
        f.project->frame_end = 4;
        // The one key is on frame 1, so frames 2 to 4 hold this drawing.
        QPainter(&f.project->edit_image(1, layer)).fillRect(0, 0, 320, 180, Qt::red);
        f.project->mark_dirty(1, layer);
        f.canvas->set_playback(true);
        f.canvas->prewarm_proxy({1, 2, 3, 4});
        // Grabbed without waiting for the workers, so the right picture has to appear even if the
        // proxy has not arrived yet.
        for (const int frame : {1, 2, 3}) {
            f.project->current_frame = frame;
            const QImage shot = f.canvas->grabFramebuffer();
            QCOMPARE(shot.pixelColor(f.screen(QPointF(160, 90))), QColor(Qt::red));
        }
        QTRY_COMPARE(f.canvas->proxy_count(), std::size_t(1)); // the held frames share one
        // An undo during playback repaints key 1, which frames 2 to 4 hold.
        QPainter(&f.project->edit_image(1, layer)).fillRect(0, 0, 320, 180, Qt::blue);
        f.project->mark_dirty(1, layer);
        // Frame 3 has no key and was shown red before. A proxy looked up by frame number alone
        // would still be red; the edit of key 1 has to reach it with no refresh or invalidate
        // call.
        f.project->current_frame = 3;
        QCOMPARE(f.canvas->grabFramebuffer().pixelColor(f.screen(QPointF(160, 90))),
                 QColor(Qt::blue));
    }
};

// Supplies the main function, with the application object that widgets and sendEvent need. The moc
// include below it is required because the Q_OBJECT class is declared in a source file and not in
// a header.
QTEST_MAIN(TestRasterCanvas)
#include "test_raster_canvas.moc"
