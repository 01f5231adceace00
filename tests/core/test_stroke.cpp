/*
 * Checks how a stroke edits a drawing in the project's own store and what it leaves for undo.
 * Starting a stroke finds or creates the key for its frame; painting then goes through capture,
 * the change to the image, and painted, a sequence that render_segment covers in one call. finish
 * hands out the tiles as they were before and after, or nothing if no tile was captured. A stroke
 * that is refused has to leave the project as it was.
 */
#include "core/brushes/brush_engine.h"
#include "core/brushes/stroke.h"
#include "core/layers/raster_project.h"
#include "support/pixel_compare.h"

#include <QPainter>
#include <QtTest>

using namespace vq;

namespace {

const TabletSample MOUSE;

// A project whose only layer has a red drawing at key 1, held on frame 4.
struct HeldDrawing
{
    HeldDrawing() : id(project.active_layer_id)
    {
        Stroke first(project, 1, id);
        // The tiles are captured before the fill, as their old pixels are gone afterwards.
        first.capture(first.image().rect());
        first.image().fill(Qt::red);
        first.painted();
        project.frame_end = 10;
    }

    // Must stay above id, which is initialised from it: members are built in the order of their
    // declaration.
    RasterProject project{64, 64};
    QString id;
};

} // namespace

class TestStroke : public QObject
{
    Q_OBJECT

private slots:
    void a_stroke_on_a_held_frame_starts_a_key_data()
    {
        QTest::addColumn<bool>("duplicate_held");
        QTest::addColumn<QRgb>("start_pixel");
        QTest::newRow("freehand starts blank") << false << qRgba(0, 0, 0, 0);
        QTest::newRow("fill starts from the held drawing") << true << qRgb(255, 0, 0);
    }
    void a_stroke_on_a_held_frame_starts_a_key()
    {
        QFETCH(bool, duplicate_held);
        QFETCH(QRgb, start_pixel);
        HeldDrawing held;
        Stroke stroke(held.project, 4, held.id, duplicate_held);
        QVERIFY(stroke.created_key());
        QCOMPARE(stroke.frame(), 4);
        QCOMPARE(stroke.layer_id(), held.id);
        QCOMPARE(held.project.keys[held.id], (std::set<int>{1, 4}));
        QCOMPARE(stroke.image().pixel(30, 30), start_pixel);
        // The new key is not dirty until something is painted.
        QVERIFY(!held.project.dirty().count({4, held.id}));
        // Nothing was captured, so there is no record, yet the key at frame 4 stays: the next
        // stroke there finds it and reports no new one.
        QVERIFY(!stroke.finish());

        Stroke again(held.project, 4, held.id);
        QVERIFY(!again.created_key());
    }

    void each_segment_marks_the_drawing_and_the_record_undoes_it()
    {
        HeldDrawing held;
        RasterProject &project = held.project;
        const std::uint64_t revision = project.layers[0].revision;
        // Building the held drawing has already painted, so the flag is cleared to show that the
        // segment itself sets it.
        project.modified = false;
        BrushEngine brush;
        brush.set_preset(QStringLiteral("Ink Brush"));
        brush.set_color(Qt::blue);
        brush.set_size(6);
        Stroke stroke(project, 1, held.id);
        // A deep copy, because the stroke paints into this very image.
        const QImage before = stroke.image().copy();
        const QRectF dirty = stroke.render_segment(brush, {10, 10}, {50, 40}, MOUSE);
        // (30, 25) is the midpoint of the segment from (10, 10) to (50, 40).
        QVERIFY(dirty.contains(QPointF(30, 25)));
        QCOMPARE(&stroke.image(), &project.decode(1, held.id)); // painted in the store itself
        QVERIFY(project.dirty().count({1, held.id}));
        QVERIFY(project.nonempty().count({1, held.id}));
        QVERIFY(project.modified);
        QCOMPARE(project.layers[0].revision, revision + 1);
        stroke.render_segment(brush, {50, 40}, {60, 10}, MOUSE);
        QCOMPARE(project.layers[0].revision, revision + 2);

        const QImage after = stroke.image().copy();
        const std::optional<UndoRecord> record = stroke.finish();
        QVERIFY(record);
        QCOMPARE(record->frame, 1);
        QCOMPARE(record->layer, held.id);
        // The stroke's image is the stored one, so restoring the tiles changes the project
        // directly: first the undo, then the redo.
        restore_tiles(stroke.image(), record->before);
        VQ_COMPARE_IMAGES(stroke.image(), before);
        restore_tiles(stroke.image(), record->after);
        VQ_COMPARE_IMAGES(stroke.image(), after);
    }

    void a_tool_painting_itself_captures_first()
    {
        HeldDrawing held;
        Stroke stroke(held.project, 1, held.id);
        // The canvas is 64 pixels wide and this area starts at x = 130. The empty finish that
        // follows does not end the stroke, which goes on to capture and paint.
        stroke.capture(QRect(130, 0, 10, 10)); // beyond the canvas: no tile
        QVERIFY(!stroke.finish());
        stroke.capture(QRect(0, 0, 10, 10));
        QPainter(&stroke.image()).fillRect(QRect(0, 0, 10, 10), Qt::green);
        stroke.painted();
        const std::optional<UndoRecord> record = stroke.finish();
        QVERIFY(record);
        QCOMPARE(record->before.size(), std::size_t(1));
        QVERIFY(record->before != record->after);
    }

    void a_refused_stroke_creates_nothing_data()
    {
        QTest::addColumn<bool>("unknown");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown layer") << true << "Unknown layer";
        QTest::newRow("locked layer") << false << "The active layer is locked";
    }
    void a_refused_stroke_creates_nothing()
    {
        QFETCH(bool, unknown);
        QFETCH(QString, message);
        HeldDrawing held;
        // Locked in both rows, so the unknown id has to be reported as such even when the
        // project's layer is locked.
        held.project.layers[0].locked = true;
        const QString id = unknown ? QStringLiteral("no such layer") : held.id;
        try {
            Stroke stroke(held.project, 4, id);
            QFAIL("the stroke began");
        } catch (const ProjectError &error) {
            QCOMPARE(QString::fromUtf8(error.what()), message);
        }
        QCOMPARE(held.project.keys[held.id], std::set<int>{1});
        // Looked up with count, since the index operator of a map would insert the missing layer.
        QVERIFY(!held.project.keys.count(QStringLiteral("no such layer")));
        QVERIFY(!held.project.decoded().count({4, held.id}));
    }
};

QTEST_GUILESS_MAIN(TestStroke)
#include "test_stroke.moc"
