/*
 * Checks how a RasterProject keeps its drawings, either as decoded images that can be painted on
 * or as PNG bytes. An edit takes the image from the store and marks its key dirty; moving the
 * memory window away sends dirty images to background encoders, and an image is dropped once its
 * bytes have arrived. Those results land only when the event loop runs, so code placed straight
 * after an eviction acts while the encode is still pending, and the QTRY macros then let the
 * results in. commit_all encodes without that wait. Each test builds its own project, so no state
 * passes between them.
 */
#include "core/brushes/stroke.h"
#include "core/constants.h"
#include "core/layers/background_jobs.h"
#include "core/layers/image_functions.h"
#include "core/layers/raster_project.h"
#include "support/pixel_compare.h"

#include <QPainter>
#include <QThreadPool>
#include <QtTest>

using namespace vq;

namespace {

// Paints a solid square into the store's own image, the way every tool edits.
void draw(RasterProject &project, int frame, const QColor &color, bool duplicate_held = false)
{
    Stroke stroke(project, frame, project.active_layer_id, duplicate_held);
    // The temporary painter ends with this statement, before the stroke is reported as painted.
    // The square covers pixels 2 to 9 both ways, which is why the tests sample (5, 5).
    QPainter(&stroke.image()).fillRect(QRect(2, 2, 8, 8), color);
    stroke.painted();
}

// Steps far away, past a blank key at the end, so that no drawn key is exposed in the window.
void step_away(RasterProject &project)
{
    // The last drawn key would otherwise be held up to the end and stay in the window. With this
    // key the frames around frame_end resolve to a blank one instead.
    project.keys[project.active_layer_id].insert(project.frame_end - 2);
    project.evict_around(project.frame_end);
}

// Keys are pairs of frame and layer, and only the frame is kept here, so the result is clear only
// for projects with drawings on a single layer.
std::set<int> decoded_frames(const RasterProject &project)
{
    std::set<int> frames;
    for (const auto &[key, image] : project.decoded())
        frames.insert(key.first);
    return frames;
}

} // namespace

// Qt Test runs the private slots as tests and takes the rows of a test from the slot of the same
// name ending in _data, so the two must be renamed together.
class TestFrameStore : public QObject
{
    Q_OBJECT

private slots:
    void painting_lands_in_the_store_without_a_copy()
    {
        RasterProject project(64, 64);
        const QString id = project.active_layer_id;
        draw(project, 1, Qt::red);
        // The red shows without any commit, so decode must have returned the image that was
        // painted and not something read from bytes.
        QCOMPARE(project.decode(1, id).pixel(5, 5), qRgb(255, 0, 0));
        QVERIFY(project.dirty().count({1, id}));
        QVERIFY(project.nonempty().count({1, id}));
        QVERIFY(project.modified);
        QCOMPARE(project.layers[0].revision, std::uint64_t(1));
        QVERIFY(!project.encoded().count({1, id})); // encoded only when it leaves the window
    }

    void drawing_on_a_held_frame_starts_a_key()
    {
        RasterProject project(64, 64);
        const QString id = project.active_layer_id;
        draw(project, 1, Qt::blue);
        project.commit_all();
        project.evict_around(project.frame_end + 2); // a window past the end: nothing decoded

        // Without the duplicate flag, a held frame gets a new blank key rather than the drawing it
        // was showing. Asking for the image does not count as painting, so the key is neither
        // dirty nor nonempty yet.
        QImage &fresh = project.edit_image(3, id);
        QVERIFY(project.exact(id, 3));
        QCOMPARE(qAlpha(fresh.pixel(5, 5)), 0);
        QVERIFY(!project.nonempty().count({3, id}));
        QVERIFY(!project.dirty().count({3, id}));

        // Frame 5 holds the blank key 3: its copy is transparent and carries no data.
        QImage &copied = project.edit_image(5, id, true);
        QCOMPARE(qAlpha(copied.pixel(5, 5)), 0);
        QVERIFY(!project.nonempty().count({5, id}));
    }

    void a_duplicated_held_drawing_with_data_is_nonempty()
    {
        RasterProject project(64, 64);
        const QString id = project.active_layer_id;
        draw(project, 1, Qt::green);
        project.commit_all();
        step_away(project);
        // Frame 4 holds key 1, whose image has left memory, so the copy has to be made from the
        // encoded bytes.
        QImage &copied = project.edit_image(4, id, true);
        QCOMPARE(copied.pixel(5, 5), qRgb(0, 255, 0));
        QVERIFY(project.nonempty().count({4, id}));
        copied.fill(Qt::black);
        QCOMPARE(project.decode(1, id).pixel(5, 5), qRgb(0, 255, 0)); // a deep copy

        // Key 11, a committed copy of the blank key 10, was never painted: only its stored bytes
        // tell that it has data.
        project.current_frame = 10;
        project.blank_key();
        project.current_frame = 11;
        project.duplicate_key();
        project.commit_all();
        QVERIFY(!project.nonempty().count({11, id}));
        project.edit_image(13, id, true);
        // Frame 13 holds key 11, which is transparent throughout but has bytes, so its copy counts
        // as nonempty. In the test above, the copy of key 3 did not, because that blank key had no
        // bytes.
        QVERIFY(project.nonempty().count({13, id}));
    }

    void edit_image_refuses_unknown_and_locked_layers()
    {
        RasterProject project(64, 64);
        QVERIFY_THROWS_EXCEPTION(ProjectError, project.edit_image(2, QStringLiteral("layer_x")));
        project.layers[0].locked = true;
        // The exception is caught by hand because its message is checked too. QFAIL leaves the
        // test if nothing is thrown.
        try {
            project.edit_image(2, project.active_layer_id);
            QFAIL("a locked layer was edited");
        } catch (const ProjectError &error) {
            QCOMPARE(error.message(), QStringLiteral("The active layer is locked"));
        }
        // Both refusals must come before anything is created: there is no key at frame 2 and no
        // decoded image left behind.
        QCOMPARE(project.keys.at(project.active_layer_id), std::set<int>{1});
        QVERIFY(project.decoded().empty());
    }

    void the_window_keeps_only_the_sources_around_the_centre_data()
    {
        QTest::addColumn<bool>("low_memory");
        QTest::addColumn<int>("centre");
        QTest::addColumn<std::set<int>>("kept");
        // The window is counted in frames, but what is kept are the keys those frames show. Frames
        // 9, 10 and 11 need keys 9 and 10, as 11 holds 10.
        QTest::newRow("radius 1 at 10") << false << 10 << std::set<int>{9, 10};
        QTest::newRow("radius 1 at the start") << false << 1 << std::set<int>{1};
        // Frames 12 and 13 both hold key 10 and frame 14 has its own, so a key three frames from
        // the centre is kept.
        QTest::newRow("radius 1 at 13") << false << 13 << std::set<int>{10, 14};
        QTest::newRow("radius 0 at 10") << true << 10 << std::set<int>{10};
    }
    void the_window_keeps_only_the_sources_around_the_centre()
    {
        QFETCH(bool, low_memory);
        QFETCH(int, centre);
        QFETCH(std::set<int>, kept);
        RasterProject project(64, 64);
        const QString id = project.active_layer_id;
        const std::vector<int> frames = {1, 9, 10, 14};
        for (int frame : frames)
            draw(project, frame, QColor(frame * 10, 0, 0));
        project.low_memory_mode = low_memory;
        project.evict_around(centre);
        // What leaves the window stays decoded until its bytes arrive from the encoder.
        QTRY_COMPARE(decoded_frames(project), kept);
        for (int frame : frames) {
            // A drawing that left must have bytes and no dirty mark. One that stayed must still be
            // dirty and have no bytes, since nothing has asked for its encode.
            QCOMPARE(project.encoded().count({frame, id}) == 1, kept.count(frame) == 0);
            QCOMPARE(project.dirty().count({frame, id}) == 1, kept.count(frame) == 1);
        }
        step_away(project); // every drawing leaves and survives as bytes
        QTRY_VERIFY(project.decoded().empty());
        for (int frame : frames) {
            const QImage back = project.decode(frame, id);
            QCOMPARE(back.pixel(5, 5), qRgb(frame * 10, 0, 0));
        }
    }

    void eviction_never_sets_modified()
    {
        RasterProject project(64, 64);
        draw(project, 1, Qt::red);
        project.modified = false;
        step_away(project);
        // Waiting for the encode brings its late result into the test as well; storing those bytes
        // must not mark the project as modified either.
        QTRY_COMPARE(project.pending_encodes(), std::size_t(0));
        project.decode(1, project.active_layer_id);
        project.commit_all();
        QVERIFY(!project.modified);
    }

    void an_unpainted_new_key_stays_blank_after_eviction()
    {
        RasterProject project(64, 64);
        const QString id = project.active_layer_id;
        // This creates the key and a decoded blank image, but mark_dirty is not called. Eviction
        // may therefore drop the image without encoding it, and the key itself remains.
        project.edit_image(30, id);
        project.evict_around(1);
        QVERIFY(project.exact(id, 30));
        QVERIFY(!project.encoded().count({30, id}));
        QVERIFY(!project.decoded().count({30, id}));
    }

    void the_window_is_bounded_in_bytes_as_well_as_in_entries_data()
    {
        QTest::addColumn<int>("side");
        QTest::addColumn<std::set<int>>("kept");
        QTest::newRow("canvas-sized drawings") << 64 << std::set<int>{1, 2, 3};
        // A side of 512 is 8 times the canvas side, so each drawing takes 64 times the bytes:
        // 1,048,576 against 16,384 at four bytes a pixel.
        QTest::newRow("drawings of 64 canvases") << 512 << std::set<int>{2};
    }
    // A file may hold drawings far larger than the canvas: the window keeps its neighbours only
    // while they take no more than a canvas-sized image per key, the shown frame whatever it takes.
    void the_window_is_bounded_in_bytes_as_well_as_in_entries()
    {
        QFETCH(int, side);
        QFETCH(std::set<int>, kept);
        RasterProject project(64, 64);
        const QString id = project.active_layer_id;
        QImage drawing(side, side, QImage::Format_ARGB32_Premultiplied);
        for (int frame = 1; frame <= 3; ++frame) {
            drawing.fill(QColor(frame * 50, 0, 0));
            project.keys[id].insert(frame);
            // The bytes keep the size of the file's drawing. display_image then decodes each one,
            // so that all three are in memory when the window is applied.
            project.store_file_image(frame, id, png_bytes(drawing));
            QVERIFY(project.display_image(frame, id));
        }
        project.evict_around(2);
        // No waiting is needed here: the drawings came in as bytes, so eviction has nothing to
        // encode and drops the images at once.
        QCOMPARE(decoded_frames(project), kept);
        QCOMPARE(project.decode(1, id).pixel(0, 0), qRgb(50, 0, 0));
    }

    void a_failed_encode_keeps_the_drawing()
    {
        // The PNG writer refuses images wider than a million pixels, which gives a real failure.
        RasterProject project(64, 64);
        const QString id = project.active_layer_id;
        QImage &image = project.edit_image(1, id);
        image = QImage(1000001, 1, argb32());
        image.fill(Qt::red);
        project.mark_dirty(1, id);
        project.commit_all();
        // A failed encode leaves the key dirty and without bytes, so the decoded image is the only
        // copy of the drawing.
        QVERIFY(project.dirty().count({1, id}));
        QVERIFY(!project.encoded().count({1, id}));
        step_away(project);
        // The failed background encode must still be counted as finished, or the count would stay
        // above zero. The image stays decoded although its key is outside the window.
        QTRY_COMPARE(project.pending_encodes(), std::size_t(0));
        QVERIFY(project.decoded().count({1, id}));
        QCOMPARE(project.decode(1, id).pixel(999999, 0), qRgb(255, 0, 0));
    }

    void a_drawing_painted_again_before_its_bytes_arrive_keeps_the_new_strokes()
    {
        RasterProject project(64, 64);
        const QString id = project.active_layer_id;
        draw(project, 1, Qt::red);
        step_away(project);
        // The result cannot land before the event loop runs, so the blue stroke below comes in
        // between however fast the encoder is.
        QCOMPARE(project.pending_encodes(), std::size_t(1));
        draw(project, 1, Qt::blue); // before the event loop hands over the red bytes
        QTRY_COMPARE(project.pending_encodes(), std::size_t(0));
        QVERIFY(!project.encoded().count({1, id})); // the red result was stale
        QVERIFY(project.dirty().count({1, id}));
        project.commit_all();
        QCOMPARE(image_from_png(project.encoded().at({1, id}), 64, 64).pixel(5, 5),
                 qRgb(0, 0, 255));
    }

    void only_the_image_that_left_the_window_goes_with_its_bytes()
    {
        // Key 1 leaves the window dirty, is blanked before its bytes arrive and drawn on again:
        // that new drawing never left, so committing it must keep it decoded for the painter
        // that holds it.
        RasterProject project(64, 64);
        const QString id = project.active_layer_id;
        draw(project, 1, Qt::red);
        step_away(project);
        project.blank_key();
        // The key is the same but the image is new, while the encode of the red one is still
        // pending. The store has to tell the two apart by more than frame and layer.
        QImage &image = project.edit_image(1, id);
        QPainter painter(&image);
        painter.fillRect(QRect(2, 2, 8, 8), Qt::blue);
        painter.end();
        project.mark_dirty(1, id);
        project.commit_all();
        QVERIFY(project.decoded().count({1, id}));
        // The addresses are compared, not the pixels: a reference taken before the commit must
        // still point at the stored image.
        QCOMPARE(&project.decoded().at({1, id}), &image);
        QCOMPARE(image_from_png(project.encoded().at({1, id}), 64, 64).pixel(5, 5),
                 qRgb(0, 0, 255));
    }

    void a_removed_or_replaced_key_takes_no_late_bytes()
    {
        RasterProject project(64, 64);
        const QString id = project.active_layer_id;
        draw(project, 5, Qt::red);
        draw(project, 6, Qt::red);
        step_away(project);
        QCOMPARE(project.pending_encodes(), std::size_t(2));
        // Both encodes are still pending here. Key 5 is then removed and key 6 replaced, and
        // neither late result may bring the red back.
        project.clear_frame_key(5, id);
        const QImage imported = test::filled_image(64, 64, Qt::green);
        project.set_frame_image(6, id, imported);
        // The import is encoded at once, so its bytes can be copied now and compared after the
        // late results have arrived.
        const QByteArray imported_bytes = project.encoded().at({6, id});
        QTRY_COMPARE(project.pending_encodes(), std::size_t(0));
        QVERIFY(!project.encoded().count({5, id}));
        QCOMPARE(project.encoded().at({6, id}), imported_bytes);
    }

    void a_moved_or_pasted_over_key_takes_no_late_bytes()
    {
        RasterProject project(64, 64);
        const QString id = project.active_layer_id;
        draw(project, 5, Qt::red);
        draw(project, 6, Qt::red);
        // The payload comes from a second project that is gone when the lambda returns, so pasting
        // must work without its source.
        const KeyPayload green = [&] {
            RasterProject source(64, 64);
            draw(source, 1, Qt::green);
            return source.copy_keys({1}, source.active_layer_id);
        }();
        step_away(project);
        QCOMPARE(project.pending_encodes(), std::size_t(2));
        // The second argument is an offset, so key 5 lands on frame 15. The late bytes of the old
        // key 5 must not recreate an entry at frame 5.
        project.move_keys({5}, 10, id); // key 5 is encoded on the spot for the move
        project.paste_keys(6, green, id);
        QTRY_COMPARE(project.pending_encodes(), std::size_t(0));
        QVERIFY(!project.encoded().count({5, id}));
        QCOMPARE(image_from_png(project.encoded().at({15, id}), 64, 64).pixel(5, 5),
                 qRgb(255, 0, 0));
        QCOMPARE(image_from_png(project.encoded().at({6, id}), 64, 64).pixel(5, 5),
                 qRgb(0, 255, 0));
    }

    void a_prefetched_drawing_is_used_only_while_its_bytes_stand()
    {
        RasterProject project(64, 64);
        const QString id = project.active_layer_id;
        project.set_frame_image(5, id, test::filled_image(64, 64, Qt::red));
        project.set_frame_image(6, id, test::filled_image(64, 64, Qt::blue));
        project.prefetch({5});
        // Two steps are needed: the pool finishes the reading, then the event loop hands the
        // results over to the project.
        background_pool().waitForDone();
        QCoreApplication::processEvents();
        QVERIFY(project.decoded().empty()); // read ahead, outside the memory window
        // The red image read ahead for key 5 belongs to bytes that are now replaced, so decode has
        // to pass it over and read the new ones.
        project.set_frame_image(5, id, test::filled_image(64, 64, Qt::green));
        QCOMPARE(project.decode(5, id).pixel(1, 1), qRgb(0, 255, 0));

        project.prefetch({6}); // still in flight when it is needed
        QCOMPARE(project.decode(6, id).pixel(1, 1), qRgb(0, 0, 255));
        project.prefetch({6}); // decoded already: nothing to read ahead
        QCOMPARE(project.decode(6, id).pixel(1, 1), qRgb(0, 0, 255));
    }

    // Small drawings all wait for their bytes (no count stalls the step that sends them off); in
    // low-memory mode none does. Either way every stroke reaches the file.
    void waiting_encodes_are_bounded_by_memory_data()
    {
        QTest::addColumn<bool>("low_memory");
        QTest::addColumn<std::size_t>("waiting");
        QTest::newRow("ordinary") << false << std::size_t(12);
        QTest::newRow("low memory") << true << std::size_t(0);
    }
    void waiting_encodes_are_bounded_by_memory()
    {
        QFETCH(bool, low_memory);
        QFETCH(std::size_t, waiting);
        RasterProject project(64, 64);
        project.low_memory_mode = low_memory;
        for (int frame = 1; frame <= 12; ++frame)
            draw(project, frame, QColor(frame * 20, 0, 0));
        step_away(project);
        // The count is taken before the event loop runs. In low-memory mode the encodes are
        // already complete when step_away returns, so nothing waits and no image stays decoded.
        QCOMPARE(project.pending_encodes(), waiting);
        QCOMPARE(project.decoded().size(), waiting);
        project.commit_all();
        QVERIFY(project.dirty().empty());
        // commit_all also settles the encodes that were waiting, and their images go because their
        // keys had already left the window.
        QVERIFY(project.decoded().empty());
        QCOMPARE(project.encoded().size(), std::size_t(12));
        QCOMPARE(
            image_from_png(project.encoded().at({7, project.active_layer_id}), 64, 64).pixel(5, 5),
            qRgb(140, 0, 0));
    }

    void a_project_can_go_while_its_drawings_are_encoding()
    {
        // The larger canvas gives the encoders more work than the 64 x 64 of the other tests. The
        // project is then destroyed with encodes still pending.
        auto project = std::make_unique<RasterProject>(512, 512);
        for (int frame = 1; frame <= 4; ++frame)
            draw(*project, frame, Qt::red);
        step_away(*project);
        QVERIFY(project->pending_encodes() > 0);
        project.reset();
        background_pool().waitForDone();
        QCoreApplication::processEvents(); // late results find no store to land in
        RasterProject next(64, 64);
        QVERIFY(next.encoded().empty());
    }

    void eviction_trims_the_filter_cache_to_its_bound()
    {
        RasterProject project(64, 64);
        // The entries get source frames 0 to 39 in order. Trimming to 32 drops 0 to 7 from the
        // front, which leaves 8 as the oldest.
        for (int i = 0; i < 40; ++i)
            project.filter_cache.push_back(
                {FilterKey{i, project.active_layer_id, 0, 1, 1}, QImage()});
        project.evict_around(1);
        QCOMPARE(project.filter_cache.size(), std::size_t(32));
        QCOMPARE(project.filter_cache.front().key.source_frame, 8); // the oldest went first
        project.low_memory_mode = true;
        project.evict_around(1);
        QCOMPARE(project.filter_cache.size(), std::size_t(8));
        project.cleanup_memory();
        QVERIFY(project.filter_cache.empty());
    }

    void display_image_reads_the_held_source()
    {
        RasterProject project(64, 64);
        const QString id = project.active_layer_id;
        // Key 5 replaces the key at frame 1, so frame 4 comes before every key and has nothing to
        // hold. Frame 9 holds key 5 and gets the store's own image, not a copy.
        project.keys[id] = {5};
        QCOMPARE(project.display_image(4, id), nullptr);
        draw(project, 5, Qt::yellow);
        const QImage *shown = project.display_image(9, id);
        QVERIFY(shown);
        QCOMPARE(shown, &project.decoded().at({5, id}));
    }

    void imported_images_are_fitted_and_encoded()
    {
        RasterProject project(1920, 1080);
        const QString id = project.active_layer_id;
        QImage picture = test::filled_image(100, 50, Qt::red);
        // Frame 3000 is beyond the limit, so the import lands on MAX_FRAMES and the project is
        // lengthened to reach it.
        project.set_frame_image(3000, id, picture);
        QCOMPARE(project.frame_end, MAX_FRAMES);
        QVERIFY(project.exact(id, MAX_FRAMES));
        QVERIFY(project.nonempty().count({MAX_FRAMES, id}));
        QVERIFY(!project.decoded().count({MAX_FRAMES, id}));
        const QImage stored = project.decode(MAX_FRAMES, id);
        QCOMPARE(stored.size(), QSize(1920, 1080));
        // The picture is scaled by 19.2, the smaller of 1920 / 100 and 1080 / 50, to 1920 x 960.
        // Centring leaves (1080 - 960) / 2 = 60 empty rows above and below, so it fills rows 60 to
        // 1019.
        QCOMPARE(qAlpha(stored.pixel(960, 59)), 0);
        QCOMPARE(stored.pixel(960, 60), qRgb(255, 0, 0));
        QCOMPARE(stored.pixel(960, 1019), qRgb(255, 0, 0));
        QCOMPARE(qAlpha(stored.pixel(960, 1020)), 0);
        QVERIFY_THROWS_EXCEPTION(ProjectError,
                                 project.set_frame_image(2, QStringLiteral("x"), picture));
    }

    void clearing_a_key_removes_all_its_state()
    {
        RasterProject project(64, 64);
        const QString id = project.active_layer_id;
        draw(project, 1, Qt::red);
        // The commit gives the key bytes as well, so that clearing has encoded state to remove.
        // The modified flag is reset afterwards to show that clearing sets it again.
        project.commit_all();
        project.modified = false;
        project.clear_frame_key(1, id);
        QVERIFY(project.keys.at(id).empty());
        QVERIFY(project.encoded().empty() && project.decoded().empty());
        QVERIFY(project.dirty().empty() && project.nonempty().empty());
        QVERIFY(project.modified);
    }
};

// The core application supplies the event loop through which background results reach the store;
// no GUI is needed.
QTEST_GUILESS_MAIN(TestFrameStore)
#include "test_frame_store.moc"
