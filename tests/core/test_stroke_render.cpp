/*
 * Paints segments with the real brush engine and checks the resulting pixels, the area reported as
 * changed, the undo tiles and the cache of textured brushes. Nearly all painting goes through a
 * Drawing, whose stroke writes into the image stored in its project, so a test can read the result
 * from either side. Engines come in two kinds: with the grain file, or rooted in an empty folder,
 * where a flat substitute takes the place of the grain. No test needs a GUI application, and one
 * of them insists that there is none.
 */
#include "core/brushes/brush_engine.h"
#include "core/brushes/stroke.h"
#include "core/brushes/texture_brush_cache.h"
#include "core/brushes/tile_undo.h"
#include "core/layers/image_functions.h"
#include "core/layers/raster_project.h"
#include "support/pixel_compare.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace vq;

namespace {

// Pressure and tilt amount are the only values the tests vary; the two numbers after them stay at
// zero.
TabletSample pen(double pressure, double tilt_amount = 0.0)
{
    return TabletSample{pressure, tilt_amount, 0.0, 0.0, QStringLiteral("tablet")};
}

// One drawing of a small project, with one stroke on it; the background is there before the
// stroke begins.
struct Drawing
{
    // The members depend on each other in the order of their declaration: the stroke needs the
    // project, and the image is a reference into the stroke. The background is filled in without a
    // capture, so it never shows up as a change of its own; the first tiles captured by a segment
    // already contain it.
    explicit Drawing(const QColor &background = Qt::transparent)
        : project(256, 256), stroke(project, 1, project.active_layer_id), image(stroke.image())
    {
        image.fill(background);
    }

    RasterProject project;
    Stroke stroke;
    QImage &image;
};

// Changed pixels between two images, as their bounding rectangle.
QRect changed_area(const QImage &before, const QImage &after)
{
    // Starts as a null rectangle and grows by one pixel at a time, so equal images give an empty
    // result. The loops follow the size of the first image, and the second must be at least as
    // large.
    QRect area;
    for (int y = 0; y < before.height(); ++y) {
        for (int x = 0; x < before.width(); ++x) {
            if (before.pixel(x, y) != after.pixel(x, y))
                area |= QRect(x, y, 1, 1);
        }
    }
    return area;
}

} // namespace

class TestStrokeRender : public QObject
{
    Q_OBJECT

private:
    // Stays empty. An engine that gets this folder as its root finds no grain file and falls back
    // to the flat substitute.
    QTemporaryDir root_without_texture;

private slots:
    void segment_rect_leaves_a_margin_data()
    {
        QTest::addColumn<QPointF>("start");
        QTest::addColumn<QPointF>("end");
        QTest::addColumn<double>("width");
        QTest::addColumn<QRectF>("rect");
        // The margin in these rows fits 0.8 times the width plus 2 on every side. Width 5 gives 6,
        // so the box from (10, 10) to (30, 20) grows to (4, 4) with size 32 x 22; width 0.05 gives
        // 2.04, so even a dot without length gets a box 4.08 wide.
        QTest::newRow("width 5") << QPointF(10, 10) << QPointF(30, 20) << 5.0
                                 << QRectF(4, 4, 32, 22);
        QTest::newRow("reversed") << QPointF(30, 20) << QPointF(10, 10) << 5.0
                                  << QRectF(4, 4, 32, 22);
        QTest::newRow("thinnest dot")
            << QPointF(50, 50) << QPointF(50, 50) << 0.05 << QRectF(47.96, 47.96, 4.08, 4.08);
    }
    void segment_rect_leaves_a_margin()
    {
        QFETCH(QPointF, start);
        QFETCH(QPointF, end);
        QFETCH(double, width);
        QFETCH(QRectF, rect);
        // QRectF compares approximately, so the decimals of the thinnest row need not match to the
        // last bit.
        QCOMPARE(BrushEngine::segment_rect(start, end, width), rect);
    }

    // The pixel at the middle of a horizontal stroke of size 20 along y = 50.
    void painted_pixels_data()
    {
        QTest::addColumn<QString>("preset");
        QTest::addColumn<QColor>("color");
        QTest::addColumn<QColor>("background");
        QTest::addColumn<double>("pressure");
        QTest::addColumn<int>("passes");
        QTest::addColumn<bool>("texture");
        QTest::addColumn<QColor>("expected");
        QTest::addColumn<int>("tolerance");
        const QColor graphite(0x20, 0x20, 0x20), paper(40, 90, 200), none(Qt::transparent);
        // Pressure changes how opaque the pencil is, not whether it paints: even at zero it leaves
        // an alpha of 176.
        QTest::newRow("pencil at full pressure") << "Pencil Clean" << graphite << none << 1.0 << 1
                                                 << true << QColor(0x20, 0x20, 0x20, 245) << 1;
        QTest::newRow("pencil at no pressure") << "Pencil Clean" << graphite << none << 0.0 << 1
                                               << true << QColor(0x20, 0x20, 0x20, 176) << 1;
        QTest::newRow("ink covers")
            << "Ink Brush" << QColor(Qt::red) << paper << 1.0 << 1 << true << QColor(Qt::red) << 0;
        QTest::newRow("hard eraser clears")
            << "Hard Eraser" << graphite << paper << 1.0 << 1 << true << none << 0;
        QTest::newRow("soft eraser, one pass") << "Soft Eraser" << graphite << paper << 1.0 << 1
                                               << true << QColor(40, 90, 200, 178) << 2;
        // Each pass keeps about 70 percent of the alpha that it meets: 255 becomes 178, and 178
        // becomes 125. The colour of the paper stays the same throughout.
        QTest::newRow("soft eraser, two passes") << "Soft Eraser" << graphite << paper << 1.0 << 2
                                                 << true << QColor(40, 90, 200, 125) << 2;
        QTest::newRow("soft eraser, no pressure") << "Soft Eraser" << graphite << paper << 0.0 << 1
                                                  << true << QColor(40, 90, 200, 200) << 2;
        // The alpha of the brush colour sets how much an eraser takes away: 128 of 255 is removed
        // and 127 remains. Its red, green and blue play no part.
        QTest::newRow("eraser with half-transparent colour")
            << "Hard Eraser" << QColor(0, 0, 0, 128) << paper << 1.0 << 1 << true
            << QColor(40, 90, 200, 127) << 2;
        QTest::newRow("zero-alpha colour paints nothing")
            << "Ink Brush" << QColor(255, 0, 0, 0) << paper << 1.0 << 1 << true << paper << 0;
        QTest::newRow("zero-alpha colour erases nothing")
            << "Hard Eraser" << QColor(255, 0, 0, 0) << paper << 1.0 << 1 << true << paper << 0;
        // Without the grain file the grain pass covers 190/255 over a core of 0.42 opacity.
        QTest::newRow("flat grain") << "Pencil Rough" << graphite << none << 1.0 << 1 << false
                                    << QColor(0x20, 0x20, 0x20, 175) << 2;
        QTest::newRow("flat dry grain") << "Dry Brush" << graphite << none << 1.0 << 1 << false
                                        << QColor(0x20, 0x20, 0x20, 132) << 2;
    }
    void painted_pixels()
    {
        QFETCH(QString, preset);
        QFETCH(QColor, color);
        QFETCH(QColor, background);
        QFETCH(double, pressure);
        QFETCH(int, passes);
        QFETCH(bool, texture);
        QFETCH(QColor, expected);
        QFETCH(int, tolerance);
        // The default engine finds the grain file by itself; the other one is given the empty
        // folder.
        BrushEngine engine = texture ? BrushEngine() : BrushEngine(root_without_texture.path());
        engine.set_preset(preset);
        engine.set_size(20);
        engine.set_color(color);
        Drawing drawing(background);
        // All passes belong to one stroke, so a repeated segment acts on what the previous pass
        // left and is not merged with it.
        for (int pass = 0; pass < passes; ++pass)
            drawing.stroke.render_segment(engine, {20, 50}, {100, 50}, pen(pressure));
        // The middle of the segment from x = 20 to x = 100, on its centre line and far from the
        // round ends and soft edges.
        const QColor actual = drawing.image.pixelColor(60, 50);
        const auto near = [tolerance](int a, int b) { return std::abs(a - b) <= tolerance; };
        // A fully transparent pixel has no meaningful colour, so only its alpha is compared.
        // Otherwise each channel may be off by the tolerance of the row, which absorbs the
        // rounding of partly transparent colours.
        const bool matches = near(actual.alpha(), expected.alpha()) &&
                             (expected.alpha() == 0 || (near(actual.red(), expected.red()) &&
                                                        near(actual.green(), expected.green()) &&
                                                        near(actual.blue(), expected.blue())));
        if (!matches)
            QFAIL(
                qPrintable(QStringLiteral("painted %1, expected %2")
                               .arg(actual.name(QColor::HexArgb), expected.name(QColor::HexArgb))));
    }

    // The digests are of strokes painted when the grain brush was a QPixmap, which needed a GUI
    // application; the QImage brush must paint the very same bytes without one.
    void textured_strokes_keep_their_pixels_data()
    {
        // A digest covers every byte of the image, so a difference of one step in one channel
        // fails its row. A deliberate change to how one of these presets paints needs a new
        // digest.
        QTest::addColumn<QString>("preset");
        QTest::addColumn<QByteArray>("digest");
        QTest::newRow("Pencil Rough")
            << "Pencil Rough"
            << QByteArray("dc117eac2a1aefbec2c801bb035dfe7266ab66bcb4f5eda8516c11091e0d7b56");
        QTest::newRow("Dry Brush")
            << "Dry Brush"
            << QByteArray("8c325a39e65fdbc926389fd33836694b93c5060b179db04cce780989468215fd");
        QTest::newRow("Texture Brush")
            << "Texture Brush"
            << QByteArray("c40618ad7c82e96267a5257b8f4427c86e4d7f04fad8725e3f198e934fb914cd");
        QTest::newRow("Rough Brush")
            << "Rough Brush"
            << QByteArray("d174e642707438558e713d6b203afc8d5f5bf32bbf2d185fa0f361f1dc3fc575");
    }
    void textured_strokes_keep_their_pixels()
    {
        QFETCH(QString, preset);
        QFETCH(QByteArray, digest);
        // Holds because the main function at the end of the file creates a plain QCoreApplication.
        QVERIFY(!QCoreApplication::instance()->inherits("QGuiApplication"));
        BrushEngine engine(qEnvironmentVariable("VELLOQUIN_SOURCE_DIR"));
        // Without the texture the engine would paint its flat substitute, and the digest would
        // differ for a reason that is hard to see. This check fails first and names the cause.
        QVERIFY(!engine.texture_source().isNull());
        engine.set_preset(preset);
        engine.set_size(18);
        engine.set_color(QColor(30, 60, 140));
        Drawing drawing;
        const QPointF points[] = {{20.5, 30.25}, {90, 120}, {150.7, 100.2}, {230, 220}, {60, 200}};
        // Five points give four segments, with pressures of 0.3, 0.47, 0.64 and 0.81, so the
        // digest covers several widths or opacities as well as positions between pixels.
        for (int i = 0; i + 1 < 5; ++i)
            drawing.stroke.render_segment(engine, points[i], points[i + 1],
                                          pen(0.3 + 0.17 * i, 0.4));
        // Hashes the raw memory, so the result depends on the pixel format and on the byte order
        // of the machine too. Rows of 256 pixels with four bytes each have no padding whose
        // content could vary.
        const QByteArray painted = QCryptographicHash::hash(
            QByteArrayView(reinterpret_cast<const char *>(drawing.image.constBits()),
                           drawing.image.sizeInBytes()),
            QCryptographicHash::Sha256);
        QCOMPARE(painted.toHex(), digest);
    }

    void a_zero_alpha_colour_still_records_its_tiles()
    {
        BrushEngine engine;
        engine.set_preset(QStringLiteral("Hard Eraser"));
        engine.set_color(QColor(0, 0, 0, 0));
        Drawing drawing(QColor(40, 90, 200));
        drawing.stroke.render_segment(engine, {100, 50}, {160, 50}, pen(1.0));
        const std::optional<UndoRecord> record = drawing.stroke.finish();
        QVERIFY(record);
        // Tiles are recorded for the area a segment covers, not for pixels that changed. The
        // segment from x = 100 to x = 160 crosses one tile border, which gives two tiles with
        // equal content before and after.
        QCOMPARE(record->before.size(), std::size_t(2));
        QCOMPARE(record->after, record->before);
    }

    void the_flat_substitute_covers_evenly()
    {
        BrushEngine engine(root_without_texture.path());
        engine.set_preset(QStringLiteral("Texture Brush"));
        engine.set_size(30);
        Drawing drawing;
        drawing.stroke.render_segment(engine, {20, 60}, {200, 60}, pen(1.0));
        const QRgb first = drawing.image.pixel(40, 55);
        // Without this check an untouched image would pass, since all of its pixels are equal.
        QVERIFY(qAlpha(first) > 0);
        // Samples 20 columns from x = 40 to x = 173 in three rows, at most 5 pixels from the
        // centre line of a brush of size 30, so neither edges nor ends come into it.
        for (int x = 40; x < 180; x += 7) {
            for (int y = 55; y <= 65; y += 5)
                QCOMPARE(drawing.image.pixel(x, y), first);
        }
    }

    // A horizontal and a vertical stroke started far apart show the same grain where both cover
    // fully: the grain belongs to the image, not to the stroke.
    void the_grain_is_fixed_to_the_image()
    {
        BrushEngine engine;
        engine.set_preset(QStringLiteral("Texture Brush"));
        engine.set_size(40);
        Drawing across, down;
        across.stroke.render_segment(engine, {10, 60}, {190, 60}, pen(1.0));
        down.stroke.render_segment(engine, {100, 10}, {100, 190}, pen(1.0));
        // Centred where the strokes cross, at (100, 60). It covers x from 87 to 112 and y from 47
        // to 72, at most 13 pixels from either centre line, while a brush of size 40 reaches about
        // 20.
        const QRect both(87, 47, 26, 26);
        QSet<QRgb> grain;
        for (int y = both.top(); y <= both.bottom(); ++y) {
            for (int x = both.left(); x <= both.right(); ++x) {
                QCOMPARE(across.image.pixel(x, y), down.image.pixel(x, y));
                grain.insert(across.image.pixel(x, y));
            }
        }
        // Flat paint would pass the comparison above as well, so the area must also hold more than
        // ten different colours to prove that grain was painted.
        QVERIFY2(grain.size() > 10, "the grain texture does not show");
    }

    void textured_brushes_are_cached_per_colour_size_and_opacity()
    {
        BrushEngine engine;
        engine.set_preset(QStringLiteral("Rough Brush"));
        engine.set_size(10);
        Drawing drawing;
        drawing.stroke.render_segment(engine, {10, 10}, {20, 20}, pen(1.0));
        // Same pressure, colour and size as the segment before, so the cached brush is used again
        // and the count stays at one.
        drawing.stroke.render_segment(engine, {20, 20}, {30, 25}, pen(1.0));
        QCOMPARE(engine.texture_cache().size(), std::size_t(1));
        // Half the pressure leads to another key, which adds a second brush beside the first.
        drawing.stroke.render_segment(engine, {30, 25}, {40, 25}, pen(0.5));
        QCOMPARE(engine.texture_cache().size(), std::size_t(2));
        engine.set_color(QColor(200, 10, 10));
        // A new colour empties the cache at once, without waiting for the next segment to be
        // painted.
        QCOMPARE(engine.texture_cache().size(), std::size_t(0));
    }

    void the_texture_cache_drops_the_least_recently_used()
    {
        TextureBrushCache cache;
        // Only the opacity varies between these keys. The brushes below carry the same number as
        // their red value, so a lookup that returns the wrong entry is noticed.
        const auto key = [](int opacity) {
            return TextureBrushKey{QStringLiteral("#202020"), 64, opacity};
        };
        for (int opacity = 0; opacity < 12; ++opacity)
            cache.insert(key(opacity), QBrush(QColor(opacity, 0, 0)));
        // Twelve entries fill the cache exactly. Finding key 0 counts as a use, which leaves key 1
        // as the one unused for longest, so inserting key 12 drops key 1. Without this lookup key
        // 0 would be dropped.
        QVERIFY(cache.find(key(0)));
        cache.insert(key(12), QBrush(Qt::blue));
        QCOMPARE(cache.size(), TextureBrushCache::CAPACITY);
        QVERIFY(!cache.find(key(1)));
        QVERIFY(cache.find(key(0)));
        QCOMPARE(cache.find(key(12))->color(), QColor(Qt::blue));
        QCOMPARE(cache.find(key(2))->color(), QColor(2, 0, 0));
        // Same size and opacity as an entry that is present, so the colour alone has to tell the
        // keys apart.
        QVERIFY(!cache.find(TextureBrushKey{QStringLiteral("#202021"), 64, 2}));
    }

    void a_tiny_segment_paints_a_dot_of_the_stroke_width()
    {
        BrushEngine engine;
        engine.set_preset(QStringLiteral("Ink Brush"));
        engine.set_size(10);
        Drawing drawing;
        // The ends lie less than 0.03 pixels apart, too close to give a line a direction, yet the
        // full width of 10 has to appear.
        drawing.stroke.render_segment(engine, {50, 50}, {50.02, 50.02}, pen(1.0));
        for (const QPoint inside : {QPoint(50, 50), QPoint(53, 50), QPoint(46, 50), QPoint(50, 53)})
            QCOMPARE(qAlpha(drawing.image.pixel(inside)), 255);
        // The centre of pixel (54, 54) is about 6.4 from the middle, outside the radius of 5
        // although a square of the same width nearly reaches it, so the dot must be round. The
        // other three lie about 6.5 away along the axes.
        for (const QPoint outside :
             {QPoint(56, 50), QPoint(43, 50), QPoint(50, 56), QPoint(54, 54)})
            QCOMPARE(qAlpha(drawing.image.pixel(outside)), 0);
    }

    // A wide tilted stroke across tiles lands in the stored drawing, stays within the returned
    // rectangles, and its record undoes and redoes it exactly.
    void a_stroke_is_bounded_stored_and_undoable()
    {
        BrushEngine engine;
        engine.set_preset(QStringLiteral("Rough Brush"));
        engine.set_size(24);
        Drawing drawing(QColor(250, 250, 240, 160));
        // A deep copy, taken after the background was filled and before the first segment, so it
        // is the state that undo must return to.
        const QImage original = drawing.image.copy();
        const QPointF points[] = {{30.5, 40.25}, {90, 110}, {140.7, 120.2}, {200, 200}, {230, 60}};
        QRectF dirty;
        for (std::size_t i = 0; i + 1 < std::size(points); ++i) {
            dirty |= drawing.stroke.render_segment(engine, points[i], points[i + 1],
                                                   pen(0.4 + 0.15 * double(i), 1.0));
        }
        // A reference to the drawing in the store, not a copy: it follows the tiles restored
        // further down, while the copy on the next line keeps the painted state for the redo.
        const QImage &stored = drawing.project.decode(1, drawing.project.active_layer_id);
        const QImage painted = stored.copy();
        const QRect changed = changed_area(original, painted);
        QVERIFY(!changed.isEmpty());
        // The united rectangle has fractional edges and is rounded outwards to whole pixels. A
        // changed pixel beyond it would stay stale in a view that repaints only the returned area.
        QVERIFY(dirty.toAlignedRect().contains(changed));

        const std::optional<UndoRecord> record = drawing.stroke.finish();
        QVERIFY(record);
        QCOMPARE(record->before.size(), std::size_t(4));
        // Several segments pass over the same tiles, so undo reaches the original only if each
        // tile keeps the pixels from its first capture, not from a later segment.
        restore_tiles(drawing.image, record->before);
        VQ_COMPARE_IMAGES(stored, original);
        restore_tiles(drawing.image, record->after);
        VQ_COMPARE_IMAGES(stored, painted);
    }
};

// Creates a QCoreApplication without GUI support, so all painting here has to work on QImage
// alone.
QTEST_GUILESS_MAIN(TestStrokeRender)
#include "test_stroke_render.moc"
