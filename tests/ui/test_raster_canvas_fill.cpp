/*
 * Drives the canvas's flood fill with synthetic mouse events and checks the pixels, status
 * messages, undo records and hover preview that result. Where a test needs line art, it paints
 * straight into a frame's drawing, marks that drawing dirty in the project and then presses on the
 * canvas with the fill tool set. An accepted press only starts the fill; the result arrives
 * through the event loop, so a test has to wait with QTRY_VERIFY until fill_busy() is false before
 * it reads final pixels or the final status. Where blended edges matter, the expected image is
 * built separately with QPainter and compared pixel for pixel.
 */
#include "support/canvas_fixture.h"
#include "support/temporary_settings.h"

#include "core/brushes/tile_undo.h"
#include "core/fill/fill_mask.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

using namespace vq;
using vq::test::CanvasFixture;

namespace {

// An anti-aliased black ring around (160, 90): line art with soft edges and an enclosed inside.
void draw_ring(QImage &image)
{
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 3.0));
    // Centre and radii are off the pixel grid, so the outline gets partly covered pixels all
    // round. It spans about x 110 to 210 and y 50 to 130, and the clicks and probe points in the
    // tests rely on those numbers.
    painter.drawEllipse(QPointF(160.3, 90.4), 50.2, 40.1);
}

// Translucent colour strokes and a ring over part of them: soft edges of every kind.
void draw_coloured_art(QImage &image)
{
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Alpha 170 here and 120 below keep the strokes translucent in their middle as well as at
    // their edges, so a fill on them has to blend with colour that is already there.
    painter.setPen(QPen(QColor(30, 160, 90, 170), 9.0));
    painter.drawLine(QPointF(20.4, 30.2), QPointF(300.1, 150.7));
    painter.setPen(QPen(QColor(200, 40, 40, 120), 5.0));
    painter.drawLine(QPointF(40.2, 160.1), QPointF(280.6, 20.9));
    // Only one painter may be active on an image, and draw_ring opens its own.
    painter.end();
    draw_ring(image);
}

// The fill as a colour patch masked with DestinationIn and composited with QPainter: what the
// canvas must give, pixel for pixel.
QImage painted_with_a_patch(const QImage &drawing, const FloodFillResult &result, QColor colour)
{
    // The patch has the mask's size but is later combined with a cut-out of result.dirty, so the
    // mask has to cover exactly that rectangle, with its own (0, 0) at dirty.topLeft().
    QImage patch(result.mask.size(), argb32());
    patch.fill(colour);
    {
        QPainter painter(&patch);
        // DestinationIn multiplies the patch by the mask's alpha: a colour of alpha 150 under a
        // mask value of 128 keeps about 75. The surrounding scope ends the painter before the
        // patch is read.
        painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        painter.drawImage(0, 0, result.mask.convertToFormat(argb32()));
    }
    const QImage existing = drawing.copy(result.dirty);
    // What was clicked decides the stacking. On a transparent target the patch is the base and the
    // drawing goes over it, so soft line edges stay on top of the fill; on colour the drawing is
    // the base and the patch covers it.
    QImage combined = (result.transparent_target ? patch : existing).copy();
    {
        QPainter painter(&combined);
        painter.drawImage(0, 0, result.transparent_target ? existing : patch);
    }
    QImage expected = drawing.copy();
    QPainter painter(&expected);
    // The combined image already contains the old pixels, so it has to replace them. The default
    // SourceOver would blend translucent pixels with themselves a second time.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(result.dirty.topLeft(), combined);
    return expected;
}

// Takes the first argument of every recorded emission, so the spied signal must carry at least
// one. Comparing the whole list also catches surplus messages, which a look at last() would miss.
QStringList texts(const QSignalSpy &spy)
{
    QStringList all;
    for (const QList<QVariant> &each : spy)
        all << each.front().toString();
    return all;
}

} // namespace

// Every test, and every data row of a test, builds its own CanvasFixture, so no canvas or drawing
// carries over from one to the next.
class TestRasterCanvasFill : public QObject
{
    Q_OBJECT

    std::unique_ptr<vq::test::TemporarySettings> settings;

private slots:
    // Qt Test calls this before the first test and cleanupTestCase after the last, so the settings
    // object outlives every fixture.
    void initTestCase() { settings = std::make_unique<vq::test::TemporarySettings>(); }
    void cleanupTestCase() { settings.reset(); }

    void options_are_clamped_data()
    {
        // The four numbers are tolerance, gap close, expand and feather, in that order, in both
        // the given and the stored list.
        QTest::addColumn<QList<double>>("given");
        QTest::addColumn<QString>("reference");
        QTest::addColumn<QList<int>>("stored");
        QTest::addColumn<QString>("stored_reference");
        // The upper limits are 255, 8 and 12 and the lower one is 0. A reference mode that is not
        // known, here "layers", falls back to "all".
        QTest::newRow("beyond every limit")
            << QList<double>{300, 9, 20, -1} << "layers" << QList<int>{255, 8, 12, 0} << "all";
        // Rounding would turn 25.9 into 26 and 2.7 into 3; the stored 25 and 2 show that the
        // fraction is dropped.
        QTest::newRow("fractions truncate") << QList<double>{25.9, 2.7, 3.99, 1.5} << "current"
                                            << QList<int>{25, 2, 3, 1} << "current";
        // A double of this size does not fit an int, and converting it is undefined behaviour, so
        // the clamp has to come before the conversion.
        QTest::newRow("huge values") << QList<double>{1e300, -1e300, 1e300, 1e300} << "reference"
                                     << QList<int>{255, 0, 12, 12} << "reference";
    }
    void options_are_clamped()
    {
        QFETCH(QList<double>, given);
        QFETCH(QString, reference);
        QFETCH(QList<int>, stored);
        QFETCH(QString, stored_reference);
        CanvasFixture f;
        // The contiguous flag and the reference mode sit between gap close and expand, which
        // splits the four numbers. Both flags are passed as false and read back below.
        f.canvas->set_fill_options(given[0], given[1], false, reference, given[2], given[3], false);
        QCOMPARE((QList<int>{f.canvas->fill_tolerance(), f.canvas->fill_gap_close(),
                             f.canvas->fill_expand(), f.canvas->fill_feather()}),
                 stored);
        QCOMPARE(f.canvas->fill_reference_mode(), stored_reference);
        QVERIFY(!f.canvas->fill_contiguous());
        QVERIFY(!f.canvas->fill_preview_enabled());
    }

    void a_fill_in_enclosed_line_art_goes_under_the_lines_and_undoes_exactly()
    {
        CanvasFixture f;
        // A box outline: a solid core two pixels wide and a soft inner edge at alpha 80, as an
        // anti-aliased line has.
        {
            QPainter painter(&f.drawing(1));
            painter.fillRect(100, 40, 120, 100, Qt::black);
            // Source replaces pixels. In the default mode alpha 80 over the black box would stay
            // opaque and the transparent rectangle would change nothing. What remains on the left
            // side is opaque black at x = 100 and 101, alpha 80 at x = 102 and empty space from x
            // = 103.
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.fillRect(102, 42, 116, 96, QColor(0, 0, 0, 80));
            painter.fillRect(103, 43, 114, 94, Qt::transparent);
        }
        f.project->mark_dirty(1, f.project->active_layer_id);
        f.canvas->refresh_frame();
        const QImage original = f.drawing(1).copy();
        f.canvas->set_tool_mode(QStringLiteral("fill"));
        // Two rounds of growth: the first takes back the sealed margin, the second reaches
        // under the soft edge.
        f.canvas->set_fill_options(26, 1, true, QStringLiteral("all"), 2);
        f.canvas->set_color(QColor(255, 0, 0));
        QSignalSpy status(f.canvas.get(), &RasterCanvas::status_changed);
        QSignalSpy undo(f.canvas.get(), &RasterCanvas::undo_command);
        QSignalSpy changed(f.canvas.get(), &RasterCanvas::content_changed);
        f.mouse(QEvent::MouseButtonPress, QPointF(160, 90));
        f.mouse(QEvent::MouseButtonRelease, QPointF(160, 90));
        // This has to be read before anything runs the event loop, because the loop is what
        // delivers the result and ends the busy state.
        QVERIFY(f.canvas->fill_busy());
        QCOMPARE(status.last().front().toString(), QStringLiteral("Applying fill color..."));
        QTRY_VERIFY(!f.canvas->fill_busy());
        const QString applied = status.last().front().toString();
        // The colour is written with its alpha first. The count is held only to 10,000 to 19,999:
        // the empty inside is 114 x 94 = 10,716 pixels, and 116 x 96 = 11,136 with the soft edge,
        // so the exact growth is left open.
        QVERIFY2(
            QRegularExpression(
                QStringLiteral(R"(^Fill applied and committed: #FFFF0000 \(1\d,\d{3} pixels\)$)"))
                .match(applied)
                .hasMatch(),
            qPrintable(applied));
        // One click makes one undo step and one change notice.
        QCOMPARE(undo.count(), 1);
        QCOMPARE(changed.count(), 1);

        // This refers to the live drawing and is no snapshot, so every check through it has to
        // come before restore_tiles below.
        const QImage &filled = f.drawing(1);
        QCOMPARE(filled.pixelColor(160, 90), QColor(255, 0, 0));
        QCOMPARE(qAlpha(filled.pixel(60, 90)), 0); // outside the box
        // The soft edge lies over the red (80 of 255 black over it), the core stays black.
        const QColor edge = filled.pixelColor(102, 90);
        // Red under black at alpha 80 keeps 255 - 80 = 175; one step either way is allowed for
        // rounding.
        QVERIFY2(edge.alpha() == 255 && std::abs(edge.red() - 175) <= 1 && edge.green() == 0,
                 qPrintable(edge.name(QColor::HexArgb)));
        QCOMPARE(filled.pixelColor(101, 90), QColor(Qt::black));
        QCOMPARE(f.canvas->composite().pixelColor(160, 90), QColor(255, 0, 0));

        // The signal's first argument is the undo record, whose "before" tiles hold the old
        // pixels. Writing them back must give the whole original, so a changed tile that was not
        // recorded would show up here.
        const auto record = undo.front().front().value<UndoRecord>();
        restore_tiles(f.drawing(1), record.before);
        QCOMPARE(f.drawing(1), original);
    }

    // A diagonal band: its rectangle spans all six tiles of the raster, the band itself four.
    void a_fill_records_only_the_tiles_its_region_touches()
    {
        CanvasFixture f;
        {
            QPainter painter(&f.drawing(1));
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(Qt::black, 2.0));
            // Halfway down, at y = 90, the band reaches from x = 145 to 175, which puts the click
            // at (160, 90) in its middle.
            painter.drawPolygon(QPolygonF{
                {QPointF(10, 10), QPointF(40, 10), QPointF(310, 170), QPointF(280, 170)}});
        }
        f.project->mark_dirty(1, f.project->active_layer_id);
        f.canvas->refresh_frame();
        const QImage original = f.drawing(1).copy();
        f.canvas->set_tool_mode(QStringLiteral("fill"));
        f.canvas->set_color(QColor(20, 120, 240));
        QSignalSpy undo(f.canvas.get(), &RasterCanvas::undo_command);
        f.mouse(QEvent::MouseButtonPress, QPointF(160, 90));
        QTRY_VERIFY(!f.canvas->fill_busy());
        QCOMPARE(undo.count(), 1);
        const QImage filled = f.drawing(1).copy();
        QCOMPARE(filled.pixelColor(160, 90), QColor(20, 120, 240));

        const auto record = undo.front().front().value<UndoRecord>();
        QList<QPoint> tiles;
        for (const auto &[tile, bytes] : record.before)
            tiles << QPoint(tile.column, tile.row);
        // Lists compare in order, so the order in which the record yields its tiles counts too.
        // The two tiles left out, (2, 0) and (0, 1), are the corners the band does not enter.
        QCOMPARE(tiles, (QList<QPoint>{{0, 0}, {1, 0}, {1, 1}, {2, 1}}));
        restore_tiles(f.drawing(1), record.before);
        QCOMPARE(f.drawing(1), original);
        // The "after" tiles are the redo direction: laid over the restored original they must give
        // the filled drawing again.
        restore_tiles(f.drawing(1), record.after);
        QCOMPARE(f.drawing(1), filled);
    }

    void a_fill_paints_what_a_masked_colour_patch_gives_data()
    {
        QTest::addColumn<QPointF>("click");
        QTest::addColumn<int>("feather");
        QTest::addColumn<QColor>("colour");
        // (185, 115) is empty space inside the ring, clear of both strokes. (60, 50) is on the
        // green stroke, whose centre line passes x = 60 at about y = 47.3 and whose pen reaches
        // 4.5 to either side.
        QTest::newRow("into transparency, hard edge")
            << QPointF(185, 115) << 0 << QColor(40, 90, 220);
        QTest::newRow("into transparency, feathered, translucent")
            << QPointF(185, 115) << 3 << QColor(40, 90, 220, 150);
        QTest::newRow("onto colour, feathered, translucent")
            << QPointF(60, 50) << 2 << QColor(250, 200, 10, 190);
        QTest::newRow("onto colour, hard edge") << QPointF(60, 50) << 0 << QColor(250, 200, 10);
    }
    void a_fill_paints_what_a_masked_colour_patch_gives()
    {
        QFETCH(QPointF, click);
        QFETCH(int, feather);
        QFETCH(QColor, colour);
        CanvasFixture f;
        draw_coloured_art(f.drawing(1));
        f.project->mark_dirty(1, f.project->active_layer_id);
        f.canvas->refresh_frame();
        const QImage original = f.drawing(1).copy();
        // Computed before the click from the same composite, and with the same values as
        // set_fill_options below: tolerance 40, gap close 1, contiguous, expand 1 and the row's
        // feather. The two calls have to change together, or the expected image describes another
        // region.
        const std::optional<FloodFillResult> region =
            build_fill_mask(f.project->composite(1), click, 40, 1, true, 1, feather);
        QVERIFY(region);
        QCOMPARE(region->transparent_target, click == QPointF(185, 115));
        f.canvas->set_tool_mode(QStringLiteral("fill"));
        f.canvas->set_fill_options(40, 1, true, QStringLiteral("all"), 1, feather);
        f.canvas->set_color(colour);
        f.mouse(QEvent::MouseButtonPress, click);
        QTRY_VERIFY(!f.canvas->fill_busy());
        const QImage expected = painted_with_a_patch(original, *region, colour);
        // If the region came out empty, a fill that painted nothing would still match the expected
        // image; this rules that out.
        QVERIFY(f.drawing(1) != original);
        QCOMPARE(f.drawing(1), expected);
        // The composite, patched where the fill went, is a whole new composite.
        QCOMPARE(f.canvas->composite(), f.project->composite(1));
    }

    void a_fill_reports_colour_and_grouped_count()
    {
        CanvasFixture f;
        f.canvas->set_tool_mode(QStringLiteral("fill"));
        f.canvas->set_color(QColor(0x20, 0x40, 0xA0));
        QSignalSpy status(f.canvas.get(), &RasterCanvas::status_changed);
        // With nothing drawn, the whole raster is one region, so the count is its full number of
        // pixels. The comma grouping is part of the expected text.
        f.mouse(QEvent::MouseButtonPress, QPointF(10, 10));
        QTRY_VERIFY(!f.canvas->fill_busy());
        QCOMPARE(status.last().front().toString(),
                 QStringLiteral("Fill applied and committed: #FF2040A0 (57,600 pixels)"));
    }

    void a_stroke_on_the_target_while_filling_cancels_the_fill()
    {
        CanvasFixture f;
        draw_ring(f.drawing(1));
        f.project->mark_dirty(1, f.project->active_layer_id);
        f.canvas->set_tool_mode(QStringLiteral("fill"));
        QSignalSpy status(f.canvas.get(), &RasterCanvas::status_changed);
        QSignalSpy undo(f.canvas.get(), &RasterCanvas::undo_command);
        f.mouse(QEvent::MouseButtonPress, QPointF(160, 90));
        f.mouse(QEvent::MouseButtonRelease, QPointF(160, 90));
        // No event loop has run: the result cannot have been delivered yet.
        f.mouse(QEvent::MouseButtonPress, QPointF(160, 90));
        // A press during a running fill is turned away with a message and is not queued, so only
        // one result is outstanding.
        QCOMPARE(status.last().front().toString(), QStringLiteral("Fill is already processing"));
        f.mouse(QEvent::MouseButtonRelease, QPointF(160, 90));
        f.canvas->set_tool_mode(QStringLiteral("draw"));
        // The stroke runs outside the ring, which starts near x = 110, so it does not touch the
        // region being filled. Any change to the target drawing is enough to drop the result.
        f.stroke({QPointF(20, 20), QPointF(40, 20)});
        // Taken before the event loop runs, so it holds the stroke alone and would differ if the
        // late result were still painted.
        const QImage after_stroke = f.drawing(1).copy();
        QTRY_VERIFY(!f.canvas->fill_busy());
        QCOMPARE(status.last().front().toString(),
                 QStringLiteral("Fill cancelled because the target drawing changed"));
        QCOMPARE(undo.count(), 1); // the stroke's
        QCOMPARE(f.drawing(1), after_stroke);
    }

    void refusals_leave_the_drawing_alone_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("message");
        QTest::newRow("clear colour") << "clear"
                                      << "Fill color opacity is 0%; choose a visible color";
        QTest::newRow("opacity fx at 0") << "fx"
                                         << "Active layer is hidden or fully transparent";
        QTest::newRow("hidden") << "hidden"
                                << "Active layer is hidden or fully transparent";
        QTest::newRow("locked") << "locked"
                                << "Active layer is locked";
    }
    void refusals_leave_the_drawing_alone()
    {
        QFETCH(QString, setup);
        QFETCH(QString, message);
        CanvasFixture f;
        Layer &layer = f.project->active_layer();
        if (setup == QLatin1String("clear"))
            f.canvas->set_color(QColor(255, 0, 0, 0));
        // The layer stays visible in this row: strength 0 of this filter must by itself be treated
        // like a hidden layer.
        if (setup == QLatin1String("fx")) {
            layer.filter_name = QStringLiteral("Opacity FX");
            layer.filter_strength = 0.0;
        }
        // Both flags are written in every row, so rows other than "hidden" and "locked" run on a
        // visible, unlocked layer.
        layer.visible = setup != QLatin1String("hidden");
        layer.locked = setup == QLatin1String("locked");
        f.canvas->set_tool_mode(QStringLiteral("fill"));
        // Attached after the tool is set, so the list compared below holds only what the press
        // emits.
        QSignalSpy status(f.canvas.get(), &RasterCanvas::status_changed);
        f.mouse(QEvent::MouseButtonPress, QPointF(10, 10));
        QCOMPARE(texts(status), QStringList{message});
        // A refusal is decided during the press itself, so there is nothing to wait for.
        QVERIFY(!f.canvas->fill_busy());
        QCOMPARE(vq::test::painted_pixels(f.drawing(1)), 0);
    }

    void a_fill_on_a_held_frame_fills_a_copy_of_the_held_drawing()
    {
        CanvasFixture f;
        const QString layer = f.project->active_layer_id;
        draw_ring(f.drawing(1));
        f.project->mark_dirty(1, layer);
        const QImage held = f.drawing(1).copy();
        // Frame 4 has no drawing of its own here and shows the one held from frame 1.
        f.project->current_frame = 4;
        f.canvas->refresh_frame();
        f.canvas->set_tool_mode(QStringLiteral("fill"));
        f.canvas->set_color(QColor(0, 200, 0));
        f.mouse(QEvent::MouseButtonPress, QPointF(160, 90));
        QTRY_VERIFY(!f.canvas->fill_busy());
        // The fill has to give frame 4 its own drawing. The ring's top edge, at y = 90.4 - 40.1 =
        // 50.3, is probed below to show that the held lines were copied and not just the fill
        // colour.
        QVERIFY(f.project->exact(layer, 4));
        QCOMPARE(f.drawing(4).pixelColor(160, 90), QColor(0, 200, 0));
        QVERIFY(qAlpha(f.drawing(4).pixel(160, 50)) > 0); // the ring came along
        QCOMPARE(f.drawing(1), held);
    }

    void hovering_previews_the_region_and_leaving_clears_it()
    {
        CanvasFixture f;
        QVERIFY(f.exposed());
        draw_ring(f.drawing(1));
        f.project->mark_dirty(1, f.project->active_layer_id);
        f.canvas->refresh_frame();
        f.canvas->set_tool_mode(QStringLiteral("fill"));
        f.canvas->set_color(QColor(0, 0, 255));
        f.mouse(QEvent::MouseMove, QPointF(160, 90), Qt::NoButton);
        QTRY_VERIFY(!f.canvas->fill_preview_image().isNull());
        // The region inside the ring, found on the quarter-size reference, in canvas units.
        const QRectF shown = f.canvas->fill_preview_rect();
        // The ring's outline runs from x = 110.1 to 210.5. The bounds leave several units of play,
        // because one pixel of the quarter-size reference stands for four canvas units.
        QVERIFY2(shown.left() > 100 && shown.left() < 116 && shown.right() > 204 &&
                     shown.right() < 220,
                 qPrintable(QStringLiteral("%1 %2").arg(shown.left()).arg(shown.right())));
        QCOMPARE(f.canvas->fill_preview_image().size(),
                 QSize(int(shown.width() / 4), int(shown.height() / 4)));
        // The preview is translucent: the opaque fill colour appears with alpha 150, so the art
        // below still shows through.
        QCOMPARE(qAlpha(f.canvas->fill_preview_image().pixel(
                     f.canvas->fill_preview_image().width() / 2,
                     f.canvas->fill_preview_image().height() / 2)),
                 150);
        // sendEvent delivers at once, so the cleared preview can be checked without waiting.
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(f.canvas.get(), &leave);
        QVERIFY(f.canvas->fill_preview_image().isNull());
        QCOMPARE(f.canvas->fill_preview_rect(), QRectF());
    }
};

// The class with Q_OBJECT is declared in a .cpp file, so moc's output has to be included here,
// after the declaration.
QTEST_MAIN(TestRasterCanvasFill)
#include "test_raster_canvas_fill.moc"
