/*
 * Checks build_fill_mask and the steps it is made of. The fill picks candidate pixels by colour
 * and alpha, blocks those close to a non-candidate so that small gaps close, looks for a seed near
 * the click, collects the region, expands it and may feather it. A leak guard can repeat the fill
 * with a stronger seal, whose result is not taken in every case. The first tests pin whole results
 * on small drawings, the next ones call _candidate_mask, _dilate_blocked and _nearest_seed alone,
 * and the last ones compare with plain_fill or count the pixels of narrow shapes.
 */
#include "core/fill/fill_mask.h"
#include "core/layers/image_functions.h"
#include "support/plain_fill.h"

#include <QPainter>
#include <QRandomGenerator>
#include <QtTest>

#include <limits>
#include <vector>

using namespace vq;
using namespace vq::test;

namespace {

const QRgb black = qRgba(0, 0, 0, 255);

QImage transparent_canvas(int width, int height)
{
    QImage image(width, height, argb32());
    image.fill(Qt::transparent);
    return image;
}

// Takes the image by value: setPixel detaches the copy, so the caller's picture stays unchanged
// and can serve several rows.
QImage with_vertical_line(QImage image, int x, QRgb color = black)
{
    for (int y = 0; y < image.height(); ++y)
        image.setPixel(x, y, color);
    return image;
}

// A 1-pixel square outline on rows and columns low and high, with holes in its top side.
QImage square_outline(int size, int low, int high, const std::vector<int> &top_holes = {})
{
    QImage image = transparent_canvas(size, size);
    for (int i = low; i <= high; ++i) {
        image.setPixel(i, low, black);
        image.setPixel(i, high, black);
        image.setPixel(low, i, black);
        image.setPixel(high, i, black);
    }
    // Done after the outline, because the holes are cut out of its top side.
    for (const int x : top_holes)
        image.setPixel(x, low, qRgba(0, 0, 0, 0));
    return image;
}

QRect rows_and_columns(int first, int last)
{
    // A QRect built from two points includes both: 11 to 28 is 18 pixels wide.
    return QRect(QPoint(first, first), QPoint(last, last));
}

// A two-pixel image: the clicked target on the left, the pixel to compare on the right.
QImage target_and_probe(const QColor &target, const QColor &probe)
{
    // Straight alpha keeps the exact colours; premultiplied storage would round them at a low
    // alpha such as 5.
    QImage image(2, 1, QImage::Format_ARGB32);
    image.setPixelColor(0, 0, target);
    image.setPixelColor(1, 0, probe);
    return image;
}

// Several tiles of line art: antialiased outlines, some closed, some with gaps, in two inks.
QImage line_art(int width, int height, quint32 seed)
{
    QImage image = transparent_canvas(width, height);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QRandomGenerator random(seed);
    // Shapes 0, 3, 6 and so on are translucent blue, the others black. Odd ones are closed
    // ellipses, even ones arcs of 300 to 359 degrees, which leave a gap; drawArc counts in
    // sixteenths of a degree.
    for (int i = 0; i < 40; ++i) {
        const QColor ink = i % 3 ? QColor(0, 0, 0) : QColor(40, 90, 200, 200);
        painter.setPen(QPen(ink, 1 + random.bounded(3)));
        // Sides measure 10 to 99 pixels, and a box may reach past the right or bottom edge of the
        // image.
        const QRectF box(random.bounded(width), random.bounded(height), 10 + random.bounded(90),
                         10 + random.bounded(90));
        if (i % 2)
            painter.drawEllipse(box);
        else
            painter.drawArc(box, random.bounded(360) * 16, (300 + random.bounded(60)) * 16);
    }
    return image;
}

} // namespace

class TestFillMask : public QObject
{
    Q_OBJECT

private slots:
    void fills_line_art_data()
    {
        QTest::addColumn<QImage>("image");
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<int>("gap_close");
        QTest::addColumn<bool>("contiguous");
        QTest::addColumn<int>("expand");
        QTest::addColumn<int>("feather");
        QTest::addColumn<bool>("filled");
        QTest::addColumn<QRect>("dirty");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("transparent");

        const QImage open = transparent_canvas(40, 30);
        const QImage line = with_vertical_line(open, 20);
        const QImage square = square_outline(40, 10, 29);
        const QImage one_hole = square_outline(40, 10, 29, {20});
        const QImage two_holes = square_outline(40, 10, 29, {19, 20});
        const QRect whole_open(0, 0, 40, 30);
        const QRect whole_square(0, 0, 40, 40);
        const QRect inside = rows_and_columns(11, 28);

        // All 40 x 30 = 1200 pixels are filled. The first result stands although it covers more
        // than 0.88 of the image.
        QTest::newRow("open canvas, retry not taken")
            << open << QPointF(20, 15) << 1 << true << 1 << 0 << true << whole_open << 1200 << true;
        // Gap close 1 alone would give columns 0 to 19. The retry blocks columns 17 to 19 left of
        // the line, and one expansion step takes 17 back: 18 x 30 = 540.
        QTest::newRow("line, stronger seal taken") << line << QPointF(10, 15) << 1 << true << 1 << 0
                                                   << true << QRect(0, 0, 18, 30) << 540 << true;
        // The seal leaves 12 to 27 in both directions, 16 x 16 = 256 pixels. Expansion adds 16 on
        // each side, which makes 320; the 18 x 18 interior lacks its four corners.
        QTest::newRow("closed outline")
            << square << QPointF(20, 20) << 1 << true << 1 << 0 << true << inside << 320 << true;
        QTest::newRow("1-pixel hole sealed")
            << one_hole << QPointF(20, 20) << 1 << true << 1 << 0 << true << inside << 320 << true;
        // The outline pixels at columns 18 and 21 each block one column of the hole, 19 and 20, so
        // a seal of one pixel closes a hole of two.
        QTest::newRow("2-pixel hole sealed")
            << two_holes << QPointF(20, 20) << 1 << true << 1 << 0 << true << inside << 320 << true;
        // The retry seals two pixels deep and leaves 13 to 26, 14 x 14 = 196 pixels; expansion
        // adds 4 x 14 = 56, which gives 252.
        QTest::newRow("hole leaks without sealing, retry seals")
            << one_hole << QPointF(20, 20) << 0 << true << 1 << 0 << true
            << rows_and_columns(12, 27) << 252 << true;
        // The fill takes everything outside the 20 x 20 square: 1600 - 400 = 1200.
        QTest::newRow("click outside near the edge") << square << QPointF(2, 2) << 1 << true << 1
                                                     << 0 << true << whole_square << 1200 << true;
        // The 76 outline pixels are the candidates, and the seal would leave none of them, so they
        // are filled unsealed. Expansion adds 80 pixels outside and 68 inside: 224 in all.
        QTest::newRow("click on the outline") << square << QPointF(10, 20) << 1 << true << 1 << 0
                                              << true << rows_and_columns(9, 30) << 224 << false;
        // The region is taken on both sides of the outline: 1200 outside and 320 inside, again
        // without the four inner corners.
        QTest::newRow("not contiguous") << square << QPointF(20, 20) << 1 << false << 1 << 0 << true
                                        << whole_square << 1520 << true;
        // The rectangle 11 to 28 grows on each side by 4, twice the feather. The count is still
        // that of the region before feathering.
        QTest::newRow("feather grows the rectangle")
            << square << QPointF(20, 20) << 1 << true << 1 << 2 << true << rows_and_columns(7, 32)
            << 320 << true;
        // Columns 0 to 17 grow by 6 to the right, up to 23; the other sides are held at the image
        // border.
        QTest::newRow("feather clipped to the image")
            << line << QPointF(10, 15) << 1 << true << 1 << 3 << true << QRect(0, 0, 24, 30) << 540
            << true;
        // -0.5 becomes 0 and lies inside, while 40.7 in the next row becomes 40, one past the last
        // column.
        QTest::newRow("fraction truncates toward zero")
            << open << QPointF(-0.5, 3) << 1 << true << 1 << 0 << true << whole_open << 1200
            << true;
        // Rows that expect no fill carry empty values for the remaining columns, which are not
        // compared.
        QTest::newRow("x beyond the width")
            << open << QPointF(40.7, 3) << 1 << true << 1 << 0 << false << QRect() << 0 << false;
        QTest::newRow("negative whole x")
            << open << QPointF(-1, 3) << 1 << true << 1 << 0 << false << QRect() << 0 << false;
        QTest::newRow("negative whole y")
            << open << QPointF(3, -1) << 1 << true << 1 << 0 << false << QRect() << 0 << false;
        // Converting NaN to an integer is undefined in C++; the expected answer is no fill.
        QTest::newRow("not a number")
            << open << QPointF(qQNaN(), 3) << 1 << true << 1 << 0 << false << QRect() << 0 << false;
        QTest::newRow("null reference")
            << QImage() << QPointF(0, 0) << 1 << true << 1 << 0 << false << QRect() << 0 << false;

        // Near the left edge so that the leak guard stays out; expansion takes back column 18
        // (a candidate) in its first round and reaches column 19 only while its alpha is below
        // the edge alpha of 101.
        const QImage soft_edge = with_vertical_line(line, 19, qRgba(0, 0, 0, 100));
        const QImage firm_edge = with_vertical_line(line, 19, qRgba(0, 0, 0, 101));
        // The seal leaves columns 0 to 17, and two steps add 18 and 19: 20 x 30 = 600.
        QTest::newRow("expansion under a soft edge")
            << soft_edge << QPointF(2, 15) << 1 << true << 2 << 0 << true << QRect(0, 0, 20, 30)
            << 600 << true;
        // The second step finds column 19 too opaque and adds nothing: 19 x 30 = 570.
        QTest::newRow("expansion stops at a firm edge")
            << firm_edge << QPointF(2, 15) << 1 << true << 2 << 0 << true << QRect(0, 0, 19, 30)
            << 570 << true;
        // The interior of an outline around the border of a 46 x 25 image is exactly 0.88 of it:
        // not more, so no leak and no retry (which would leave a 2-pixel margin).
        const QImage bordered = [] {
            QImage image = transparent_canvas(46, 25);
            QPainter painter(&image);
            painter.setPen(QColor(black));
            // A one-pixel pen draws the right and bottom sides at x + width and y + height, so 45
            // and 24 reach the last column and row of the 46 x 25 image.
            painter.drawRect(0, 0, 45, 24);
            return image;
        }();
        // The interior is 44 x 23 = 1012 of 1150 pixels. Without expansion, a retry would show as
        // a smaller rectangle.
        QTest::newRow("exactly 0.88 of the image is no leak")
            << bordered << QPointF(23, 12) << 0 << true << 0 << 0 << true << QRect(1, 1, 44, 23)
            << 1012 << true;
        // Adding to the largest int would overflow, so this row shows that the value is limited
        // before it is used.
        QTest::newRow("huge gap close clamps")
            << open << QPointF(20, 15) << std::numeric_limits<int>::max() << true << 1 << 0 << true
            << whole_open << 1200 << true;
        // Columns 18 and 19, which the expansion rows above win back, stay out: 18 x 30 = 540.
        QTest::newRow("no expansion") << soft_edge << QPointF(2, 15) << 1 << true << 0 << 0 << true
                                      << QRect(0, 0, 18, 30) << 540 << true;
    }
    void fills_line_art()
    {
        QFETCH(QImage, image);
        QFETCH(QPointF, point);
        QFETCH(int, gap_close);
        QFETCH(bool, contiguous);
        QFETCH(int, expand);
        QFETCH(int, feather);
        QFETCH(bool, filled);
        QFETCH(QRect, dirty);
        QFETCH(int, count);
        QFETCH(bool, transparent);

        const auto result =
            build_fill_mask(image, point, 24, gap_close, contiguous, expand, feather);
        QCOMPARE(result.has_value(), filled);
        // No region was expected and none came, so there is no result to read.
        if (!result)
            return;
        QCOMPARE(result->dirty, dirty);
        QCOMPARE(result->pixel_count, count);
        QCOMPARE(result->transparent_target, transparent);
        // The mask is cropped to the dirty rectangle: its pixel (0, 0) is the top left corner of
        // that rectangle, not of the image.
        QCOMPARE(result->mask.size(), dirty.size());

        int opaque = 0;
        int partial = 0;
        for (int y = 0; y < result->mask.height(); ++y) {
            for (int x = 0; x < result->mask.width(); ++x) {
                const QColor pixel = result->mask.pixelColor(x, y);
                opaque += pixel.alpha() == 255;
                partial += pixel.alpha() > 0 && pixel.alpha() < 255;
            }
        }
        // Without feathering a pixel is covered wholly or not at all, so the opaque ones must add
        // up to the count. Feathering leaves partly covered pixels and comes in another format.
        if (feather == 0) {
            QCOMPARE(result->mask.format(), QImage::Format_RGBA8888);
            QCOMPARE(opaque, count);
            QCOMPARE(partial, 0);
        } else {
            QCOMPARE(result->mask.format(), QImage::Format_ARGB32_Premultiplied);
            QVERIFY(partial > 0);
        }
    }

    void covered_pixels_are_the_region()
    {
        // The retry on the line leaves columns 18 and 19 unfilled; everything left of them is.
        const auto result =
            build_fill_mask(with_vertical_line(transparent_canvas(40, 30), 20), QPointF(10, 15));
        QVERIFY(result);
        // Row 7 stands for the others. The mask is 18 columns wide, and each column must be opaque
        // white.
        for (int x = 0; x < result->mask.width(); ++x)
            QCOMPARE(result->mask.pixelColor(x, 7), QColor(255, 255, 255, 255));
        const auto outline = build_fill_mask(square_outline(40, 10, 29), QPointF(20, 20));
        QVERIFY(outline);
        // Inner corners stay out: one 4-connected expansion pass cannot reach them.
        QCOMPARE(outline->mask.pixelColor(0, 0).alpha(), 0);
        // The mask starts at image pixel (11, 11). Image pixels (12, 11) and (11, 12) share a side
        // with the sealed area that begins at (12, 12) or its edge, while the corner meets it
        // diagonally.
        QCOMPARE(outline->mask.pixelColor(1, 0).alpha(), 255);
        QCOMPARE(outline->mask.pixelColor(0, 1).alpha(), 255);
    }

    void candidates_follow_the_tolerance_data()
    {
        QTest::addColumn<int>("tolerance");
        QTest::addColumn<QColor>("target");
        QTest::addColumn<QColor>("probe");
        QTest::addColumn<bool>("matches");
        QTest::addColumn<bool>("transparent");

        const QColor red(200, 40, 40, 255);
        // At tolerance 0 a squared colour distance of 1 still matches, but 1 + 1 = 2 in the next
        // row does not.
        QTest::newRow("0: one step of one channel")
            << 0 << red << QColor(201, 40, 40) << true << false;
        QTest::newRow("0: one step of two channels")
            << 0 << red << QColor(201, 41, 40) << false << false;
        // Alpha has a limit of its own: a difference of 18 passes at tolerance 0, and one of 24 at
        // tolerance 24 further down.
        QTest::newRow("0: alpha 18 off") << 0 << red << QColor(200, 40, 40, 237) << true << false;
        QTest::newRow("0: alpha 19 off") << 0 << red << QColor(200, 40, 40, 236) << false << false;
        // The limit is three times the squared tolerance: 3 x 576 = 1728, reached by 24 in each
        // channel. The next row has 576 + 576 + 625 = 1777 and fails.
        QTest::newRow("24: colour distance at the limit")
            << 24 << red << QColor(224, 64, 64) << true << false;
        QTest::newRow("24: colour distance past the limit")
            << 24 << red << QColor(224, 64, 65) << false << false;
        QTest::newRow("24: alpha 24 off") << 24 << red << QColor(200, 40, 40, 231) << true << false;
        QTest::newRow("24: alpha 25 off")
            << 24 << red << QColor(200, 40, 40, 230) << false << false;
        QTest::newRow("100: colour distance at the limit")
            << 100 << red << QColor(100, 140, 140) << true << false;
        QTest::newRow("255: anything matches opaque black")
            << 255 << QColor(0, 0, 0) << QColor(255, 255, 255, 0) << true << false;
        // Colour does not count for a transparent target, so red matches. The highest alpha that
        // matches is 8, 11 and 39 at tolerances 0, 24 and 255, which fits 8 + tolerance / 8 in
        // whole numbers.
        QTest::newRow("24: transparent target, alpha 11")
            << 24 << QColor(0, 0, 0, 0) << QColor(255, 0, 0, 11) << true << true;
        QTest::newRow("24: transparent target, alpha 12")
            << 24 << QColor(0, 0, 0, 0) << QColor(255, 0, 0, 12) << false << true;
        QTest::newRow("0: transparent target, alpha 8")
            << 0 << QColor(0, 0, 0, 0) << QColor(0, 0, 0, 8) << true << true;
        QTest::newRow("0: transparent target, alpha 9")
            << 0 << QColor(0, 0, 0, 0) << QColor(0, 0, 0, 9) << false << true;
        QTest::newRow("255: transparent target, alpha 39")
            << 255 << QColor(0, 0, 0, 0) << QColor(0, 0, 0, 39) << true << true;
        QTest::newRow("255: transparent target, alpha 40")
            << 255 << QColor(0, 0, 0, 0) << QColor(0, 0, 0, 40) << false << true;
        // A target with alpha below 32 is treated as transparent, so the green probe matches by
        // its alpha of 5. At 32, in the next row, the colours are compared and lie too far apart.
        QTest::newRow("target alpha 31 is transparent")
            << 24 << QColor(90, 0, 0, 31) << QColor(0, 200, 0, 5) << true << true;
        QTest::newRow("target alpha 32 is not")
            << 24 << QColor(90, 0, 0, 32) << QColor(0, 200, 0, 5) << false << false;
        // The limit is the one for 255, where alpha 39 still matches; a tolerance of -50 in the
        // next row gets the limit for 0, where 9 fails.
        QTest::newRow("tolerance above 255 clamps")
            << 9999 << QColor(0, 0, 0, 0) << QColor(0, 0, 0, 39) << true << true;
        QTest::newRow("negative tolerance clamps to 0")
            << -50 << QColor(0, 0, 0, 0) << QColor(0, 0, 0, 9) << false << true;
    }
    void candidates_follow_the_tolerance()
    {
        QFETCH(int, tolerance);
        QFETCH(QColor, target);
        QFETCH(QColor, probe);
        QFETCH(bool, matches);
        QFETCH(bool, transparent);

        // The click is on the left pixel, so mask[1] belongs to the probe.
        const CandidateMask candidate =
            _candidate_mask(target_and_probe(target, probe), QPoint(0, 0), tolerance);
        QCOMPARE(candidate.mask.size(), size_t(2));
        QCOMPARE(bool(candidate.mask[1]), matches);
        QCOMPARE(candidate.transparent_target, transparent);
    }

    void sealing_matches_the_square_window_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("misses_per_thousand");
        QTest::newRow("single pixel") << 1 << 1 << 0;
        QTest::newRow("one row") << 37 << 1 << 80;
        QTest::newRow("one column") << 1 << 29 << 80;
        QTest::newRow("narrower than the window") << 5 << 7 << 60;
        QTest::newRow("sparse lines") << 41 << 33 << 15;
        QTest::newRow("dense lines") << 33 << 41 << 150;
    }
    void sealing_matches_the_square_window()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, misses_per_thousand);
        // A seed made from the size gives a row the same pattern in each run, so a failure can be
        // repeated.
        QRandomGenerator random(uint(width * 1000 + height));
        FillMask candidate(size_t(width) * height);
        // bounded(1000) yields 0 to 999, so 80 misses per thousand clear about 8 percent of the
        // pixels, and 0 clears none.
        for (auto &pixel : candidate)
            pixel = random.bounded(1000) >= misses_per_thousand;
        for (int radius = 0; radius <= 8; ++radius) {
            QCOMPARE(_dilate_blocked(candidate, width, height, radius),
                     brute_force_safe(candidate, width, height, radius));
        }
        // The radius stops at 8, so 30 must give what 8 gives. A negative radius blocks nothing
        // further and returns the mask as it came.
        QCOMPARE(_dilate_blocked(candidate, width, height, 30),
                 brute_force_safe(candidate, width, height, 8));
        QCOMPARE(_dilate_blocked(candidate, width, height, -3), candidate);
    }

    // A ring is searched in its left and right columns first, row by row from the top and left
    // before right, corners included; then come the rest of its top and bottom rows. Ring 1 around
    // (20, 20) runs (19, 19), (21, 19), (19, 20), (21, 20), (19, 21), (21, 21), (20, 19), (20,
    // 21). The safe pixels of a row are listed with the later one first in several cases, so list
    // order cannot decide.
    void seed_search_walks_the_rings_in_order_data()
    {
        QTest::addColumn<QPoint>("start");
        QTest::addColumn<int>("gap_close");
        QTest::addColumn<QList<QPoint>>("safe_pixels");
        QTest::addColumn<QPoint>("seed");
        const QPoint centre(20, 20);
        QTest::newRow("start itself") << centre << 1 << QList<QPoint>{{20, 20}, {19, 19}} << centre;
        QTest::newRow("left before right")
            << centre << 1 << QList<QPoint>{{21, 19}, {19, 19}} << QPoint(19, 19);
        QTest::newRow("right of an upper row before left of a lower row")
            << centre << 1 << QList<QPoint>{{19, 20}, {21, 19}} << QPoint(21, 19);
        QTest::newRow("side columns before the top and bottom")
            << centre << 1 << QList<QPoint>{{20, 19}, {21, 21}} << QPoint(21, 21);
        QTest::newRow("top before bottom")
            << centre << 1 << QList<QPoint>{{20, 21}, {20, 19}} << QPoint(20, 19);
        QTest::newRow("inner ring first")
            << centre << 1 << QList<QPoint>{{18, 18}, {20, 21}} << QPoint(20, 21);
        // Column 26 is 6 rings from the centre. Column 27 in the next row is one too far, and (-1,
        // -1) stands for no seed.
        QTest::newRow("gap close 1 searches 6 rings")
            << centre << 1 << QList<QPoint>{{26, 20}} << QPoint(26, 20);
        QTest::newRow("gap close 1 stops after 6 rings")
            << centre << 1 << QList<QPoint>{{27, 20}} << QPoint(-1, -1);
        // Column 3 is 17 rings away, far beyond the 6 of gap close 1.
        QTest::newRow("unclamped gap close reaches further")
            << centre << 12 << QList<QPoint>{{3, 20}} << QPoint(3, 20);
        // A gap close of -20 still searches 3 rings. One of 40, in the next row, stops at 18 and
        // misses the pixel 19 rings away.
        QTest::newRow("at least 3 rings")
            << centre << -20 << QList<QPoint>{{20, 23}} << QPoint(20, 23);
        QTest::newRow("at most 18 rings")
            << centre << 40 << QList<QPoint>{{20, 39}} << QPoint(-1, -1);
        // Columns left of and rows above (0, 0) do not exist. In ring 2, (2, 0) belongs to the
        // right column and (1, 2) to the bottom row, so the column wins.
        QTest::newRow("ring clipped at the corner")
            << QPoint(0, 0) << 1 << QList<QPoint>{{1, 2}, {2, 0}} << QPoint(2, 0);
    }
    void seed_search_walks_the_rings_in_order()
    {
        QFETCH(QPoint, start);
        QFETCH(int, gap_close);
        QFETCH(QList<QPoint>, safe_pixels);
        QFETCH(QPoint, seed);
        const int size = 40;
        FillMask safe(size_t(size) * size, 0);
        // Masks are stored row by row, at y * size + x.
        for (const QPoint &pixel : safe_pixels)
            safe[size_t(pixel.y()) * size + pixel.x()] = 1;
        const auto found = _nearest_seed(safe, size, size, start, gap_close);
        // (-1, -1) cannot be a pixel, so it can stand for an empty result.
        QCOMPARE(found.value_or(QPoint(-1, -1)), seed);
    }

    void agrees_with_the_plain_computation_data()
    {
        QTest::addColumn<int>("tolerance");
        QTest::addColumn<int>("gap_close");
        QTest::addColumn<bool>("contiguous");
        QTest::addColumn<int>("expand");
        QTest::newRow("defaults") << 24 << 1 << true << 1;
        QTest::newRow("no sealing, no expansion") << 24 << 0 << true << 0;
        QTest::newRow("gap close 3, expand 4") << 24 << 3 << true << 4;
        QTest::newRow("strongest seal, widest expansion") << 100 << 8 << true << 12;
        QTest::newRow("not contiguous") << 24 << 2 << false << 2;
    }
    void agrees_with_the_plain_computation()
    {
        QFETCH(int, tolerance);
        QFETCH(int, gap_close);
        QFETCH(bool, contiguous);
        QFETCH(int, expand);
        // Not a multiple of any tile size, so that partial tiles at the edges take part. Two
        // pictures take turns, so that no step can lean on what an earlier fill left in memory.
        const std::vector<QImage> images{line_art(301, 203, 7), line_art(301, 203, 8)};
        // plain_fill gets straight-alpha ARGB32 pictures, converted once here rather than for each
        // click.
        std::vector<QImage> straight;
        for (const QImage &image : images)
            straight.push_back(image.convertToFormat(QImage::Format_ARGB32));
        // Counts the fills that were really compared, so the test does not pass when both sides
        // find no region at any point.
        int filled = 0;
        // Steps of 29 and 31 give 7 x 10 = 70 clicks in each picture.
        for (int y = 3; y < 203; y += 29) {
            for (int x = 5; x < 301; x += 31) {
                for (size_t i = 0; i < images.size(); ++i) {
                    // The centre of the pixel; truncation leads back to (x, y), the point given to
                    // plain_fill.
                    const auto result = build_fill_mask(images[i], QPointF(x + 0.5, y + 0.5),
                                                        tolerance, gap_close, contiguous, expand);
                    const auto expected = plain_fill(straight[i], QPoint(x, y), tolerance,
                                                     gap_close, contiguous, expand);
                    // Names the click and the picture in a failure message, since one data row
                    // runs through many of them.
                    const QByteArray where = QByteArray::number(x) + ", " + QByteArray::number(y) +
                                             " in picture " + QByteArray::number(qulonglong(i));
                    QVERIFY2(result.has_value() == expected.has_value(), where);
                    if (!expected)
                        continue;
                    ++filled;
                    QVERIFY2(result->dirty == expected->rect, where);
                    QVERIFY2(result->pixel_count == expected->count, where);
                    for (int my = 0; my < result->mask.height(); ++my) {
                        for (int mx = 0; mx < result->mask.width(); ++mx) {
                            // Back from mask to image coordinates, because selected is indexed
                            // over the whole picture, 301 pixels to a row.
                            const QPoint p = result->dirty.topLeft() + QPoint(mx, my);
                            const bool covered = result->mask.pixelColor(mx, my).alpha() == 255;
                            QVERIFY2(covered ==
                                         bool(expected->selected[size_t(p.y()) * 301 + p.x()]),
                                     where);
                        }
                    }
                }
            }
        }
        QVERIFY(filled > 0);
    }

    void thin_region_fills_unsealed()
    {
        // A 1-pixel channel between two broad lines: sealing leaves no seed within reach, so the
        // click fills the channel itself and the leak guard's retry cannot do better.
        QImage image = transparent_canvas(40, 30);
        // The lines fill columns 13 to 19 and 21 to 27. With a seal of 1, the nearest safe column
        // left of the click at 20 is 11, nine rings away, and gap close 1 searches 6.
        for (int x = 13; x <= 27; ++x) {
            if (x != 20)
                image = with_vertical_line(image, x);
        }
        const auto result = build_fill_mask(image, QPointF(20, 15), 24, 1, true, 0);
        QVERIFY(result);
        // Exactly column 20 over the full height, 1 x 30 pixels.
        QCOMPARE(result->dirty, QRect(20, 0, 1, 30));
        QCOMPARE(result->pixel_count, 30);
    }

    void serpentine_region_is_filled_whole()
    {
        // A single path that turns a thousand times, each turn one pixel wide.
        const int size = 1001;
        QImage image = transparent_canvas(size, size);
        // Odd rows are walls with one opening each; even rows stay open over their full width.
        for (int y = 1; y < size; y += 2) {
            for (int x = 0; x < size; ++x)
                image.setPixel(x, y, black);
            // The openings alternate: the right end for y = 1, the left end for y = 3. The path
            // must therefore run along a whole row to reach the next opening.
            image.setPixel((y / 2) % 2 ? 0 : size - 1, y, qRgba(0, 0, 0, 0));
        }
        // Gap close 0, because sealing would block a path that is one pixel wide.
        const auto result = build_fill_mask(image, QPointF(0, 0), 24, 0, true, 0);
        QVERIFY(result);
        // 501 open rows of 1001 pixels and 500 openings: 502001.
        QCOMPARE(result->pixel_count, (size / 2 + 1) * size + size / 2);
    }
};

QTEST_GUILESS_MAIN(TestFillMask)
#include "test_fill_mask.moc"
