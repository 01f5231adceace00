/*
 * Checks how a RasterProject flattens its layers into images: output sizes and crops, patches
 * drawn into a kept image, layer selection, opacity, blending, the background, the layer filters
 * and the cache of filter results. A test builds its own small project, paints flat colours into
 * keys through a Stroke, changes layer fields directly, and then compares pixels or cache entries
 * with values worked out by hand. Colours are mostly compared as stored, that is premultiplied, so
 * expected values must be premultiplied too. Some tests call the filter functions directly to see
 * a filter's arithmetic without the compositing around it. Cache tests depend on call order,
 * because composites and filter calls add entries and move them from the old front to the recent
 * back.
 */
#include "core/brushes/stroke.h"
#include "core/layers/mt19937_array_seed.h"
#include "core/layers/raster_project.h"
#include "core/parallel_for.h"
#include "support/pixel_compare.h"

#include <QPainter>
#include <QtTest>

#include <cmath>
#include <set>
#include <stdexcept>

using namespace vq;

namespace {

// The stored, premultiplied value of one pixel.
QRgb raw(const QImage &image, int x, int y)
{
    // Reads the memory directly because pixelColor() would undo the premultiplication and bring in
    // rounding. The cast fits 32-bit formats, and neither coordinate is checked, so callers must
    // stay inside the image.
    return reinterpret_cast<const QRgb *>(image.constScanLine(y))[x];
}

// Empty when the premultiplied pixel is within the tolerance of (r, g, b, a) in every channel.
QString pixel_off(const QImage &image, int x, int y, const QList<int> &rgba, int tolerance)
{
    // Half-covering red, for example, is stored as (128, 0, 0, 128), so that is what a caller has
    // to expect, not (255, 0, 0, 128).
    const QRgb p = raw(image, x, y);
    const QList<int> actual{qRed(p), qGreen(p), qBlue(p), qAlpha(p)};
    for (int i = 0; i < 4; ++i) {
        if (std::abs(actual[i] - rgba[i]) > tolerance) {
            // The message reports all four channels even though the loop stops at the first one
            // that is off, so a failure shows the whole colour at once.
            return QStringLiteral("pixel (%1, %2) is (%3, %4, %5, %6), expected (%7, %8, %9, %10)")
                .arg(x)
                .arg(y)
                .arg(actual[0])
                .arg(actual[1])
                .arg(actual[2])
                .arg(actual[3])
                .arg(rgba[0])
                .arg(rgba[1])
                .arg(rgba[2])
                .arg(rgba[3]);
        }
    }
    // The null string is the success value that VQ_COMPARE_PIXEL tests with isEmpty().
    return {};
}

// This is a macro because QVERIFY2 returns from the function it stands in and reports that place;
// inside a helper it would leave only the helper. A braced colour list needs its own parentheses
// at the call, or its commas would split it into several macro arguments.
#define VQ_COMPARE_PIXEL(image, x, y, rgba, tolerance)                                             \
    do {                                                                                           \
        const QString off_ = pixel_off((image), (x), (y), (rgba), (tolerance));                    \
        QVERIFY2(off_.isEmpty(), qPrintable(off_));                                                \
    } while (false)

// Looks at alpha alone, which is enough for premultiplied pixels, where zero alpha goes with zero
// colour.
bool fully_transparent(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(raw(image, x, y)) != 0)
                return false;
        }
    }
    return true;
}

// Paints one colour into a key (the whole canvas when no area is given) the way a tool does.
void fill_key(RasterProject &project, int frame, const QString &layer_id, const QColor &color,
              const QRect &area = {})
{
    // Source mode replaces pixels, alpha included, so a translucent colour lands as given and a
    // second fill of the same area leaves nothing of the first. A null area means the whole
    // canvas, so a rectangle of zero width and height cannot be used to paint nothing. The painter
    // ends before painted() is called, so the image is complete and no longer being painted on by
    // then.
    Stroke stroke(project, frame, layer_id);
    QPainter painter(&stroke.image());
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(area.isNull() ? stroke.image().rect() : area, color);
    painter.end();
    stroke.painted();
}

// The layer belongs to no project and is meant for _apply_filter(), which takes the drawing as an
// argument. Its id is the same on each call, so tests that filter twice in one project use
// different frame numbers to keep the cache keys apart.
Layer filtered_layer(const QString &filter, double strength)
{
    Layer layer;
    layer.id = QStringLiteral("layer_filtered");
    layer.filter_name = filter;
    layer.filter_strength = strength;
    return layer;
}

// White at half coverage: blurring it changes nothing, so a filter's own arithmetic shows.
QImage half_white(int size = 64)
{
    // Stored as 128 in all four channels, since 255 x 128 / 255 = 128.
    return test::filled_image(size, size, QColor(255, 255, 255, 128));
}

} // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data fills the table for the
// slot of the same name without that ending, which then runs once for each row.
class TestComposite : public QObject
{
    Q_OBJECT

private slots:
    void sizes_scale_with_halves_to_even_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QSize>("size");
        // The halves show the rounding: 1921 x 0.5 = 960.5 goes to 960, while 1923 x 0.5 = 961.5
        // goes to 962 and 1081 x 0.5 = 540.5 to 540. Results below one pixel, and scales that are
        // negative or not a number, end at 1 x 1 and not at an empty image.
        QTest::newRow("quarter of full HD") << 1920 << 1080 << 0.25 << QSize(480, 270);
        QTest::newRow("half a pixel down to even") << 1921 << 1080 << 0.5 << QSize(960, 540);
        QTest::newRow("half a pixel up to even") << 1923 << 1081 << 0.5 << QSize(962, 540);
        QTest::newRow("enlarged") << 100 << 64 << 1.5 << QSize(150, 96);
        QTest::newRow("never below one pixel") << 64 << 64 << 0.001 << QSize(1, 1);
        QTest::newRow("zero") << 64 << 64 << 0.0 << QSize(1, 1);
        QTest::newRow("negative") << 64 << 64 << -2.0 << QSize(1, 1);
        QTest::newRow("not a number") << 64 << 64 << std::nan("") << QSize(1, 1);
    }
    void sizes_scale_with_halves_to_even()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(double, scale);
        QFETCH(QSize, size);
        RasterProject project(width, height);
        // The layers alone and the frame with its background must agree on size and format for the
        // same scale.
        const QImage composite = project.composite(1, scale);
        const QImage frame = project.frame_image(1, scale);
        QCOMPARE(composite.size(), size);
        QCOMPARE(frame.size(), size);
        QCOMPARE(composite.format(), argb32());
        QCOMPARE(frame.format(), argb32());
    }

    void a_scale_too_large_to_allocate_gives_a_null_image()
    {
        // The side would be 64 x 1e12 = 6.4e13 pixels, far beyond the range of int. The key is
        // painted so that there is a drawing to scale, and both calls must still return a null
        // image.
        RasterProject project(64, 64);
        fill_key(project, 1, project.layers[0].id, Qt::red);
        QVERIFY(project.composite(1, 1e12).isNull());
        QVERIFY(project.frame_image(1, 1e12).isNull());
    }

    void source_rect_is_cut_to_the_canvas_data()
    {
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QSize>("size"); // empty for a null image
        // Intersecting with the 1920 x 1080 canvas leaves 1920 - 1900 = 20 columns and 1080 - 1000
        // = 80 rows of the half-outside rectangle, and the scale applies after the cut: 10 x 40 at
        // 0.5. An explicit empty rectangle gives a null image, unlike leaving the argument out,
        // which takes the whole canvas.
        QTest::newRow("beyond the right edge") << QRect(2000, 0, 10, 10) << 1.0 << QSize();
        QTest::newRow("above and left") << QRect(-10, -10, 5, 5) << 1.0 << QSize();
        QTest::newRow("empty") << QRect() << 1.0 << QSize();
        QTest::newRow("half outside") << QRect(1900, 1000, 100, 100) << 1.0 << QSize(20, 80);
        QTest::newRow("half outside, scaled")
            << QRect(1900, 1000, 100, 100) << 0.5 << QSize(10, 40);
        QTest::newRow("inside") << QRect(10, 20, 30, 40) << 1.0 << QSize(30, 40);
    }
    void source_rect_is_cut_to_the_canvas()
    {
        QFETCH(QRect, rect);
        QFETCH(double, scale);
        QFETCH(QSize, size);
        RasterProject project(1920, 1080);
        const QImage image = project.composite(1, scale, rect);
        // The default QSize is (-1, -1) and counts as empty, so it can stand for a null image in
        // the table.
        QCOMPARE(image.isNull(), size.isEmpty());
        if (!size.isEmpty())
            QCOMPARE(image.size(), size);
    }

    void source_rect_picks_its_own_pixels()
    {
        RasterProject project(100, 80);
        const QString id = project.layers[0].id;
        // A single pixel makes an offset error visible: canvas (70, 10) must appear at (10, 10) in
        // a crop that starts at (60, 0), with its right-hand neighbour still transparent.
        fill_key(project, 1, id, Qt::red, QRect(70, 10, 1, 1));

        const QImage part = project.composite(1, 1.0, QRect(60, 0, 20, 20));
        QCOMPARE(part.pixelColor(10, 10), QColor(Qt::red));
        QCOMPARE(qAlpha(raw(part, 0, 0)), 0);
        QCOMPARE(qAlpha(raw(part, 11, 10)), 0);

        // Scaled, the rectangle's part fills the whole output.
        const QImage enlarged = project.composite(1, 2.0, QRect(70, 10, 1, 1));
        VQ_COMPARE_IMAGES(enlarged, test::filled_image(2, 2, Qt::red));
    }

    // A patch drawn into a kept composite gives the pixels of a composite of the patch's
    // rectangle, whatever the target held there before, and leaves the rest of it alone; so does
    // a patch made of parts flattened on several threads at once.
    void composite_into_patches_in_place_data()
    {
        QTest::addColumn<QString>("bottom");
        QTest::addColumn<bool>("in_parts");
        // The text selects the setup in the test below. "Multiply" and "Blur" are also passed on
        // unchanged as the blend mode and filter name, so they must be spelled as the project
        // knows them.
        QTest::newRow("bottom layer opaque and normal") << "normal" << false;
        QTest::newRow("bottom layer at half opacity") << "half" << false;
        QTest::newRow("bottom layer multiplied") << "Multiply" << false;
        QTest::newRow("bottom layer hidden") << "hidden" << false;
        QTest::newRow("no layer shown") << "none" << false;
        QTest::newRow("in parts, bottom layer at half opacity") << "half" << true;
        QTest::newRow("in parts, bottom layer blurred") << "Blur" << true;
    }
    void composite_into_patches_in_place()
    {
        QFETCH(QString, bottom);
        QFETCH(bool, in_parts);
        RasterProject project(96, 64);
        QVERIFY(project.add_layer());
        // The references are taken after add_layer(), so adding a layer cannot leave them
        // dangling.
        Layer &lower = project.layers[0];
        Layer &upper = project.layers[1];
        // With the patch at x 20 to 69 and y 10 to 49, the two drawings give it pixels of the
        // lower layer alone, of the upper alone, of both, and of neither, such as (65, 15). The
        // last kind must become transparent although the target held blue there.
        fill_key(project, 1, lower.id, QColor(200, 100, 50, 120), QRect(0, 0, 60, 40));
        fill_key(project, 1, upper.id, QColor(10, 200, 90, 200), QRect(30, 20, 60, 40));
        // A text that none of the earlier branches knows is taken as a blend mode, so a new kind
        // of row needs its own branch ahead of the last one.
        if (bottom == "half")
            lower.opacity = 0.5;
        else if (bottom == "hidden" || bottom == "none")
            lower.visible = false;
        else if (bottom == "Blur")
            lower.filter_name = bottom;
        else if (bottom != "normal")
            lower.blend_mode = bottom;
        if (bottom == "none")
            upper.visible = false;

        // Opaque blue is in neither drawing, so old target pixels that shine through the patch, or
        // writes outside it, show up in the comparisons.
        const QImage before = test::filled_image(96, 64, QColor(0, 0, 255, 255));
        QImage target = before;
        const QRect patch(20, 10, 50, 40);
        if (in_parts) {
            // The returned function is called from several threads at once on one target, which
            // works here because the strips share no rows.
            const std::function<void(const QRect &)> patch_part =
                project.composite_parts_into(target, 1);
            // Strips of three rows, the last one shorter.
            parallel_for((patch.height() + 2) / 3, [&](int strip) {
                // For 40 rows there are (40 + 2) / 3 = 14 strips. The last starts at row 10 + 39 =
                // 49, and the intersection with the patch cuts it to one row; without it, rows 50
                // and 51 outside the patch would be drawn too.
                patch_part(QRect(patch.x(), patch.y() + 3 * strip, patch.width(), 3) & patch);
            });
        } else {
            project.composite_into(target, 1, patch);
        }

        VQ_COMPARE_IMAGES(target.copy(patch), project.composite(1, 1.0, patch));
        // Putting the old pixels back into the patch area leaves a copy that can differ from the
        // start only outside the patch, so one whole-image comparison covers the surroundings. The
        // copy detaches when painted on, and the target keeps its pixels.
        QImage outside = target;
        QPainter painter(&outside);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(patch.topLeft(), before.copy(patch));
        painter.end();
        VQ_COMPARE_IMAGES(outside, before);
    }

    void layers_left_out_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::newRow("hidden") << "hidden";
        QTest::newRow("opacity 0") << "opacity 0";
        QTest::newRow("Opacity FX at strength 0") << "fx 0";
        QTest::newRow("first key after the frame") << "later key";
    }
    void layers_left_out()
    {
        QFETCH(QString, setting);
        RasterProject project(64, 64);
        Layer &layer = project.layers[0];
        fill_key(project, 1, layer.id, Qt::red);
        if (setting == "hidden") {
            layer.visible = false;
        } else if (setting == "opacity 0") {
            // Opacity 0 is set on the layer itself; the next branch reaches the same result
            // through the filter's strength.
            layer.opacity = 0;
        } else if (setting == "fx 0") {
            layer.filter_name = "Opacity FX";
            layer.filter_strength = 0;
        } else {
            // The key at frame 1 has to go, or frame 3 would hold its drawing and the new key at
            // frame 5 would not matter.
            project.clear_frame_key(1, layer.id);
            fill_key(project, 5, layer.id, Qt::red);
        }
        // Frame 3 has no key of its own and would normally hold the red of frame 1, so a
        // transparent result is due to the setting.
        QVERIFY(fully_transparent(project.composite(3)));
    }

    void opacity_fx_scales_the_layer_opacity_data()
    {
        QTest::addColumn<double>("opacity");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<double>("strength");
        QTest::addColumn<double>("effective");
        // Only Opacity FX brings its strength in: 0.8 x 0.5 = 0.4, while Blur at 0.3 leaves 0.8.
        // Strength 1.7 counts as 1, and opacity 1.5 as 1.
        QTest::newRow("other filter") << 0.8 << "Blur" << 0.3 << 0.8;
        QTest::newRow("Opacity FX at half") << 0.8 << "Opacity FX" << 0.5 << 0.4;
        QTest::newRow("strength above 1") << 0.8 << "Opacity FX" << 1.7 << 0.8;
        QTest::newRow("opacity above 1") << 1.5 << "None" << 0.5 << 1.0;
    }
    void opacity_fx_scales_the_layer_opacity()
    {
        QFETCH(double, opacity);
        QFETCH(QString, filter);
        QFETCH(double, strength);
        QFETCH(double, effective);
        RasterProject project(64, 64);
        Layer &layer = project.layers[0];
        fill_key(project, 1, layer.id, Qt::red);
        layer.opacity = opacity;
        layer.filter_name = filter;
        layer.filter_strength = strength;
        QCOMPARE(project.effective_layer_opacity(layer), effective);
        // The layer is pure red, so its premultiplied red equals its alpha: an effective opacity
        // of 0.4 gives 0.4 x 255 = 102 in both.
        const int alpha = int(std::nearbyint(effective * 255));
        VQ_COMPARE_PIXEL(project.composite(1), 5, 5, (QList<int>{alpha, 0, 0, alpha}), 1);
    }

    void blend_modes_combine_with_the_layers_beneath_data()
    {
        // Beneath (200, 100, 50), above (128, 255, 0), both opaque.
        QTest::addColumn<QString>("mode");
        // Worked for red: Multiply gives 200 x 128 / 255 = 100.4, Screen 200 + 128 - 100.4 =
        // 227.6, and Overlay, with 200 above half, 255 - 2 x 55 x 127 / 255 = 200.2. Overlay's
        // green has 100 beneath, below half, so it takes the other branch: 2 x 100 x 255 / 255 =
        // 200.
        QTest::addColumn<QList<int>>("expected");
        QTest::newRow("Normal") << "Normal" << QList<int>{128, 255, 0, 255};
        // a * b / 255
        QTest::newRow("Multiply") << "Multiply" << QList<int>{100, 100, 0, 255};
        // a + b - a * b / 255
        QTest::newRow("Screen") << "Screen" << QList<int>{228, 255, 50, 255};
        // beneath below half: 2ab / 255; otherwise 255 - 2 (255 - a)(255 - b) / 255
        QTest::newRow("Overlay") << "Overlay" << QList<int>{200, 200, 0, 255};
        QTest::newRow("unknown name draws normally") << "Darken" << QList<int>{128, 255, 0, 255};
    }
    void blend_modes_combine_with_the_layers_beneath()
    {
        QFETCH(QString, mode);
        QFETCH(QList<int>, expected);
        RasterProject project(64, 64);
        QVERIFY(project.add_layer());
        fill_key(project, 1, project.layers[0].id, QColor(200, 100, 50));
        fill_key(project, 1, project.layers[1].id, QColor(128, 255, 0));
        // Only the upper layer gets the mode; with both layers opaque, the stored values equal the
        // plain colours.
        project.layers[1].blend_mode = mode;
        VQ_COMPARE_PIXEL(project.composite(1), 7, 7, expected, 1);
    }

    void blend_mode_of_the_bottom_layer_looks_normal_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("Multiply") << "Multiply";
        QTest::newRow("Screen") << "Screen";
        QTest::newRow("Overlay") << "Overlay";
    }
    void blend_mode_of_the_bottom_layer_looks_normal()
    {
        QFETCH(QString, mode);
        RasterProject project(64, 64);
        // The background would give a wrong result away: multiplied with red, the left half would
        // turn from (128, 255, 0) into (128, 0, 0). The bottom layer's mode must not reach the
        // background beneath it.
        project.set_background(QColor("#FF0000"));
        Layer &layer = project.layers[0];
        fill_key(project, 1, layer.id, QColor(128, 255, 0), QRect(0, 0, 32, 64));
        // This goes into the same key as the fill before it, so one drawing has an opaque and a
        // translucent half, and both kinds of pixel are compared.
        fill_key(project, 1, layer.id, QColor(0, 0, 255, 100), QRect(32, 0, 32, 64));
        const QImage normal = project.frame_image(1);
        layer.blend_mode = mode;
        VQ_COMPARE_IMAGES(project.frame_image(1), normal);
        VQ_COMPARE_PIXEL(normal, 3, 3, (QList<int>{128, 255, 0, 255}), 0);
    }

    void reference_modes_choose_layers_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("reference"); // index of the reference layer, -1 for none
        QTest::addColumn<int>("hidden");    // index of a hidden layer, -1 for none
        QTest::addColumn<int>("active");
        QTest::addColumn<QString>("shown"); // one character per layer, bottom first
        // "all" takes visible layers whether marked as reference or not, "reference" the marked
        // ones, and "current" the active one. Hiding wins in each mode, and a missing or hidden
        // reference layer gives an empty image with no fallback to the others.
        QTest::newRow("all, reference layers too") << "all" << 1 << -1 << 2 << "111";
        QTest::newRow("all without the hidden") << "all" << 1 << 0 << 2 << "011";
        QTest::newRow("reference") << "reference" << 1 << -1 << 2 << "010";
        QTest::newRow("reference, none marked") << "reference" << -1 << -1 << 2 << "000";
        QTest::newRow("reference, hidden") << "reference" << 1 << 1 << 2 << "000";
        QTest::newRow("current") << "current" << 1 << -1 << 0 << "100";
        QTest::newRow("current, hidden") << "current" << -1 << 2 << 2 << "000";
        QTest::newRow("unknown mode takes all") << "everything" << 1 << -1 << 2 << "111";
    }
    void reference_modes_choose_layers()
    {
        QFETCH(QString, mode);
        QFETCH(int, reference);
        QFETCH(int, hidden);
        QFETCH(int, active);
        QFETCH(QString, shown);
        RasterProject project(64, 64);
        QVERIFY(project.add_layer());
        QVERIFY(project.add_layer());
        // The layers paint side by side in columns 0 to 9, 10 to 19 and 20 to 29, so sampling x =
        // 5, 15 and 25 tells which of them were drawn. An index of -1 matches no layer.
        for (int i = 0; i < 3; ++i) {
            Layer &layer = project.layers[std::size_t(i)];
            fill_key(project, 1, layer.id, Qt::green, QRect(i * 10, 0, 10, 10));
            layer.reference = i == reference;
            layer.visible = i != hidden;
        }
        project.active_layer_id = project.layers[std::size_t(active)].id;
        const QImage image = project.composite(1, 1.0, std::nullopt, mode);
        QString actual;
        for (int i = 0; i < 3; ++i)
            actual += qAlpha(raw(image, i * 10 + 5, 5)) == 255 ? '1' : '0';
        QCOMPARE(actual, shown);
    }

    void frame_image_puts_the_background_under_data()
    {
        QTest::addColumn<bool>("transparent");
        QTest::addColumn<bool>("force");
        QTest::addColumn<QList<int>>("empty_pixel");
        const QList<int> blue{0x33, 0x66, 0xCC, 255};
        // The forced flag matters only when the background is transparent: it then puts the stored
        // colour back, fully opaque.
        QTest::newRow("opaque background") << false << false << blue;
        QTest::newRow("transparent background") << true << false << QList<int>{0, 0, 0, 0};
        QTest::newRow("transparent, forced") << true << true << blue;
        QTest::newRow("opaque, forced") << false << true << blue;
    }
    void frame_image_puts_the_background_under()
    {
        QFETCH(bool, transparent);
        QFETCH(bool, force);
        QFETCH(QList<int>, empty_pixel);
        RasterProject project(64, 64);
        project.set_background(QColor("#3366CC"), transparent);
        fill_key(project, 1, project.layers[0].id, QColor(255, 0, 0, 128), QRect(0, 0, 8, 8));
        const QImage image = project.frame_image(1, 1.0, force);
        // This pixel lies outside the 8 x 8 drawing, so it shows the background alone.
        VQ_COMPARE_PIXEL(image, 40, 40, empty_pixel, 0);
        // Half-covering red over what lies beneath.
        const QList<int> over{128 + empty_pixel[0] * 127 / 255, empty_pixel[1] * 127 / 255,
                              empty_pixel[2] * 127 / 255, 128 + empty_pixel[3] * 127 / 255};
        // Over the blue this is (153, 50, 101, 255), for example 128 + 51 x 127 / 255 = 153 for
        // red; over nothing it is (128, 0, 0, 128). The integer divisions drop fractions, hence
        // the tolerance of 1.
        VQ_COMPARE_PIXEL(image, 3, 3, over, 1);
    }

    void filters_that_keep_the_pixels_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<double>("strength");
        // Opacity FX is listed because its strength acts through the layer's effective opacity, so
        // the filter step must not apply it to the pixels a second time.
        QTest::newRow("None") << "None" << 0.5;
        QTest::newRow("Opacity FX") << "Opacity FX" << 0.7;
        QTest::newRow("unknown filter") << "Emboss" << 0.5;
        QTest::newRow("Noise at strength 0") << "Noise" << 0.0;
        QTest::newRow("Blur at strength 0") << "Blur" << 0.0;
        QTest::newRow("Blur at the least amount") << "Blur" << 0.01;
    }
    void filters_that_keep_the_pixels()
    {
        QFETCH(QString, filter);
        QFETCH(double, strength);
        QImage drawing = test::filled_image(64, 64, Qt::transparent);
        // The temporary painter is destroyed at the end of the statement, so the image is no
        // longer being painted on when it is filtered. The translucent bar has edges that a blur
        // would visibly change.
        QPainter(&drawing).fillRect(QRect(10, 10, 20, 5), QColor(20, 40, 200, 180));
        RasterProject project(64, 64);
        VQ_COMPARE_IMAGES(project._apply_filter(drawing, filtered_layer(filter, strength), 1),
                          drawing);
    }

    void blur_spreads_an_edge()
    {
        QImage edge = test::filled_image(64, 64, Qt::transparent);
        QPainter(&edge).fillRect(QRect(0, 0, 32, 64), Qt::black);
        auto softened = [&](double strength) {
            // Premultiplied black has no colour, so alpha alone describes the edge. The count of
            // partly covered pixels along row 32 is the width of the softened zone.
            const QImage blurred = RasterProject::_blur_image(edge, strength);
            int partial = 0;
            for (int x = 0; x < 64; ++x) {
                const int alpha = qAlpha(raw(blurred, x, 32));
                partial += alpha > 0 && alpha < 255;
            }
            return std::pair(blurred, partial);
        };
        const auto [light, light_partial] = softened(0.2);
        const auto [heavy, heavy_partial] = softened(1.0);
        QCOMPARE(heavy.size(), edge.size());
        QCOMPARE(heavy.format(), argb32());
        // The first and last columns keep full and zero alpha: the blur does not fade the drawing
        // at the image border, and even at full strength it does not reach across half the image.
        QCOMPARE(qAlpha(raw(heavy, 0, 32)), 255);
        QCOMPARE(qAlpha(raw(heavy, 63, 32)), 0);
        QVERIFY(qAlpha(raw(heavy, 31, 32)) < 255);
        QVERIFY(qAlpha(raw(heavy, 32, 32)) > 0);
        QVERIFY2(light_partial >= 2, qPrintable(QString::number(light_partial)));
        QVERIFY2(heavy_partial > light_partial,
                 qPrintable(QStringLiteral("%1 <= %2").arg(heavy_partial).arg(light_partial)));
        // A uniform image must come back unchanged right up to its borders, which other filter
        // tests rely on when they use half_white().
        VQ_COMPARE_IMAGES(RasterProject::_blur_image(half_white(), 0.7), half_white());
    }

    void shadow_offset_and_alpha_data()
    {
        QTest::addColumn<double>("strength");
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("alpha");
        // The rows follow offset = 3 + 16 x strength, rounded with halves to even, and alpha = 80
        // + 120 x strength with the fraction dropped. Strength 0.15625 gives 5.5, so 6, and 98.75,
        // so 98. Strength 0 still casts a shadow, unlike Blur and Noise, which do nothing there.
        QTest::newRow("strength 0") << 0.0 << 3 << 80;
        QTest::newRow("strength 1") << 1.0 << 19 << 200;
        QTest::newRow("offset 4.5 goes to even") << 0.09375 << 4 << 91;
        QTest::newRow("offset 5.5 goes to even") << 0.15625 << 6 << 98;
        QTest::newRow("strength 0.5") << 0.5 << 11 << 140;
    }
    void shadow_offset_and_alpha()
    {
        QFETCH(double, strength);
        QFETCH(int, offset);
        QFETCH(int, alpha);
        RasterProject project(64, 64);
        const QImage image = half_white();
        const QImage shadowed = project._apply_filter(image, filtered_layer("Shadow", strength), 1);
        // The shadow moves right and down, so the columns and rows before the offset have none and
        // keep the image's own 128s.
        const QList<int> untouched{128, 128, 128, 128};
        VQ_COMPARE_PIXEL(shadowed, offset - 1, 40, untouched, 0);
        VQ_COMPARE_PIXEL(shadowed, 40, offset - 1, untouched, 0);
        // Black at the shadow's alpha, covered by the half-covering image.
        const double shadow_alpha = alpha * 128.0 / 255.0;
        // At strength 1, 200 x 128 / 255 = 100.4 lies under the image, which lets 127 / 255 of it
        // through: 128 + 50 = 178. Black adds no colour, so only alpha grows.
        const int total = int(std::nearbyint(128 + shadow_alpha * 127.0 / 255.0));
        VQ_COMPARE_PIXEL(shadowed, offset, 40, (QList<int>{128, 128, 128, total}), 1);
        VQ_COMPARE_PIXEL(shadowed, 63, 63, (QList<int>{128, 128, 128, total}), 1);
    }

    void glow_colours_around_the_drawing()
    {
        RasterProject project(64, 64);
        const Layer glow = filtered_layer("Glow", 1.0); // colour #F3B43F at alpha 0.8

        // Uniform half-covering white over the glow at 0.8 x 128 / 255 coverage.
        const double g = 0.8 * 128 / 255;
        const double keep = 127.0 / 255;
        const QImage uniform = project._apply_filter(half_white(), glow, 1);
        // The glow adds its colour times g x keep, about 0.2, so roughly (176, 163, 140, 178) is
        // expected. The blur inside the filter does not matter here because the input is uniform.
        VQ_COMPARE_PIXEL(uniform, 30, 30,
                         (QList<int>{int(128 + 243 * g * keep), int(128 + 180 * g * keep),
                                     int(128 + 63 * g * keep), int(128 + 255 * g * keep)}),
                         2);

        QImage square = test::filled_image(64, 64, Qt::transparent);
        QPainter(&square).fillRect(QRect(24, 24, 16, 16), Qt::white);
        // Frame 2 keeps this call from finding the first result, since the layer, its revision and
        // the image size are the same and only the frame differs in the cache key.
        const QImage glowing = project._apply_filter(square, glow, 2);
        VQ_COMPARE_PIXEL(glowing, 31, 31, (QList<int>{255, 255, 255, 255}), 0);
        // This point is three pixels right of the square's last column, so what shows is glow
        // alone. Its alpha can reach 0.8 x 255 = 204, plus one for rounding. pixelColor() undoes
        // the premultiplication, which is coarse at low alpha, so the hue gets a margin of 8.
        const QColor halo = glowing.pixelColor(42, 31);
        QVERIFY2(halo.alpha() > 0 && halo.alpha() <= 205,
                 qPrintable(QString::number(halo.alpha())));
        QVERIFY2(std::abs(halo.red() - 243) <= 8 && std::abs(halo.green() - 180) <= 8 &&
                     std::abs(halo.blue() - 63) <= 8,
                 qPrintable(halo.name()));
    }

    void color_tint_keeps_transparency()
    {
        QImage image = test::filled_image(64, 64, Qt::transparent);
        QPainter painter(&image);
        painter.fillRect(QRect(0, 0, 8, 8), Qt::white);
        painter.fillRect(QRect(8, 0, 8, 8), Qt::black);
        painter.end();
        RasterProject project(64, 64);
        // #F3B43F at alpha 0.5 atop the existing pixels.
        const QImage tinted = project._apply_filter(image, filtered_layer("Color Tint", 0.5), 1);
        // Halfway to the tint, white becomes (255 + 243) / 2 = 249, 217.5 and 159, and black
        // 121.5, 90 and 31.5. Alpha stays as it was, so the empty area takes no colour.
        VQ_COMPARE_PIXEL(tinted, 2, 2, (QList<int>{249, 218, 159, 255}), 1);
        VQ_COMPARE_PIXEL(tinted, 10, 2, (QList<int>{122, 90, 32, 255}), 1);
        VQ_COMPARE_PIXEL(tinted, 30, 30, (QList<int>{0, 0, 0, 0}), 0);
    }

    void line_sharpen_darkens_and_firms_ink()
    {
        RasterProject project(64, 64);
        const QImage grey = test::filled_image(64, 64, QColor(128, 128, 128));
        const QImage sharpened =
            project._apply_filter(grey, filtered_layer("Line Sharpen", 0.5), 1);
        // v = 128 / 255; multiplied with itself at 0.325, then the (uniform) blur over at 0.17.
        const double v = 128.0 / 255;
        const double multiplied = 0.325 * v * v + 0.675 * v;
        // The result is about 111, darker than the 128 that went in: the multiply step gives
        // 0.421, and the blur laid over brings it to 0.435 of 255.
        const int expected = int(std::nearbyint((0.17 * v + 0.83 * multiplied) * 255));
        VQ_COMPARE_PIXEL(sharpened, 20, 20, (QList<int>{expected, expected, expected, 255}), 2);

        // A second frame number is used so that the cached result for the grey image cannot be
        // returned for this one.
        QImage empty = test::filled_image(64, 64, Qt::transparent);
        QVERIFY(
            fully_transparent(project._apply_filter(empty, filtered_layer("Line Sharpen", 1), 2)));
    }

    void noise_grains_in_a_repeating_tile()
    {
        RasterProject project(64, 64);
        // At 130 pixels the image is more than two 64-pixel tiles wide, so each of the first 66
        // columns has a partner one tile further right.
        const QImage grey = test::filled_image(130, 70, QColor(128, 128, 128));
        const QImage grained = project._apply_filter(grey, filtered_layer("Noise", 1.0), 1);
        std::set<int> values;
        for (int y = 0; y < grained.height(); ++y) {
            for (int x = 0; x < grained.width(); ++x) {
                const QRgb p = raw(grained, x, y);
                QCOMPARE(qAlpha(p), 255);
                // Even at full strength the grain moves the grey by at most 30 and leaves alpha
                // alone.
                QVERIFY2(std::abs(qRed(p) - 128) <= 30, qPrintable(QString::number(qRed(p))));
                if (x + 64 < grained.width())
                    QCOMPARE(p, raw(grained, x + 64, y));
                values.insert(qRed(p));
            }
        }
        // Without a minimum number of different values, an unchanged or evenly shifted image would
        // pass the checks above.
        QVERIFY2(values.size() > 20, qPrintable(QString::number(values.size())));
    }

    void noise_tile_follows_the_reference_generator()
    {
        RasterProject project(64, 64);
        const QImage tile = project._noise_brush().textureImage();
        QCOMPARE(tile.size(), QSize(64, 64));
        // The first values of the reference generator seeded with the key {184189}, top 9 bits,
        // values of 256 or more drawn again.
        const QList<int> first{232, 42, 197, 1, 206, 220, 129, 109};
        for (int x = 0; x < first.size(); ++x)
            VQ_COMPARE_PIXEL(tile, x, 0, (QList<int>{first[x], first[x], first[x], 255}), 0);
        // A second project must build the same tile, so the grain does not depend on which project
        // draws it.
        RasterProject other(64, 64);
        VQ_COMPARE_IMAGES(other._noise_brush().textureImage(), tile);
    }

    void reference_seed_matches_the_reference_generator_data()
    {
        QTest::addColumn<QList<quint32>>("key");
        QTest::addColumn<QList<quint32>>("outputs");
        QTest::newRow("four words")
            << QList<quint32>{0x123, 0x234, 0x345, 0x456}
            << QList<quint32>{1067595299u, 955945823u, 477289528u, 4107218783u, 4228976476u};
        // These outputs explain the start of the noise tile: their top 9 bits are 412, 232 and
        // 486. The first and third are 256 or more and are drawn again, so 232 becomes the first
        // grey value.
        QTest::newRow("noise seed")
            << QList<quint32>{184189} << QList<quint32>{3459847281u, 1950531919u, 4081375067u};
    }
    void reference_seed_matches_the_reference_generator()
    {
        QFETCH(QList<quint32>, key);
        QFETCH(QList<quint32>, outputs);
        // Seeding from an array of words differs from passing the number to the std::mt19937
        // constructor, so std::mt19937(184189) would give another sequence.
        std::mt19937 generator = reference_mt19937({key.begin(), key.end()});
        // The generator's result type may be wider than 32 bits, and QCOMPARE wants equal types,
        // hence the cast.
        for (const quint32 expected : outputs)
            QCOMPARE(quint32(generator()), expected);
    }

    void reference_seed_refuses_an_empty_key()
    {
        // The exception must come from the constructor, before a generator is seeded.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, Mt19937ArraySeed({}));
    }

    void held_frames_share_one_filter_result()
    {
        RasterProject project(64, 64);
        Layer &layer = project.layers[0];
        layer.filter_name = "Blur";
        fill_key(project, 1, layer.id, Qt::red, QRect(0, 0, 20, 20));
        fill_key(project, 5, layer.id, Qt::blue, QRect(0, 0, 20, 20));
        for (int frame = 1; frame <= 8; ++frame)
            project.composite(frame);
        // Frames 1 to 4 show the key at 1 and frames 5 to 8 the key at 5. The cache key holds that
        // source frame, not the frame asked for, so eight composites leave two entries, the older
        // in front.
        QCOMPARE(project.filter_cache.size(), std::size_t(2));
        QCOMPARE(project.filter_cache.front().key,
                 (FilterKey{1, layer.id, layer.revision, 64, 64}));
        QCOMPARE(project.filter_cache.back().key, (FilterKey{5, layer.id, layer.revision, 64, 64}));
    }

    void a_cached_result_is_reused()
    {
        RasterProject project(64, 64);
        Layer &layer = project.layers[0];
        layer.filter_name = "Color Tint";
        fill_key(project, 1, layer.id, Qt::white);
        project.composite(2);
        QCOMPARE(project.filter_cache.size(), std::size_t(1));
        // Overwriting the stored image reveals a reuse: frame 3 holds the same key as frame 2, so
        // it must come out green and not tinted white.
        project.filter_cache.front().image.fill(Qt::green);
        QCOMPARE(project.composite(3).pixelColor(5, 5), QColor(Qt::green));
    }

    void drawing_filters_held_frames_again()
    {
        RasterProject project(64, 64);
        Layer &layer = project.layers[0];
        layer.filter_name = "Color Tint";
        layer.filter_strength = 0.5;
        fill_key(project, 1, layer.id, Qt::white);
        VQ_COMPARE_PIXEL(project.composite(3), 5, 5, (QList<int>{249, 218, 159, 255}), 1);
        // Redrawing the same key must replace the stale entry, so the count stays at one and the
        // entry carries the layer's new revision.
        fill_key(project, 1, layer.id, Qt::black);
        VQ_COMPARE_PIXEL(project.composite(3), 5, 5, (QList<int>{122, 90, 32, 255}), 1);
        QCOMPARE(project.filter_cache.size(), std::size_t(1));
        QCOMPARE(project.filter_cache.front().key.revision, layer.revision);
    }

    void a_changed_revision_or_size_misses()
    {
        RasterProject project(64, 64);
        Layer &layer = project.layers[0];
        layer.filter_name = "Color Tint";
        layer.filter_strength = 0.0;
        fill_key(project, 1, layer.id, Qt::white);
        // This composite stores the entry for the old strength, which the next one must not pick
        // up.
        const QRgb faint = raw(project.composite(1), 5, 5);

        // The window's layer controls touch the layer itself and leave the old entry to age out.
        layer.filter_strength = 1.0;
        // The cache key has no field for the strength, so without touch() the new setting would
        // still find the old result. The old entry stays, which makes two, while drawing through a
        // Stroke leaves one.
        layer.touch();
        QVERIFY(raw(project.composite(1), 5, 5) != faint);
        QCOMPARE(project.filter_cache.size(), std::size_t(2));

        // Frame, layer and revision are the same as before; only the size in the cache key
        // prevents the 64 x 64 result from being returned.
        const QImage smaller = test::filled_image(32, 32, Qt::white);
        QCOMPARE(project._apply_filter(smaller, layer, 1).size(), QSize(32, 32));
    }

    void filter_cache_drops_the_least_recently_used_data()
    {
        QTest::addColumn<bool>("low_memory");
        QTest::addColumn<int>("bound");
        QTest::newRow("normal") << false << 32;
        QTest::newRow("low memory") << true << 8;
    }
    void filter_cache_drops_the_least_recently_used()
    {
        QFETCH(bool, low_memory);
        QFETCH(int, bound);
        RasterProject project(64, 64);
        project.low_memory_mode = low_memory;
        Layer &layer = project.layers[0];
        layer.filter_name = "Blur";
        // Bare keys with no drawing are enough to make each frame its own source frame, so each
        // composite below adds one entry.
        for (int frame = 1; frame <= bound + 1; ++frame)
            project.keys[layer.id].insert(frame);
        for (int frame = 1; frame <= bound; ++frame)
            project.composite(frame);
        QCOMPARE(int(project.filter_cache.size()), bound);

        project.composite(1); // a hit makes frame 1 the most recently used
        // One entry too many pushes out the front. Frame 2 is there, because the hit moved frame 1
        // back; with a bound of 8 the order becomes 3 to 8, 1, 9.
        project.composite(bound + 1);
        QCOMPARE(int(project.filter_cache.size()), bound);
        std::set<int> frames;
        for (const FilterCacheEntry &entry : project.filter_cache)
            frames.insert(entry.key.source_frame);
        QVERIFY(frames.count(1));
        QVERIFY(!frames.count(2));
        QCOMPARE(project.filter_cache.front().key.source_frame, 3);
        QCOMPARE(project.filter_cache.back().key.source_frame, bound + 1);
    }

    // A file may hold drawings far larger than the canvas: the cache keeps no more bytes than its
    // entry bound of canvas-sized images.
    void filter_cache_is_bounded_in_bytes_data()
    {
        QTest::addColumn<bool>("low_memory");
        QTest::addColumn<int>("kept");
        // A canvas image takes 64 x 64 x 4 = 16384 bytes, and 32 of them make 524288, exactly two
        // large images of 262144, so reaching the limit is allowed. Eight make 131072, too little
        // for even one.
        QTest::newRow("normal: 32 canvas images hold two") << false << 2;
        QTest::newRow("low memory: 8 canvas images hold none") << true << 0;
    }
    void filter_cache_is_bounded_in_bytes()
    {
        QFETCH(bool, low_memory);
        QFETCH(int, kept);
        RasterProject project(64, 64);
        project.low_memory_mode = low_memory;
        Layer &layer = project.layers[0];
        layer.filter_name = "Blur";
        const QImage large = test::filled_image(256, 256, Qt::red); // 16 canvas images
        // The filtered image is returned at full size whether or not the cache keeps it; in low
        // memory mode nothing is stored at all.
        for (int frame = 1; frame <= 3; ++frame)
            QCOMPARE(project._apply_filter(large, layer, frame).size(), QSize(256, 256));
        QCOMPARE(int(project.filter_cache.size()), kept);
        // The third result pushes out the first, so the newest entry sits at the back.
        if (kept > 0)
            QCOMPARE(project.filter_cache.back().key.source_frame, 3);
    }
};

// Runs without a GUI application, which is enough for painting on QImage; QPixmap would need one.
// The moc file is included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestComposite)
#include "test_composite.moc"
