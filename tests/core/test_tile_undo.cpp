/*
 * Checks that the undo records of an edit bring back the exact pixels from before and after it. A
 * TileUndo is built over a project's editable image, told through capture() or paint_in_tiles()
 * which tiles are about to change, and closed with finish(), which gives a record of encoded tiles
 * or nothing if no tile was touched. restore_tiles() then writes the before or after tiles into
 * the image, and the tests compare it with copies taken along the way. Capturing has to precede
 * painting, because the recorder takes its before state from the live image.
 */
#include "core/brushes/tile_undo.h"
#include "core/constants.h"
#include "core/layers/image_functions.h"
#include "core/layers/raster_project.h"
#include "support/pixel_compare.h"

#include <QPainter>
#include <QtTest>

#include <cstring>
#include <type_traits>

using namespace vq;

// Lets QList<QPoint> serve as a column type in the data tables. The macro has to stand outside any
// namespace and ahead of the first use.
Q_DECLARE_METATYPE(QList<QPoint>)

namespace {

// Lists tiles as (column, row) in the order the map yields them, so the comparisons below check
// the row-by-row order as well as the set of tiles.
QList<QPoint> tile_indices(const TileMap &tiles)
{
    QList<QPoint> indices;
    for (const auto &[tile, bytes] : tiles)
        indices << QPoint(tile.column, tile.row);
    return indices;
}

// Where a tile reaches past the image, QImage::copy() fills the rest with zero pixels, so the
// result has the full tile size at the edges too.
QImage tile_of(const QImage &image, TileIndex tile)
{
    return image.copy(tile.column * TILE_SIZE, tile.row * TILE_SIZE, TILE_SIZE, TILE_SIZE);
}

// A drawing with opaque, translucent and empty areas, so that restoring has to replace pixels
// rather than blend over them.
void paint_drawing(QImage &image)
{
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The rectangle crosses the tile edge at x = 128. The ellipse spans roughly x 70 to 190 and y
    // 65 to 157, so it touches four tiles and leaves partly covered pixels along its rim.
    painter.fillRect(QRect(0, 0, 150, 90), QColor(200, 40, 40));
    painter.setBrush(QColor(20, 90, 200, 120));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(130.3, 110.7), 60.2, 45.9);
}

// Spans x 60.5 to 300.5 and y 40.25 to 160.75, which with tiles of 128 pixels means columns 0 to 2
// and rows 0 to 1, six tiles.
const QRectF EDIT_AREA(60.5, 40.25, 240.0, 120.5);

// The edit: a translucent antialiased stroke over both painted and empty pixels.
void paint_stroke(QImage &image)
{
    const QRectF &area = EDIT_AREA;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(250, 220, 10, 90), 17.3, Qt::SolidLine, Qt::RoundCap));
    // The ends are set in by 10 pixels, more than half the pen width (8.65), so the round caps
    // stay inside EDIT_AREA. Paint outside it could land in tiles nobody captured.
    painter.drawLine(area.topLeft() + QPointF(10, 10), area.bottomRight() - QPointF(10, 10));
}

// The stroke, its area captured first.
void paint_edit(QImage &image, TileUndo &undo)
{
    // After the paint, the recorder would save the stroked pixels as the state before the edit.
    undo.capture(EDIT_AREA);
    paint_stroke(image);
}

// Spoils the given tiles with opaque green, so that a later comparison passes only if restoring
// rewrote every pixel of them.
void paint_over(QImage &image, const QList<QPoint> &tiles)
{
    QPainter painter(&image);
    for (const QPoint &tile : tiles)
        painter.fillRect(QRect(tile * TILE_SIZE, QSize(TILE_SIZE, TILE_SIZE)), Qt::green);
}

// The recorder keeps a reference to the image it reads at finish(); one made from a temporary
// (a copy returned by value) would dangle.
static_assert(
    !std::is_constructible_v<TileUndo, const RasterProject &, int, const QString &, QImage>);
// Shows that the image argument alone is what the check above rejects, and not some other mismatch
// in the parameter list.
static_assert(
    std::is_constructible_v<TileUndo, const RasterProject &, int, const QString &, QImage &>);

} // namespace

class TestTileUndo : public QObject
{
    Q_OBJECT

private slots:
    void capture_visits_the_tiles_under_the_rectangle_data()
    {
        QTest::addColumn<QRectF>("rect");
        QTest::addColumn<QList<QPoint>>("tiles");
        QTest::newRow("across a tile edge")
            << QRectF(120, 0, 20, 10) << QList<QPoint>{{0, 0}, {1, 0}};
        // Covers x 127.5 to 128.5, half a pixel on each side of the tile edge, so partly covered
        // pixels must count on both sides.
        QTest::newRow("half pixels count")
            << QRectF(127.5, 0, 1, 1) << QList<QPoint>{{0, 0}, {1, 0}};
        // The right and bottom edges are exclusive: the last pixel is 127, so the next tile is not
        // touched.
        QTest::newRow("ends on the last pixel of a tile")
            << QRectF(0, 0, 128, 128) << QList<QPoint>{{0, 0}};
        QTest::newRow("row by row")
            << QRectF(100, 100, 200, 100)
            << QList<QPoint>{{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}};
        // The rectangle runs on to x = 2000, which would be column 15, but it is cut to the image,
        // whose last column is 14.
        QTest::newRow("bottom right corner")
            << QRectF(1900, 1070, 100, 100) << QList<QPoint>{{14, 8}};
        QTest::newRow("cut at the top left") << QRectF(-40, -40, 50, 50) << QList<QPoint>{{0, 0}};
        QTest::newRow("left of the image") << QRectF(-60, 10, 50, 50) << QList<QPoint>{};
        QTest::newRow("below the image") << QRectF(10, 1080, 50, 50) << QList<QPoint>{};
        QTest::newRow("far away") << QRectF(5000, 5000, 10, 10) << QList<QPoint>{};
        // Lies inside the image, yet a rectangle without width covers no pixel and captures
        // nothing.
        QTest::newRow("no area") << QRectF(300, 300, 0, 20) << QList<QPoint>{};
    }
    // Nothing is painted between capture and finish, so the record shows exactly what capture()
    // chose; captured tiles stay in it even if their pixels never change.
    void capture_visits_the_tiles_under_the_rectangle()
    {
        QFETCH(QRectF, rect);
        QFETCH(QList<QPoint>, tiles);
        RasterProject project;
        // The reference is to the project's own image, which the recorder goes on reading until
        // finish(), so it has to stay valid that long.
        QImage &image = project.edit_image(1, project.active_layer_id);
        TileUndo undo(project, 1, project.active_layer_id, image);
        undo.capture(rect);
        const std::optional<UndoRecord> record = undo.finish();
        // With no tile captured there is no record at all, which spares callers an undo step that
        // does nothing.
        if (tiles.isEmpty()) {
            QVERIFY(!record);
            return;
        }
        QVERIFY(record);
        QCOMPARE(record->frame, 1);
        QCOMPARE(record->layer, project.active_layer_id);
        QCOMPARE(tile_indices(record->before), tiles);
        QCOMPARE(tile_indices(record->after), tiles);
    }

    void edge_tiles_are_padded_with_transparency()
    {
        RasterProject project(1000, 1080);
        QImage &image = project.edit_image(1, project.active_layer_id);
        image.fill(QColor(10, 200, 30));
        TileUndo undo(project, 1, project.active_layer_id, image);
        // The last ten pixels in both directions, which all lie in one tile: 990 / 128 gives
        // column 7 and 1070 / 128 gives row 8.
        undo.capture(QRect(990, 1070, 10, 10));
        const std::optional<UndoRecord> record = undo.finish();
        QVERIFY(record);
        QCOMPARE(tile_indices(record->before), QList<QPoint>{QPoint(7, 8)});
        const QImage tile = image_from_png(record->before.front().second, 1, 1);
        QCOMPARE(tile.size(), QSize(TILE_SIZE, TILE_SIZE));
        // 1000 - 7 * 128 = 104 columns and 1080 - 8 * 128 = 56 rows lie inside the image.
        QCOMPARE(tile.pixelColor(103, 55), QColor(10, 200, 30));
        // Column 104 and row 56 are the first ones outside the image; the pixel checked before
        // them is the last one inside.
        QCOMPARE(tile.pixelColor(104, 55).alpha(), 0);
        QCOMPARE(tile.pixelColor(103, 56).alpha(), 0);
        QCOMPARE(tile.pixelColor(127, 127).alpha(), 0);
    }

    void undo_and_redo_bring_back_the_exact_tiles()
    {
        RasterProject project(400, 300);
        const QString layer = project.active_layer_id;
        QImage &image = project.edit_image(1, layer);
        paint_drawing(image);
        // copy() makes a deep copy, so this snapshot shares no pixels with the image that is
        // edited next.
        const QImage original = image.copy();

        TileUndo undo(project, 1, layer, image);
        paint_edit(image, undo);
        const QImage edited = image.copy();
        const std::optional<UndoRecord> record = undo.finish();
        QVERIFY(record);
        QCOMPARE(tile_indices(record->before),
                 (QList<QPoint>{{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}}));

        restore_tiles(image, record->before);
        // `image` refers to the project's own pixels, so a restore through it must show when the
        // project is asked for the drawing. Comparing the whole picture also catches writes
        // outside the recorded tiles.
        VQ_COMPARE_IMAGES(project.decode(1, layer), original);
        // Encoding each restored tile again must give the recorded bytes, which holds only if
        // decoding and writing back lost nothing.
        for (const auto &[tile, bytes] : record->before)
            QCOMPARE(png_bytes(tile_of(image, tile)), bytes);

        restore_tiles(image, record->after);
        VQ_COMPARE_IMAGES(project.decode(1, layer), edited);
        for (const auto &[tile, bytes] : record->after)
            QCOMPARE(png_bytes(tile_of(image, tile)), bytes);
    }

    // Two tiles side by side. The first is captured while blue, then everything turns red and both
    // are captured; the second call must not replace the blue tile already saved. Undo therefore
    // gives blue on the left and red on the right, and redo gives green for both.
    void a_tile_is_saved_at_its_first_capture_only()
    {
        RasterProject project(256, 128);
        QImage &image = project.edit_image(1, project.active_layer_id);
        image.fill(QColor(0, 0, 255));
        const QImage original = image.copy();
        TileUndo undo(project, 1, project.active_layer_id, image);
        undo.capture(QRect(10, 10, 5, 5));
        image.fill(QColor(255, 0, 0));
        undo.capture(QRect(0, 0, 256, 128));
        image.fill(QColor(0, 255, 0));
        const std::optional<UndoRecord> record = undo.finish();
        QVERIFY(record);
        QCOMPARE(tile_indices(record->before), (QList<QPoint>{{0, 0}, {1, 0}}));
        restore_tiles(image, record->before);
        QCOMPARE(image.pixelColor(5, 5), QColor(0, 0, 255));
        QCOMPARE(image.pixelColor(200, 5), QColor(255, 0, 0));
        restore_tiles(image, record->after);
        VQ_COMPARE_IMAGES(image, vq::test::filled_image(256, 128, QColor(0, 255, 0)));
    }

    // The "after" bytes are made in the background: they must be those of the image as the edit
    // left it, even when the image changes (an undo, the next stroke) before they are read.
    void the_after_tiles_are_the_image_at_finish_whatever_follows()
    {
        RasterProject project(256, 128);
        QImage &image = project.edit_image(1, project.active_layer_id);
        paint_drawing(image);
        TileUndo undo(project, 1, project.active_layer_id, image);
        paint_edit(image, undo);
        const QImage edited = image.copy();
        const std::optional<UndoRecord> record = undo.finish();
        QVERIFY(record);
        // Copied before any after tile has been read, so the copy has to deliver the same finished
        // bytes as the record it came from.
        const UndoRecord copy = *record;
        // If the encoding read the live image instead of the pixels at finish(), the after tiles
        // could come out green.
        image.fill(QColor(0, 255, 0));
        QCOMPARE(copy.after.size(), record->before.size());
        // Asking the copy for its size is expected to leave both the copy and the original ready,
        // not just the one that was asked.
        QVERIFY(copy.after.ready() && record->after.ready());
        restore_tiles(image, record->after);
        VQ_COMPARE_IMAGES(image, edited);
        for (const auto &[tile, bytes] : copy.after)
            QCOMPARE(png_bytes(tile_of(edited, tile)), bytes);
    }

    // Tiles painted a tile at a time keep the state the edit left them in, and tiles whose
    // encoding waits for finish() keep the pixels they had when captured, whatever the image
    // holds by then.
    void tiles_keep_their_moment_data()
    {
        QTest::addColumn<bool>("deferred");
        QTest::addColumn<bool>("in_tiles");
        // The fourth combination, neither deferred nor in tiles, is the plain path that
        // undo_and_redo_bring_back_the_exact_tiles() takes.
        QTest::newRow("painted in tiles") << false << true;
        QTest::newRow("deferred") << true << false;
        QTest::newRow("deferred and painted in tiles") << true << true;
    }
    void tiles_keep_their_moment()
    {
        QFETCH(bool, deferred);
        QFETCH(bool, in_tiles);
        RasterProject project(400, 300);
        QImage &image = project.edit_image(1, project.active_layer_id);
        paint_drawing(image);
        const QImage original = image.copy();
        TileUndo undo(project, 1, project.active_layer_id, image);
        if (deferred)
            undo.defer_encoding();
        if (in_tiles) {
            // The stroke's result copied in, tile by tile on several threads, where it changes
            // the drawing.
            QImage stroked = image.copy();
            paint_stroke(stroked);
            // Fetched once before the threads start: the non-const bits() may detach the image,
            // which must not happen while several threads write to it.
            uchar *const bits = image.bits();
            // Takes the area, a test that tells whether a part will change, and the function that
            // paints it. Parts for which the test returns false stay out of the record.
            undo.paint_in_tiles(
                image.rect(),
                [&](const QRect &part) { return stroked.copy(part) != original.copy(part); },
                [&](const QRect &part) {
                    // QRect::bottom() is the last row itself, hence <=. Each call writes only
                    // inside its own part, so the threads need no lock; the factor 4 assumes four
                    // bytes per pixel.
                    for (int y = part.top(); y <= part.bottom(); ++y)
                        std::memcpy(bits + y * image.bytesPerLine() + part.x() * 4,
                                    stroked.constScanLine(y) + part.x() * 4,
                                    std::size_t(part.width()) * 4);
                });
        } else {
            paint_edit(image, undo);
        }
        const QImage edited = image.copy();
        // Of the six tiles under the stroke's rectangle, the one its line misses stays out when
        // only changed tiles are painted.
        const QList<QPoint> tiles =
            in_tiles ? QList<QPoint>{{0, 0}, {1, 0}, {2, 0}, {1, 1}, {2, 1}}
                     : QList<QPoint>{{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}};
        // Paints over the tiles before finish(). The after state of a tile painted in tiles must
        // already be fixed by then, or green would get into the record.
        if (in_tiles)
            paint_over(image, tiles);
        const std::optional<UndoRecord> record = undo.finish();
        QVERIFY(record);
        // The stroke misses tile (0, 1): where it leaves column 0 at x = 128, its lower edge is at
        // about y = 86, well above y = 128 where that row starts.
        QCOMPARE(tile_indices(record->before), tiles);
        QCOMPARE(tile_indices(record->after), tiles);
        // Spoils the tiles again after finish(), so encoding that still read the live image would
        // record green, and a restore that did nothing could not pass.
        paint_over(image, tiles);
        restore_tiles(image, record->before);
        VQ_COMPARE_IMAGES(image, original);
        restore_tiles(image, record->after);
        VQ_COMPARE_IMAGES(image, edited);
    }

    void unreadable_tile_bytes_restore_transparency_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("corrupt") << QByteArray("\x89PNG\r\n\x1a\n garbage");
    }
    // Such a tile is cleared rather than left as it was. Tile (1, 1) starts at (128, 128), and in
    // an image 200 pixels high just 72 of its rows exist.
    void unreadable_tile_bytes_restore_transparency()
    {
        QFETCH(QByteArray, bytes);
        QImage image = vq::test::filled_image(300, 200, QColor(90, 90, 90));
        restore_tiles(image, {{TileIndex{1, 1}, bytes}});
        QImage expected = vq::test::filled_image(300, 200, QColor(90, 90, 90));
        {
            // The inner scope ends the painter before the image is compared.
            QPainter painter(&expected);
            // With the default mode, filling with a transparent colour would leave the grey pixels
            // unchanged.
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.fillRect(QRect(128, 128, 128, 72), Qt::transparent);
        }
        VQ_COMPARE_IMAGES(image, expected);
    }
};

// A core application is enough, as painting shapes on a QImage needs no display.
QTEST_GUILESS_MAIN(TestTileUndo)
#include "test_tile_undo.moc"
