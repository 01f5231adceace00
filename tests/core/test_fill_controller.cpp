/*
 * Checks which results a FloodFillController delivers when requests overlap. A request returns an
 * id, and the matching signal later carries that id and an optional result, which the tests record
 * with QSignalSpy. A large canvas keeps the controller busy while further requests queue up,
 * replace earlier ones or are cancelled. Expected results come from calling build_fill_mask
 * directly with the same image and point. Signals arrive through the event loop, so a test has to
 * run it, with QTRY_COMPARE or processEvents, before it counts them.
 */
#include "core/fill/fill_controller.h"
#include "core/layers/image_functions.h"
#include "support/pixel_compare.h"

#include <QPainter>
#include <QSignalSpy>
#include <QtTest>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

using namespace vq;

namespace {

using MaybeResult = std::optional<FloodFillResult>;

// Long enough to compute that everything requested right after it is still waiting.
QImage large_open_canvas()
{
    QImage image(1920, 1080, argb32());
    image.fill(Qt::transparent);
    return image;
}

// Vertical lines at x = 10, 30, 60 and 100 split a strip into regions of different widths, so
// that the size of a result tells which click it answers.
QImage strip_of_regions()
{
    // The regions are 10, 19, 29, 39 and 19 pixels wide. The clicks at x = 5, 20, 45 and 80 fall
    // into the first four, which all differ; the fifth is as wide as the second and could not be
    // told from it by size.
    QImage image(120, 20, argb32());
    image.fill(Qt::transparent);
    for (const int x : {10, 30, 60, 100})
        for (int y = 0; y < image.height(); ++y)
            image.setPixel(x, y, qRgba(0, 0, 0, 255));
    return image;
}

void draw_square_outline(QImage &image, int low, int high)
{
    // Both low and high are drawn, so low 10 and high 29 leave 11 to 28 as the inside.
    for (int i = low; i <= high; ++i) {
        image.setPixel(i, low, qRgba(0, 0, 0, 255));
        image.setPixel(i, high, qRgba(0, 0, 0, 255));
        image.setPixel(low, i, qRgba(0, 0, 0, 255));
        image.setPixel(high, i, qRgba(0, 0, 0, 255));
    }
}

int id_of(const QSignalSpy &spy, int index)
{
    // Argument 0 of both ready signals is the request id, argument 1 the optional result.
    return spy.at(index).at(0).toInt();
}

MaybeResult result_of(const QSignalSpy &spy, int index)
{
    // An empty optional means that no region was found, but QVariant also returns one when the
    // argument holds another type.
    return spy.at(index).at(1).value<MaybeResult>();
}

// A failing QCOMPARE returns from this helper alone; the calling test is marked as failed but runs
// on.
void compare_results(const MaybeResult &actual, const MaybeResult &expected)
{
    QCOMPARE(actual.has_value(), expected.has_value());
    // Both are empty at this point, so there is nothing to dereference.
    if (!expected)
        return;
    QCOMPARE(actual->dirty, expected->dirty);
    QCOMPARE(actual->pixel_count, expected->pixel_count);
    QCOMPARE(actual->transparent_target, expected->transparent_target);
    VQ_COMPARE_IMAGES(actual->mask, expected->mask);
}

} // namespace

class TestFillController : public QObject
{
    Q_OBJECT

private slots:
    void only_the_newest_waiting_preview_is_delivered()
    {
        FloodFillController controller;
        QSignalSpy previews(&controller, &FloodFillController::preview_ready);
        const QImage strip = strip_of_regions();

        // The first request occupies the controller; 2 and 3 are replaced while they wait, and 4
        // remains. The first is obsolete as well by the time it ends, so its result is dropped.
        QCOMPARE(controller.request_preview(large_open_canvas(), QPointF(900, 500)), 1);
        QCOMPARE(controller.request_preview(strip, QPointF(5, 10)), 2);
        QCOMPARE(controller.request_preview(strip, QPointF(20, 10)), 3);
        QCOMPARE(controller.request_preview(strip, QPointF(45, 10), FillOptions{.gap_close = 0}),
                 4);

        // Previews run one at a time, so the first has been handled before the fourth arrives.
        QTRY_COMPARE(previews.count(), 1);
        QCOMPARE(id_of(previews, 0), 4);
        // The arguments after the point are tolerance 24, gap close 0, contiguous, expand 1 and
        // feather 0. The gap close matches the option of the fourth request, which shows that
        // options travel with their request.
        compare_results(result_of(previews, 0),
                        build_fill_mask(strip, QPointF(45, 10), 24, 0, true, 1, 0));
    }

    void obsolete_previews_are_not_delivered_data()
    {
        QTest::addColumn<bool>("by_fill");
        QTest::newRow("cancelled") << false;
        QTest::newRow("superseded by a fill") << true;
    }
    void obsolete_previews_are_not_delivered()
    {
        QFETCH(bool, by_fill);
        FloodFillController controller;
        QSignalSpy previews(&controller, &FloodFillController::preview_ready);
        QSignalSpy fills(&controller, &FloodFillController::fill_ready);
        const QImage strip = strip_of_regions();

        controller.request_preview(large_open_canvas(), QPointF(900, 500));
        controller.request_preview(strip, QPointF(5, 10));
        if (by_fill) {
            const int fill = controller.request_fill(strip, QPointF(80, 10));
            // The fill does not wait for the running preview.
            QTRY_COMPARE(fills.count(), 1);
            QCOMPARE(id_of(fills, 0), fill);
            compare_results(result_of(fills, 0), build_fill_mask(strip, QPointF(80, 10)));
        } else {
            // Drops the running preview as well as the waiting one.
            controller.cancel_previews();
        }

        // This one waits until the running preview has been handled, so it arrives last.
        const int last = controller.request_preview(strip, QPointF(20, 10));
        // A count of 1 shows that neither of the two earlier previews was delivered before this
        // one.
        QTRY_COMPARE(previews.count(), 1);
        QCOMPARE(id_of(previews, 0), last);
        compare_results(result_of(previews, 0), build_fill_mask(strip, QPointF(20, 10)));
    }

    void only_the_second_of_two_quick_fills_is_delivered()
    {
        FloodFillController controller;
        QSignalSpy fills(&controller, &FloodFillController::fill_ready);
        QSignalSpy failures(&controller, &FloodFillController::failed);
        // The first is small and finishes first: a controller that delivered it would show it.
        controller.request_fill(strip_of_regions(), QPointF(5, 10));
        const QImage large = large_open_canvas();
        const int second = controller.request_fill(large, QPointF(900, 500));
        QCOMPARE(second, 2);

        QTRY_COMPARE(fills.count(), 1);
        QCOMPARE(id_of(fills, 0), second);
        compare_results(result_of(fills, 0), build_fill_mask(large, QPointF(900, 500)));
        // Being superseded is not reported as a failure.
        QCOMPARE(failures.count(), 0);
    }

    void a_fill_without_region_is_delivered_as_none()
    {
        FloodFillController controller;
        QSignalSpy fills(&controller, &FloodFillController::fill_ready);
        // x = -5 lies outside the image. The signal still comes, with an empty optional, so the
        // caller learns that this id is done.
        const int id = controller.request_fill(strip_of_regions(), QPointF(-5, 10));
        QTRY_COMPARE(fills.count(), 1);
        QCOMPARE(id_of(fills, 0), id);
        QVERIFY(!result_of(fills, 0).has_value());
    }

    void reference_changed_after_the_request_does_not_change_the_result_data()
    {
        QTest::addColumn<bool>("as_waiting_preview");
        QTest::addColumn<bool>("shared");
        QTest::newRow("fill, copied") << false << false;
        QTest::newRow("waiting preview, copied") << true << false;
        QTest::newRow("fill, shared") << false << true;
        QTest::newRow("waiting preview, shared") << true << true;
    }
    void reference_changed_after_the_request_does_not_change_the_result()
    {
        QFETCH(bool, as_waiting_preview);
        QFETCH(bool, shared);
        // Copied, the pixels belong to the caller, who writes them in place: only a real copy
        // keeps them from changing under the computation. Shared, the image owns its pixels and
        // is painted over the way the canvas patches its composite.
        const int size = 40;
        // Zero bytes are transparent pixels. The QImage below borrows this buffer without owning
        // it, so the vector is declared first and outlives the image.
        std::vector<uchar> pixels(size_t(size) * size * 4, 0);
        QImage reference = shared ? empty_image(size, size)
                                  : QImage(pixels.data(), size, size, size * 4, argb32());
        draw_square_outline(reference, 10, 29);
        // Computed from a deep copy before the pixels are wiped. The check after it rules out that
        // two empty results compare as equal.
        const MaybeResult expected = build_fill_mask(reference.copy(), QPointF(20, 20));
        QVERIFY(expected);

        FloodFillController controller;
        QSignalSpy previews(&controller, &FloodFillController::preview_ready);
        QSignalSpy fills(&controller, &FloodFillController::fill_ready);
        const auto held =
            shared ? FloodFillController::Pixels::share : FloodFillController::Pixels::copy;
        int id = 0;
        if (as_waiting_preview) {
            // Keeps the next preview waiting, so that its pixels are overwritten before its
            // computation begins.
            controller.request_preview(large_open_canvas(), QPointF(900, 500));
            id = controller.request_preview(reference, QPointF(20, 20), {}, held);
        } else {
            id = controller.request_fill(reference, QPointF(20, 20), {}, held);
        }
        if (shared) {
            // Painting on an image whose data is shared detaches it first, so another holder keeps
            // the old pixels.
            QPainter painter(&reference);
            // Source mode replaces pixels; the default mode would leave them unchanged under a
            // transparent colour.
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.fillRect(reference.rect(), Qt::transparent);
        } else {
            // Writes to the buffer without going through QImage, so no detach takes place.
            std::memset(pixels.data(), 0, pixels.size());
        }

        QSignalSpy &delivered = as_waiting_preview ? previews : fills;
        QTRY_COMPARE(delivered.count(), 1);
        QCOMPARE(id_of(delivered, 0), id);
        compare_results(result_of(delivered, 0), expected);
    }

    void destroying_the_controller_with_tasks_in_flight_delivers_nothing()
    {
        auto controller = std::make_unique<FloodFillController>();
        QSignalSpy previews(controller.get(), &FloodFillController::preview_ready);
        QSignalSpy fills(controller.get(), &FloodFillController::fill_ready);
        QSignalSpy failures(controller.get(), &FloodFillController::failed);
        const QImage large = large_open_canvas();
        // One preview running, one waiting and four fills are outstanding when the controller
        // goes.
        controller->request_preview(large, QPointF(900, 500));
        controller->request_preview(large, QPointF(100, 100));
        for (int i = 0; i < 4; ++i)
            controller->request_fill(large, QPointF(300 + i, 400));
        controller.reset();

        // Gives a completion still in the queue the chance to arrive. The spies keep their records
        // after the controller is gone.
        QCoreApplication::processEvents();
        QCOMPARE(previews.count(), 0);
        QCOMPARE(fills.count(), 0);
        QCOMPARE(failures.count(), 0);
    }

    void destroying_the_controller_with_completions_queued_delivers_nothing()
    {
        auto controller = std::make_unique<FloodFillController>();
        QSignalSpy fills(controller.get(), &FloodFillController::fill_ready);
        controller->request_fill(strip_of_regions(), QPointF(5, 10));
        // The wake-up is posted but the event loop never runs before the controller goes.
        QThread::msleep(50);
        controller.reset();
        QCoreApplication::processEvents();
        QCOMPARE(fills.count(), 0);
    }
};

QTEST_GUILESS_MAIN(TestFillController)
#include "test_fill_controller.moc"
