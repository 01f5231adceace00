/*
 * Exercises the key frame operations of RasterProject against real PNG data. The fixed cases build
 * a project with set_keys, run one operation, then check the key sets with QCOMPARE and the pixels
 * with verify_key; refused operations are checked by comparing a Snapshot from before with one
 * from after. Drawings are told apart by colour alone, which is how a moved or copied key can be
 * traced to its first frame. The last test runs random operations on a project and on a KeyModel
 * side by side and compares the two after each step. Project state is built anew in each test or
 * round, so no case depends on another having run.
 */
#include "core/constants.h"
#include "core/layers/raster_project.h"
#include "support/pixel_compare.h"

#include <QThreadPool>
#include <QtTest>

#include <random>

using namespace vq;
using vq::test::filled_image;

// New key frame -> the frame its drawing was first made at (0: a blank key).
using KeyOrigins = QMap<int, int>;

namespace {

constexpr int SIDE = 64;

// Every frame of every layer gets its own colour, so a moved drawing can be told apart.
QColor colour_of(int frame, int layer_index)
{
    // Red takes the low byte of the frame and green the rest, so frames above 255 stay distinct:
    // frame 2400 on layer 0 gives (96, 9, 30). Blue carries the layer and stays within 255 for
    // layer indexes 0 to 3.
    return QColor(frame & 0xff, frame >> 8, 30 + 60 * layer_index);
}

// The picture a blank key has to show, in the size the test projects use.
QImage transparent()
{
    return empty_image(SIDE, SIDE);
}

// What the store holds for a key, read without decoding into the store.
QImage stored_pixels(const RasterProject &project, int frame, const QString &layer_id)
{
    // The decoded image comes first because it may hold a stroke that is newer than the encoded
    // bytes. With neither present, empty bytes go to image_from_png, and verify_key expects the
    // transparent picture of a blank key from that. Lookups use find, so checking a key adds no
    // entry to the store.
    const ImageKey key{frame, layer_id};
    if (const auto image = project.decoded.find(key); image != project.decoded.end())
        return image->second;
    const auto bytes = project.encoded.find(key);
    return image_from_png(bytes == project.encoded.end() ? QByteArray() : bytes->second,
                          project.width, project.height);
}

// Paints the whole image through the reference edit_image returns, then marks the key dirty, which
// leaves encoded bytes out of date until a commit. Drawing at a frame that has no key yet also
// creates the key; the random test relies on this.
void draw(RasterProject &project, int frame, const QString &layer_id, const QColor &colour)
{
    project.edit_image(frame, layer_id).fill(colour);
    project.mark_dirty(frame, layer_id);
}

// Sorts and drops repeats, to match the form in which the project holds its keys.
std::set<int> as_set(const QList<int> &frames)
{
    return {frames.begin(), frames.end()};
}

// Keeps order and repeats, unlike as_set, so that unsorted and repeated frames reach the operation
// under test as they were written.
std::vector<int> as_vector(const QList<int> &frames)
{
    return {frames.begin(), frames.end()};
}

// Gives the layer keys at `drawn` (each in colour_of its frame) and blank keys at `blank`, with
// every drawing encoded and the memory window trimmed, as after normal work.
void set_keys(RasterProject &project, int layer_index, const QList<int> &drawn,
              const QList<int> &blank = {})
{
    const QString layer_id = project.layers[std::size_t(layer_index)].id;
    // Replaces the layer's whole key set. Blank frames get a key and nothing else: no image, no
    // bytes and no nonempty mark are made for them here.
    project.keys[layer_id] = as_set(drawn + blank);
    for (int frame : drawn)
        draw(project, frame, layer_id, colour_of(frame, layer_index));
    // Committing comes before trimming, so the drawings have their bytes when images leave memory.
    // The window is centred on current_frame, so a test that wants another position sets
    // current_frame before calling set_keys.
    project.commit_all();
    project.evict_around(project.current_frame);
    // Cleared last, so that a later check of modified speaks only of the operation under test.
    project.modified = false;
}

// Checks that the key at `frame` shows the drawing first made at `original` (0: transparent).
void verify_key(const RasterProject &project, int layer_index, int frame, int original)
{
    // A failing check in here returns from this helper only. The test is recorded as failed, but
    // its caller carries on with the next statement.
    const QString layer_id = project.layers[std::size_t(layer_index)].id;
    // Asks for a key exactly at this frame. Comparing pixels alone would not do as clear a job,
    // since a held frame shows the drawing of an earlier key.
    QVERIFY2(project.exact(layer_id, frame), qPrintable(QStringLiteral("no key at %1").arg(frame)));
    const QImage expected =
        original ? filled_image(SIDE, SIDE, colour_of(original, layer_index)) : transparent();
    VQ_COMPARE_IMAGES(stored_pixels(project, frame, layer_id), expected);
}

// Everything a refused operation must leave alone.
struct Snapshot
{
    std::map<QString, std::set<int>> keys;
    std::map<ImageKey, QByteArray> encoded;
    // Only the keys of the decoded images are kept, not their pixels. Equality therefore shows
    // which images are in memory, and a test that cares about the pixels of an unsaved stroke has
    // to read them itself.
    std::set<ImageKey> decoded;
    std::set<ImageKey> dirty;
    std::set<ImageKey> nonempty;
    int frame_end = 0;
    int current_frame = 0;
    bool modified = false;
    // Compares all members in turn, so a field added to the struct takes part without further
    // work, provided snapshot() fills it.
    bool operator==(const Snapshot &) const = default;
};

Snapshot snapshot(const RasterProject &project)
{
    // The maps are copied, so later changes to the project do not reach the snapshot. The decoded
    // set starts empty here and is filled from the map's keys below.
    Snapshot state{.keys = project.keys,
                   .encoded = project.encoded,
                   .decoded = {},
                   .dirty = project.dirty,
                   .nonempty = project.nonempty,
                   .frame_end = project.frame_end,
                   .current_frame = project.current_frame,
                   .modified = project.modified};
    for (const auto &[key, image] : project.decoded)
        state.decoded.insert(key);
    return state;
}

} // namespace

// Qt Test calls each private slot as a test. A slot whose name ends in _data fills a table first,
// and the slot of the same name without that ending then runs once per row, reading the columns
// with QFETCH by name and exact type.
class TestKeyEditing : public QObject
{
    Q_OBJECT

private slots:
    void a_frame_record_moves_with_all_its_store_state()
    {
        RasterProject project(SIDE, SIDE);
        const QString layer_id = project.active_layer_id;
        project.keys[layer_id] = {3, 5};
        draw(project, 5, layer_id, Qt::blue);
        // Commits the blue drawing of frame 5 so that the target of the move has bytes and a
        // nonempty mark of its own, which the move has to replace.
        project.commit_all();
        draw(project, 3, layer_id, Qt::red);
        // Puts green bytes beside the red image on purpose. With two different colours the checks
        // can tell that the decoded image and the encoded bytes were both moved, and that neither
        // was made from the other.
        project.encoded[{3, layer_id}] = png_bytes(filled_image(SIDE, SIDE, Qt::green));

        project._move_frame_record(layer_id, 3, 5);
        const ImageKey moved{5, layer_id};
        VQ_COMPARE_IMAGES(project.decoded.at(moved), filled_image(SIDE, SIDE, Qt::red));
        VQ_COMPARE_IMAGES(image_from_png(project.encoded.at(moved), SIDE, SIDE),
                          filled_image(SIDE, SIDE, Qt::green));
        QVERIFY(project.dirty.count(moved) && project.nonempty.count(moved));
        const ImageKey left{3, layer_id};
        QVERIFY(!project.encoded.count(left) && !project.decoded.count(left));
        QVERIFY(!project.dirty.count(left) && !project.nonempty.count(left));

        // Moving a record onto itself must keep it. Code that clears the target first and then
        // moves the source would lose the drawing here.
        project._move_frame_record(layer_id, 5, 5);
        QVERIFY(project.dirty.count(moved));
        // A frame without state carries its absence along.
        project._move_frame_record(layer_id, 7, 5);
        QVERIFY(!project.encoded.count(moved) && !project.decoded.count(moved));
        QVERIFY(!project.dirty.count(moved) && !project.nonempty.count(moved));
    }

    void blank_key_discards_the_drawing_at_its_frame()
    {
        RasterProject project(SIDE, SIDE);
        set_keys(project, 0, {1});
        const QString layer_id = project.active_layer_id;

        // Acts on the active layer at the current frame, which is 1 in a new project. The key
        // stays but its drawing goes, so both the bytes and the nonempty mark must disappear.
        project.blank_key();
        verify_key(project, 0, 1, 0);
        QVERIFY(!project.encoded.count({1, layer_id}));
        QVERIFY(!project.nonempty.count({1, layer_id}));
        QVERIFY(project.modified);

        set_keys(project, 0, {1});
        // Frame 4 only holds the drawing of key 1. Blanking it must add a new key there and leave
        // the held drawing itself untouched.
        project.current_frame = 4;
        project.blank_key();
        QCOMPARE(project.keys[layer_id], (std::set<int>{1, 4}));
        verify_key(project, 0, 1, 1);
        verify_key(project, 0, 4, 0);
    }

    void duplicate_key_copies_the_previous_drawing_data()
    {
        QTest::addColumn<QList<int>>("drawn");
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("copied_from");
        // On an existing key the source is the key before it, not the key itself, so the drawing
        // at 5 is replaced by the one from 1.
        QTest::newRow("current frame is a key") << QList<int>{1, 5} << 5 << 1;
        QTest::newRow("current frame is held") << QList<int>{1} << 3 << 1;
        // With no earlier key there is nothing to copy, and the key at frame 1 ends up blank
        // although it had a drawing before.
        QTest::newRow("nothing before the key") << QList<int>{1} << 1 << 0;
    }
    void duplicate_key_copies_the_previous_drawing()
    {
        QFETCH(QList<int>, drawn);
        QFETCH(int, current);
        QFETCH(int, copied_from);
        RasterProject project(SIDE, SIDE);
        // Set before set_keys so that the memory window is trimmed around the frame the duplicate
        // is made at.
        project.current_frame = current;
        set_keys(project, 0, drawn);
        const ImageKey key{current, project.active_layer_id};

        project.duplicate_key();
        verify_key(project, 0, current, copied_from);
        // A copied drawing is left as a pending stroke that still has to be encoded. Where nothing
        // was copied the key has no data, so it must be neither dirty nor nonempty.
        QCOMPARE(bool(project.dirty.count(key)), copied_from != 0);
        QCOMPARE(bool(project.nonempty.count(key)), copied_from != 0);
        QVERIFY(project.modified);
        for (int frame : drawn) {
            if (frame != current)
                verify_key(project, 0, frame, frame);
        }
    }

    void delete_keys_protects_only_a_last_key_at_frame_start_data()
    {
        QTest::addColumn<QList<int>>("drawn");
        QTest::addColumn<QList<int>>("frames");
        QTest::addColumn<int>("deleted");
        QTest::addColumn<QList<int>>("left");
        // A layer's sole key survives deletion when it stands at frame 1, and the returned count
        // is then 0.
        QTest::newRow("only key at frame start")
            << QList<int>{1} << QList<int>{1} << 0 << QList<int>{1};
        QTest::newRow("first of two keys")
            << QList<int>{1, 5} << QList<int>{1} << 1 << QList<int>{5};
        // The protection depends on the position as well as the number: a sole key at frame 5 may
        // go, which leaves the layer with no keys.
        QTest::newRow("only key after frame start")
            << QList<int>{5} << QList<int>{5} << 1 << QList<int>{};
        // Frame 3 is no key and 9 is named twice, yet the count is 2: it counts keys removed, not
        // frames passed in.
        QTest::newRow("held frames and repeats")
            << QList<int>{2, 5, 9} << QList<int>{9, 3, 9, 2} << 2 << QList<int>{5};
    }
    void delete_keys_protects_only_a_last_key_at_frame_start()
    {
        QFETCH(QList<int>, drawn);
        QFETCH(QList<int>, frames);
        QFETCH(int, deleted);
        QFETCH(QList<int>, left);
        RasterProject project(SIDE, SIDE);
        set_keys(project, 0, drawn);
        const QString layer_id = project.active_layer_id;

        QCOMPARE(project.delete_keys(as_vector(frames)), deleted);
        QCOMPARE(project.keys[layer_id], as_set(left));
        // A call that deletes nothing must not mark the project as changed.
        QCOMPARE(project.modified, deleted > 0);
        for (int frame : drawn) {
            // A deleted key must take its bytes and its nonempty mark with it, or the store would
            // keep data that no key refers to.
            const bool kept = left.contains(frame);
            QCOMPARE(bool(project.encoded.count({frame, layer_id})), kept);
            QCOMPARE(bool(project.nonempty.count({frame, layer_id})), kept);
        }
        // Ahead of the first remaining key no drawing is shown. With {5} left, frame 4 must have
        // no source even though key 1 used to cover it.
        if (!left.isEmpty())
            QVERIFY(!project.source_frame(layer_id, left.front() - 1));
    }

    void copy_and_paste_keep_the_gaps_between_keys()
    {
        RasterProject project(SIDE, SIDE);
        set_keys(project, 0, {3, 7});
        const QString layer_id = project.active_layer_id;
        // A stroke still pending on key 3 must be part of the copy.
        draw(project, 3, layer_id, Qt::red);

        // Frame 4 is held and is skipped. The payload is keyed by distance from the first copied
        // key, so keys 3 and 7 become offsets 0 and 4. Copying also commits the pending stroke,
        // which is why nothing is dirty afterwards.
        const KeyPayload payload = project.copy_keys({3, 4, 7});
        QCOMPARE(payload.size(), std::size_t(2));
        QVERIFY(payload.count(0) && payload.count(4));
        QVERIFY(project.dirty.empty());

        // The anchor is added to each offset: 10 + 0 and 10 + 4.
        QCOMPARE(project.paste_keys(10, payload), (std::vector<int>{10, 14}));
        QCOMPARE(project.keys[layer_id], (std::set<int>{3, 7, 10, 14}));
        VQ_COMPARE_IMAGES(stored_pixels(project, 10, layer_id), filled_image(SIDE, SIDE, Qt::red));
        verify_key(project, 0, 14, 7);
        // The gap comes over as a hold: no keys are written between the pasted ones, so these
        // frames show key 10.
        for (int frame = 11; frame <= 13; ++frame)
            QCOMPARE(project.source_frame(layer_id, frame), std::optional<int>(10));
        QVERIFY(project.nonempty.count({14, layer_id}));
        // Pasting lengthens the timeline only when a key lands beyond its end; 14 is well inside
        // 120.
        QCOMPARE(project.frame_end, 120);
    }

    void paste_clamps_onto_the_last_frame_data()
    {
        QTest::addColumn<QList<int>>("drawn");
        QTest::addColumn<QList<int>>("written");
        QTest::addColumn<int>("last_from");
        // Anchored at 2399, offsets 0 and 4 aim at 2399 and 2403, and the second is pulled back to
        // 2400.
        QTest::newRow("gap of four") << QList<int>{3, 7} << QList<int>{2399, 2400} << 7;
        // Offsets 1 and 2 both end on 2400. The later one wins, so the drawing from frame 5
        // remains, while the returned list names 2400 once for each key written.
        QTest::newRow("three in a row") << QList<int>{3, 4, 5} << QList<int>{2399, 2400, 2400} << 5;
    }
    void paste_clamps_onto_the_last_frame()
    {
        QFETCH(QList<int>, drawn);
        QFETCH(QList<int>, written);
        QFETCH(int, last_from);
        RasterProject project(SIDE, SIDE);
        set_keys(project, 0, drawn);
        const KeyPayload payload = project.copy_keys(as_vector(drawn));

        QCOMPARE(project.paste_keys(2399, payload), as_vector(written));
        // The end of the timeline follows the pasted keys, from 120 up to the limit.
        QCOMPARE(project.frame_end, MAX_FRAMES);
        verify_key(project, 0, 2399, drawn.front());
        verify_key(project, 0, 2400, last_from);
    }

    void move_keys_keeps_the_spacing_data()
    {
        QTest::addColumn<QList<int>>("drawn");
        QTest::addColumn<QList<int>>("moving");
        QTest::addColumn<int>("delta");
        QTest::addColumn<int>("current");
        QTest::addColumn<KeyOrigins>("expected");
        QTest::addColumn<int>("expected_current");
        // The current frame travels by the same distance as the keys, here from 4 to 6.
        QTest::newRow("later") << QList<int>{3, 7} << QList<int>{3, 7} << 2 << 4
                               << KeyOrigins{{5, 3}, {9, 7}} << 6;
        // The first key stops at frame 1, so the real distance is -2 rather than -10. The other
        // key and the current frame use that same -2, which keeps the gap of four.
        QTest::newRow("past frame start")
            << QList<int>{3, 7} << QList<int>{3, 7} << -10 << 4 << KeyOrigins{{1, 3}, {5, 7}} << 2;
        // The two keys span 8 frames, so the first can go no further than 2400 - 8 = 2392. The
        // whole group moves by 2 and not by 10.
        QTest::newRow("past the last frame")
            << QList<int>{2390, 2398} << QList<int>{2390, 2398} << 10 << 2395
            << KeyOrigins{{2392, 2390}, {2400, 2398}} << 2397;
        // A moved key replaces the one it lands on; the drawing of frame 5 is gone afterwards.
        QTest::newRow("onto another key")
            << QList<int>{3, 5} << QList<int>{3} << 2 << 1 << KeyOrigins{{5, 3}} << 3;
        // Frame 4 shows key 3 but is no key, so key 3 stays. The distance is measured from 8, the
        // first real key among the given frames.
        QTest::newRow("held frames are not moved")
            << QList<int>{3, 8} << QList<int>{4, 8} << 1 << 8 << KeyOrigins{{3, 3}, {9, 8}} << 9;
        // A move removes the old keys by the rules of deletion, which keep a sole key at frame 1.
        // The drawing is therefore found at both 1 and 4.
        QTest::newRow("only key at frame start is copied")
            << QList<int>{1} << QList<int>{1} << 3 << 1 << KeyOrigins{{1, 1}, {4, 1}} << 4;
    }
    void move_keys_keeps_the_spacing()
    {
        QFETCH(QList<int>, drawn);
        QFETCH(QList<int>, moving);
        QFETCH(int, delta);
        QFETCH(int, current);
        QFETCH(KeyOrigins, expected);
        QFETCH(int, expected_current);
        RasterProject project(SIDE, SIDE);
        // The rows near the limit have keys far beyond the default end of 120, so the timeline is
        // lengthened to contain them before they are drawn.
        project.frame_end = std::max(project.frame_end, drawn.back());
        project.current_frame = current;
        set_keys(project, 0, drawn);

        project.move_keys(as_vector(moving), delta);
        const QList<int> expected_keys = expected.keys();
        QCOMPARE(project.keys[project.active_layer_id], as_set(expected_keys));
        for (auto key = expected.cbegin(); key != expected.cend(); ++key)
            verify_key(project, 0, key.key(), key.value());
        QCOMPARE(project.current_frame, expected_current);
        QVERIFY(project.modified);
    }

    void move_keys_without_keys_or_distance_changes_nothing()
    {
        RasterProject project(SIDE, SIDE);
        set_keys(project, 0, {3, 7});
        const Snapshot before = snapshot(project);
        // With no key among the frames the result is empty. With keys but no distance it is the
        // keys where they stand, sorted and without the held frame 4. Neither call may set
        // modified.
        QCOMPARE(project.move_keys({4, 5}, 2), std::vector<int>{});
        QCOMPARE(project.move_keys({7, 3, 4}, 0), (std::vector<int>{3, 7}));
        QVERIFY(snapshot(project) == before);
    }

    void a_stroke_that_cannot_be_encoded_is_neither_copied_nor_moved()
    {
        // The PNG writer refuses images wider than a million pixels: a real encoding failure.
        RasterProject project(SIDE, SIDE);
        set_keys(project, 0, {3, 7});
        const QString layer_id = project.active_layer_id;
        // The reference leads into the project's store, so assigning to it swaps the stored image
        // for the oversized one. The key still has its earlier bytes from set_keys, which makes a
        // wrong fallback to old data visible.
        QImage &image = project.edit_image(3, layer_id);
        image = QImage(1000001, 1, argb32());
        image.fill(Qt::red);
        project.mark_dirty(3, layer_id);

        // Key 7 could be encoded, yet the result is empty: one failed key stops the whole copy, so
        // a partial set of keys is not handed out.
        QVERIFY(project.copy_keys({3, 7}).empty()); // not the old bytes of key 3 as its copy
        // Taken after the copy, so that it covers the move alone. The returned 3 and 7 say that
        // the keys are still at their old frames.
        const Snapshot before = snapshot(project);
        QCOMPARE(project.move_keys({3, 7}, 2), (std::vector<int>{3, 7}));
        QVERIFY(snapshot(project) == before);
        // Snapshot does not compare decoded pixels, so the unsaved stroke is read here directly.
        // Its last pixel proves that the wide image is still there and was not replaced from the
        // old bytes.
        QCOMPARE(project.decode(3, layer_id).pixel(999999, 0), qRgb(255, 0, 0));
    }

    void extend_hold_moves_only_the_next_key_data()
    {
        QTest::addColumn<QList<int>>("drawn");
        QTest::addColumn<int>("frame");
        QTest::addColumn<int>("end");
        QTest::addColumn<KeyOrigins>("expected");
        QTest::addColumn<int>("expected_current");
        QTest::addColumn<int>("expected_end");
        // The given end is the last frame of the hold, so the next key goes to 9 + 1 = 10. That is
        // a move by 5, and the current frame goes from 1 to 6 with it.
        QTest::newRow("longer hold")
            << QList<int>{1, 5} << 1 << 9 << KeyOrigins{{1, 1}, {10, 5}} << 6 << 120;
        // Key 5 moves back by one to frame 4. The current frame would become 0 and is kept at 1.
        QTest::newRow("shorter hold")
            << QList<int>{1, 5} << 1 << 3 << KeyOrigins{{1, 1}, {4, 5}} << 1 << 120;
        // Only the key right after the hold is moved; key 20 keeps its place instead of being
        // pushed along.
        QTest::newRow("later keys stay")
            << QList<int>{1, 5, 20} << 1 << 9 << KeyOrigins{{1, 1}, {10, 5}, {20, 20}} << 6 << 120;
        // Without a next key there is nothing to move, and a hold that runs past the end of the
        // timeline lengthens it to 200.
        QTest::newRow("no later key")
            << QList<int>{1} << 1 << 200 << KeyOrigins{{1, 1}} << 1 << 200;
    }
    void extend_hold_moves_only_the_next_key()
    {
        QFETCH(QList<int>, drawn);
        QFETCH(int, frame);
        QFETCH(int, end);
        QFETCH(KeyOrigins, expected);
        QFETCH(int, expected_current);
        QFETCH(int, expected_end);
        RasterProject project(SIDE, SIDE);
        set_keys(project, 0, drawn);

        QVERIFY(project.extend_hold(frame, end));
        const QList<int> expected_keys = expected.keys();
        QCOMPARE(project.keys[project.active_layer_id], as_set(expected_keys));
        for (auto key = expected.cbegin(); key != expected.cend(); ++key)
            verify_key(project, 0, key.key(), key.value());
        QCOMPARE(project.current_frame, expected_current);
        QCOMPARE(project.frame_end, expected_end);
        QVERIFY(project.modified);
    }

    void extend_hold_from_a_held_frame_is_refused()
    {
        RasterProject project(SIDE, SIDE);
        set_keys(project, 0, {1, 5});
        const Snapshot before = snapshot(project);
        // Frame 2 merely shows key 1. A hold can be extended only from the frame its key stands
        // on.
        QVERIFY(!project.extend_hold(2, 9));
        QVERIFY(snapshot(project) == before);
    }

    void insert_exposure_time_lengthens_every_layer()
    {
        RasterProject project(SIDE, SIDE);
        project.add_layer();
        set_keys(project, 0, {1, 6});
        set_keys(project, 1, {1, 3});
        const QString a = project.layers[0].id;
        const QString b = project.layers[1].id;
        // Pending strokes: one inside the window that the insert leaves, one that moves.
        draw(project, 1, b, Qt::green);
        draw(project, 6, a, Qt::red);
        // The entry names a layer the project does not have. Dropping cached results layer by
        // layer would miss it, so the check below holds only if the whole cache is cleared.
        project.filter_cache.push_back({{6, QStringLiteral("layer_gone")}, transparent()});

        // The new frame goes in after frame 5, so it is frame 6 and keys from 6 on move by one.
        // Layer b has no such key and keeps its set, though the longer timeline applies to it as
        // well.
        QCOMPARE(project.insert_exposure_time(5), std::optional<int>(6));
        QCOMPARE(project.keys[a], (std::set<int>{1, 7}));
        QCOMPARE(project.keys[b], (std::set<int>{1, 3}));
        for (int frame = 1; frame <= 6; ++frame)
            QCOMPARE(project.source_frame(a, frame), std::optional<int>(1));
        QCOMPARE(project.frame_end, 121);
        QVERIFY(project.filter_cache.empty());
        // The strokes were encoded before the shift, so the moved key carries its bytes.
        QVERIFY(project.dirty.empty());
        VQ_COMPARE_IMAGES(image_from_png(project.encoded.at({7, a}), SIDE, SIDE),
                          filled_image(SIDE, SIDE, Qt::red));
        VQ_COMPARE_IMAGES(image_from_png(project.encoded.at({1, b}), SIDE, SIDE),
                          filled_image(SIDE, SIDE, Qt::green));
        // Only the keys shown around frame 6 stay decoded.
        for (const auto &[key, image] : project.decoded) {
            // Around frame 6, layer a needs keys 1 and 7 and layer b needs key 3. Key 1 of layer b
            // is outside, so its image has to leave memory, which is possible without loss only
            // because its stroke was encoded.
            const std::set<ImageKey> window{{1, a}, {7, a}, {3, b}};
            QVERIFY(window.count(key));
        }
        QVERIFY(project.modified);
    }

    void inserting_past_the_last_frame_is_refused()
    {
        RasterProject project(SIDE, SIDE);
        project.frame_end = MAX_FRAMES;
        set_keys(project, 0, {1, 6});
        const Snapshot before = snapshot(project);
        QCOMPARE(project.insert_exposure_time(5), std::nullopt);
        QCOMPARE(project.insert_blank_inbetween(5), std::nullopt);
        // One frame of room is left, so a count of 2 must be refused as a whole and not cut down
        // to 1.
        project.frame_end = MAX_FRAMES - 1;
        QCOMPARE(project.insert_exposure_time(5, 2), std::nullopt);
        // Put back because the snapshot includes frame_end and was taken at the limit.
        project.frame_end = MAX_FRAMES;
        QVERIFY(snapshot(project) == before);
    }

    void remove_exposure_time_removes_held_frames_only_data()
    {
        QTest::addColumn<QList<int>>("drawn");
        QTest::addColumn<int>("frame_end");
        QTest::addColumn<int>("frame");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("returned");
        QTest::addColumn<KeyOrigins>("expected");
        QTest::addColumn<int>("expected_end");
        const QString refused_key =
            "The next frame contains a drawing key; no exposure time can be removed.";
        // Frame 3 itself is removed, so key 6 becomes 5.
        QTest::newRow("held frame") << QList<int>{1, 6} << 120 << 3 << 1 << QString() << 3
                                    << KeyOrigins{{1, 1}, {5, 6}} << 119;
        // Frame 1 is a key, so removal starts at 2 and takes 2, 3 and 4. Key 10 becomes 7 and the
        // reported frame is 2, the first one removed.
        QTest::newRow("starts after the key") << QList<int>{1, 10} << 120 << 1 << 3 << QString()
                                              << 2 << KeyOrigins{{1, 1}, {7, 10}} << 117;
        // Only 119 and 120 exist, so two frames go instead of five. The reported frame is brought
        // back to 118, the new end.
        QTest::newRow("clipped at the last frame")
            << QList<int>{1} << 120 << 119 << 5 << QString() << 118 << KeyOrigins{{1, 1}} << 118;
        QTest::newRow("next frame is a key")
            << QList<int>{1, 2} << 120 << 1 << 1 << refused_key << 2 << KeyOrigins() << 0;
        // Frames 2 and 3 could be removed, but 4 is a key, so nothing is removed at all.
        QTest::newRow("range reaches a key")
            << QList<int>{1, 4} << 120 << 2 << 3 << refused_key << 2 << KeyOrigins() << 0;
        // Skipping the key at 120 leads past the end of the timeline, and the reported frame stays
        // at 120. In the refused rows the last two columns are fillers, as the test returns before
        // reading them.
        QTest::newRow("key at the last frame")
            << QList<int>{1, 120} << 120 << 120 << 1
            << "There is no exposure time after the selected frame." << 120 << KeyOrigins() << 0;
        QTest::newRow("one frame")
            << QList<int>{1} << 1 << 1 << 1 << "The timeline must keep at least one frame." << 1
            << KeyOrigins() << 0;
    }
    void remove_exposure_time_removes_held_frames_only()
    {
        QFETCH(QList<int>, drawn);
        QFETCH(int, frame_end);
        QFETCH(int, frame);
        QFETCH(int, count);
        QFETCH(QString, message);
        QFETCH(int, returned);
        QFETCH(KeyOrigins, expected);
        QFETCH(int, expected_end);
        RasterProject project(SIDE, SIDE);
        project.frame_end = frame_end;
        // The current frame is placed at the very end, so that a successful removal has to pull it
        // back with the timeline.
        project.current_frame = frame_end;
        set_keys(project, 0, drawn);
        const Snapshot before = snapshot(project);

        const TimeRemoval removal = project.remove_exposure_time(frame, count);
        QCOMPARE(removal.done, message.isEmpty());
        QCOMPARE(removal.message, message);
        QCOMPARE(removal.frame, std::optional<int>(returned));
        // A refusal has to leave the project as it was, and the expected keys of such a row are
        // empty, so the checks below must not run.
        if (!removal.done) {
            QVERIFY(snapshot(project) == before);
            return;
        }
        const QList<int> expected_keys = expected.keys();
        QCOMPARE(project.keys[project.active_layer_id], as_set(expected_keys));
        for (auto key = expected.cbegin(); key != expected.cend(); ++key)
            verify_key(project, 0, key.key(), key.value());
        QCOMPARE(project.frame_end, expected_end);
        QCOMPARE(project.current_frame, expected_end);
        QVERIFY(project.modified);
    }

    void insert_blank_inbetween_adds_a_blank_key_on_every_layer()
    {
        RasterProject project(SIDE, SIDE);
        project.add_layer();
        set_keys(project, 0, {1, 6});
        set_keys(project, 1, {1});
        const QString a = project.layers[0].id;
        const QString b = project.layers[1].id;

        // Works as inserting time at frame 6 and then putting a blank key there. Key 6 of layer a
        // moves to 7 with its drawing, and layer b gets a key that ends its hold of key 1.
        QCOMPARE(project.insert_blank_inbetween(5), std::optional<int>(6));
        QCOMPARE(project.keys[a], (std::set<int>{1, 6, 7}));
        QCOMPARE(project.keys[b], (std::set<int>{1, 6}));
        verify_key(project, 0, 6, 0);
        verify_key(project, 0, 7, 6);
        verify_key(project, 1, 6, 0);
        verify_key(project, 1, 1, 1);
        for (const QString &layer_id : {a, b}) {
            // A blank key is an entry in the key set and nothing more. Bytes or a nonempty mark
            // here would mean that the drawing that used to be at frame 6 was left behind.
            QVERIFY(!project.encoded.count({6, layer_id}));
            QVERIFY(!project.nonempty.count({6, layer_id}));
        }
        QCOMPARE(project.frame_end, 121);
    }

    void remove_inbetween_spares_drawings_data()
    {
        QTest::addColumn<QList<int>>("drawn");
        QTest::addColumn<QList<int>>("blank");
        QTest::addColumn<int>("other_layer_blank");
        QTest::addColumn<int>("frame_end");
        QTest::addColumn<int>("frame");
        QTest::addColumn<QString>("message");
        QTest::addColumn<KeyOrigins>("expected");
        QTest::addColumn<int>("expected_other");
        QTest::newRow("held frame") << QList<int>{1, 6} << QList<int>{} << 1 << 120 << 3
                                    << QString() << KeyOrigins{{1, 1}, {5, 6}} << 1;
        // Unlike remove_exposure_time, this operation may take a key away as long as it has no
        // drawing. Blank key 4 goes and key 6 moves to 5.
        QTest::newRow("blank key") << QList<int>{1, 6} << QList<int>{4} << 1 << 120 << 4
                                   << QString() << KeyOrigins{{1, 1}, {5, 6}} << 1;
        // The other layer loses its sole key along with frame 3. It must then get a fresh blank
        // key at frame 1 and not be left without keys.
        QTest::newRow("last key of a layer") << QList<int>{1, 6} << QList<int>{} << 3 << 120 << 3
                                             << QString() << KeyOrigins{{1, 1}, {5, 6}} << 1;
        // One drawing on one layer at the selected frame is enough to refuse the removal for all
        // layers.
        QTest::newRow("drawn key")
            << QList<int>{1, 6} << QList<int>{} << 1 << 120 << 6
            << "The selected time contains drawing data. Select a blank or held in-between frame."
            << KeyOrigins() << 0;
        QTest::newRow("one frame")
            << QList<int>{} << QList<int>{1} << 1 << 1 << 1
            << "The timeline must keep at least one frame." << KeyOrigins() << 0;
    }
    void remove_inbetween_spares_drawings()
    {
        QFETCH(QList<int>, drawn);
        QFETCH(QList<int>, blank);
        QFETCH(int, other_layer_blank);
        QFETCH(int, frame_end);
        QFETCH(int, frame);
        QFETCH(QString, message);
        QFETCH(KeyOrigins, expected);
        QFETCH(int, expected_other);
        RasterProject project(SIDE, SIDE);
        project.frame_end = frame_end;
        project.add_layer();
        set_keys(project, 0, drawn, blank);
        set_keys(project, 1, {}, {other_layer_blank});
        const Snapshot before = snapshot(project);

        const DoneReason removal = project.remove_inbetween(frame);
        QCOMPARE(removal.done, message.isEmpty());
        QCOMPARE(removal.message, message);
        if (!removal.done) {
            QVERIFY(snapshot(project) == before);
            return;
        }
        const QList<int> expected_keys = expected.keys();
        QCOMPARE(project.keys[project.layers[0].id], as_set(expected_keys));
        for (auto key = expected.cbegin(); key != expected.cend(); ++key)
            verify_key(project, 0, key.key(), key.value());
        // Checks the second layer too, since the frame is removed from the timeline as a whole and
        // not from the active layer.
        QCOMPARE(project.keys[project.layers[1].id], std::set<int>{expected_other});
        verify_key(project, 1, expected_other, 0);
        QCOMPARE(project.frame_end, frame_end - 1);
    }

    void key_operations_on_an_unknown_layer_fail_and_change_nothing()
    {
        RasterProject project(SIDE, SIDE);
        set_keys(project, 0, {1, 5});
        const KeyPayload payload = project.copy_keys({1, 5});
        const Snapshot before = snapshot(project);
        const QString unknown = QStringLiteral("layer_000000000000");

        // True only if the call throws a ProjectError with this very message. A call that returns
        // normally, or one that fails for another reason, gives false and so fails the test.
        const auto fails = [](const auto &operation) {
            try {
                operation();
            } catch (const ProjectError &error) {
                return error.message() == QStringLiteral("Unknown layer");
            }
            return false;
        };
        QVERIFY(fails([&] { project.delete_keys({1, 5}, unknown); }));
        QVERIFY(fails([&] { project.copy_keys({1, 5}, unknown); }));
        QVERIFY(fails([&] { project.paste_keys(10, payload, unknown); }));
        QVERIFY(fails([&] { project.move_keys({1, 5}, 2, unknown); }));
        QVERIFY(fails([&] { project.extend_hold(1, 9, unknown); }));
        QVERIFY(snapshot(project) == before);
        // Looking up the layer in the map with operator[] would quietly add an empty key set for
        // it; the lookup has to fail without doing so.
        QVERIFY(!project.keys.count(unknown));
    }

    // A copy of a key whose encode is still running carries its drawing data as a copy of a key
    // already encoded does: the answer does not depend on when the bytes land.
    void a_duplicate_of_a_key_being_encoded_is_not_empty()
    {
        RasterProject project(SIDE, SIDE);
        const QString id = project.active_layer_id;
        project.frame_end = 20;
        draw(project, 10, id, Qt::red);
        project.current_frame = 3;
        project.duplicate_key(); // a dirty copy of the blank key 1
        project.evict_around(12);
        // Key 3 was dirty when the window moved to frame 12. Its image cannot simply be dropped,
        // so it is counted as an encode in progress.
        QCOMPARE(project.pending_encodes(), std::size_t(1)); // key 3 leaves and is encoding
        project.evict_around(5);
        project.current_frame = 5;
        // Copies key 3. The test neither waits for the pool nor runs the event loop, so the bytes
        // of key 3 can be present afterwards only if the project's own calls brought them in. The
        // picture is fully transparent, yet the copy must count as nonempty, because that mark
        // follows the data and not what can be seen.
        project.duplicate_key();
        QVERIFY(project.nonempty.count({5, id}));
        QVERIFY(project.encoded.count({3, id}));
    }

    void neighbour_keys_come_from_all_layers_data()
    {
        QTest::addColumn<int>("pre");
        QTest::addColumn<int>("post");
        QTest::addColumn<QList<int>>("earlier");
        QTest::addColumn<QList<int>>("later");
        // The keys of both layers together are 1, 4, 8, 10, 12 and 15. Frame 10 itself is left
        // out, and the two nearest before it are 4 and 8, listed in ascending order.
        QTest::newRow("two before, one after") << 2 << 1 << QList<int>{4, 8} << QList<int>{12};
        QTest::newRow("none before") << 0 << 1 << QList<int>{} << QList<int>{12};
        // Asking for more keys than exist gives those there are, without filling up or failing.
        QTest::newRow("more than there are") << 4 << 4 << QList<int>{1, 4, 8} << QList<int>{12, 15};
    }
    void neighbour_keys_come_from_all_layers()
    {
        QFETCH(int, pre);
        QFETCH(int, post);
        QFETCH(QList<int>, earlier);
        QFETCH(QList<int>, later);
        RasterProject project(SIDE, SIDE);
        project.add_layer();
        // Only key positions matter for this question, so they are set directly and no drawings
        // are made.
        project.keys[project.layers[0].id] = {1, 8, 12};
        project.keys[project.layers[1].id] = {4, 10, 15};
        const auto [before, after] = project.neighbour_keys(10, pre, post);
        QCOMPARE(before, as_vector(earlier));
        QCOMPARE(after, as_vector(later));
    }

    // Defined further down because its body needs KeyModel and its helpers.
    void random_operations_never_lose_a_drawing();
};

namespace {

// A plain model of what every layer shows: frame -> colour number (0 for a blank key). It knows
// nothing of the store, so the project's store has to follow its keys for the checks to hold.
struct KeyModel
{
    std::map<QString, std::map<int, int>> keys;
    // These starting values match a new project; verify_matches compares both fields, so a test
    // that sets them on the project must set them here as well.
    int frame_end = 120;
    int current_frame = 1;

    // Writes each colour at anchor + offset, kept within 1 and MAX_FRAMES. Offsets come in
    // ascending order, so of several that end on the same frame the last one stays, while
    // `written` records the frame each time. The timeline can grow through this but not shrink.
    void paste(const QString &layer, int anchor, const std::map<int, int> &payload,
               std::vector<int> *written = nullptr)
    {
        int greatest = 0;
        for (const auto &[offset, colour] : payload) {
            const int frame = std::clamp(anchor + offset, 1, MAX_FRAMES);
            keys[layer][frame] = colour;
            greatest = std::max(greatest, frame);
            if (written)
                written->push_back(frame);
        }
        if (!payload.empty())
            frame_end = std::max(frame_end, greatest);
    }

    // Measures offsets from the smallest of `frames`, whether or not that frame is a key. Callers
    // therefore pass the result of keys_among, so that the first key gets offset 0. An empty set
    // gives an empty payload, since the first element is read only inside the loop.
    std::map<int, int> copy(const QString &layer, const std::set<int> &frames) const
    {
        std::map<int, int> payload;
        const std::map<int, int> &layer_keys = keys.at(layer);
        for (int frame : frames) {
            if (layer_keys.count(frame))
                payload[frame - *frames.begin()] = layer_keys.at(frame);
        }
        return payload;
    }

    // Reduces an arbitrary list to the frames that are keys, sorted and without repeats, which is
    // the form copy, remove and move work with.
    std::set<int> keys_among(const QString &layer, const std::vector<int> &frames) const
    {
        std::set<int> selected;
        for (int frame : frames) {
            if (keys.at(layer).count(frame))
                selected.insert(frame);
        }
        return selected;
    }

    // Removes in ascending order and tests the protection of frame 1 anew for each key. With keys
    // 1 and 5 and both given, 1 goes while 5 still exists and 5 goes next, so the layer ends up
    // empty. In descending order key 1 would have survived.
    void remove(const QString &layer, const std::set<int> &frames)
    {
        for (int frame : frames) {
            std::map<int, int> &layer_keys = keys[layer];
            if (!(frame == 1 && layer_keys.size() == 1))
                layer_keys.erase(frame);
        }
    }

    void move(const QString &layer, const std::vector<int> &frames, int delta)
    {
        const std::set<int> selected = keys_among(layer, frames);
        if (selected.empty() || delta == 0)
            return;
        // The copy is taken before the keys are removed, and the removal comes before the paste,
        // because a short move can land on frames that the selection itself occupied: keys 3 and 4
        // moved by 1 write to 4.
        const std::map<int, int> payload = copy(layer, selected);
        const int first = *selected.begin();
        // The upper bound leaves room for the whole selection, so the group stops as one at either
        // end and the clamping in paste does not squeeze its keys together.
        const int anchor = std::clamp(first + delta, 1, MAX_FRAMES - (*selected.rbegin() - first));
        remove(layer, selected);
        paste(layer, anchor, payload);
        // Follows the distance really moved, not the one asked for. It comes after paste, which
        // may have lengthened the timeline that limits it.
        if (anchor != first)
            current_frame = std::clamp(current_frame + anchor - first, 1, frame_end);
    }

    // Moves keys at or after `from` by `delta` on all layers, building a new map since keys of a
    // map cannot be changed in place. For a negative delta the caller must make sure that the
    // frames being closed hold no keys, or two keys would end on the same frame and one would be
    // lost.
    void shift(int from, int delta)
    {
        for (auto &[layer, layer_keys] : keys) {
            std::map<int, int> shifted;
            for (const auto &[frame, colour] : layer_keys)
                shifted[frame >= from ? frame + delta : frame] = colour;
            layer_keys = shifted;
        }
    }

    // The first key at or after `first` decides: if it lies beyond `last`, no other key of that
    // layer can be in the range. Both ends count as inside.
    bool any_key(int first, int last) const
    {
        for (const auto &[layer, layer_keys] : keys) {
            const auto found = layer_keys.lower_bound(first);
            if (found != layer_keys.end() && found->first <= last)
                return true;
        }
        return false;
    }
};

// Spreads the number over the channels so that each drawing made in the random test has its own
// colour: 300 gives (44, 1, 128). Number 0 stands for a blank key in the model and is not passed
// in.
QColor colour_number(int number)
{
    return QColor(number & 0xff, (number >> 8) & 0xff, 128 + (number >> 16));
}

void verify_matches(const RasterProject &project, const KeyModel &model)
{
    QCOMPARE(project.frame_end, model.frame_end);
    QCOMPARE(project.current_frame, model.current_frame);
    QVERIFY(project.frame_end <= MAX_FRAMES);
    // Gathers the keys of all layers, so that the loops at the end can find store entries that
    // belong to none of them.
    std::set<ImageKey> all_keys;
    for (const Layer &each : project.layers) {
        QVERIFY(project.keys.count(each.id));
        const std::set<int> &frames = project.keys.at(each.id);
        const std::map<int, int> &expected = model.keys.at(each.id);
        QCOMPARE(frames.size(), expected.size());
        for (const auto &[frame, colour] : expected) {
            QVERIFY2(frames.count(frame), qPrintable(QStringLiteral("key %1 missing").arg(frame)));
            QVERIFY(frame >= project.frame_start && frame <= project.frame_end);
            const ImageKey key{frame, each.id};
            all_keys.insert(key);
            const QImage image = stored_pixels(project, frame, each.id);
            const QImage wanted =
                colour ? filled_image(SIDE, SIDE, colour_number(colour)) : transparent();
            // Compared by hand so that the failure names the frame along with the first differing
            // pixel.
            if (image != wanted)
                QFAIL(qPrintable(QStringLiteral("key %1: %2")
                                     .arg(frame)
                                     .arg(vq::test::first_difference(image, wanted))));
            // Checked in one direction only. A blank key can carry the mark as well, for instance
            // as a copy of another blank key that has data of its own.
            if (colour)
                QVERIFY2(project.nonempty.count(key), "a drawn key is not marked nonempty");
        }
    }
    // The loop above visits only layers the project knows; equal sizes rule out key sets for other
    // layers.
    QCOMPARE(project.keys.size(), project.layers.size());
    for (const auto &[key, bytes] : project.encoded)
        QVERIFY(all_keys.count(key));
    for (const auto &[key, image] : project.decoded)
        QVERIFY(all_keys.count(key));
    for (const ImageKey &key : project.nonempty)
        QVERIFY(all_keys.count(key));
    // A dirty key has its newest pixels in memory alone, so a missing decoded image would mean
    // that the stroke is lost.
    for (const ImageKey &key : project.dirty)
        QVERIFY2(project.decoded.count(key), "a pending stroke lost its image");
}

} // namespace

void TestKeyEditing::random_operations_never_lose_a_drawing()
{
    // The fixed seed makes a failing run repeatable with the same standard library. The results of
    // uniform_int_distribution are not laid down by the standard, so another library may produce
    // other steps.
    std::mt19937 random(20240611);
    const auto pick = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    // Runs on through all rounds without being reset, so a colour is not used for two drawings.
    int colours = 0;
    for (int round = 0; round < 6; ++round) {
        RasterProject project(SIDE, SIDE);
        // A short timeline keeps the keys crowded, so that moves and pastes often land on other
        // keys and on the ends.
        project.frame_end = 24;
        project.add_layer();
        project.add_layer();
        KeyModel model;
        model.frame_end = 24;
        // A new layer starts with a blank key at frame 1, and the model has to begin from the same
        // state.
        for (const Layer &each : project.layers)
            model.keys[each.id] = {{1, 0}};

        const auto some_layer = [&] { return project.layers[std::size_t(pick(0, 2))].id; };
        // Mostly keys of the layer, so that the operations find something to work on.
        const auto some_frame = [&](const QString &layer) {
            const std::map<int, int> &layer_keys = model.keys[layer];
            // In three of four picks, if the layer has keys, one of them is chosen, and in a
            // quarter of those cases it is shifted by -1, 0 or 1. The remaining picks range from 0
            // to two past the end, so frames outside the timeline are tried as well. A layer
            // without keys takes that second path too.
            if (!layer_keys.empty() && pick(0, 3) > 0) {
                auto key = layer_keys.begin();
                std::advance(key, pick(0, int(layer_keys.size()) - 1));
                return key->first + pick(-1, 1) * (pick(0, 3) == 0);
            }
            return pick(0, project.frame_end + 2);
        };
        const auto some_frames = [&](const QString &layer) {
            // One to four frames in random order, possibly with repeats, so the operations have to
            // sort and reduce them on their own.
            std::vector<int> frames;
            for (int count = pick(1, 4); count > 0; --count)
                frames.push_back(some_frame(layer));
            return frames;
        };

        for (int step = 0; step < 500; ++step) {
            const int operation = pick(0, 14);
            const QString layer = some_layer();
            switch (operation) {
            case 0:
            case 1: {
                const int frame = pick(1, project.frame_end);
                draw(project, frame, layer, colour_number(++colours));
                // Uses the number that was just raised in the line above. The frame may have had
                // no key, in which case both sides gain one.
                model.keys[layer][frame] = colours;
                break;
            }
            case 2: {
                const int frame = pick(1, project.frame_end);
                // Sets both sides together, since the project is moved here from outside and not
                // by one of its own operations.
                project.current_frame = model.current_frame = frame;
                project.evict_around(frame);
                project.active_layer_id = layer;
                break;
            }
            case 3:
                project.blank_key();
                model.keys[project.active_layer_id][project.current_frame] = 0;
                break;
            case 4: {
                std::map<int, int> &layer_keys = model.keys[project.active_layer_id];
                // Finds the first key at or after the current frame, so the one before it is
                // strictly earlier. With keys 1 and 5 and current frame 5 that is key 1, not 5
                // itself. The colour must be read before the model is written below.
                const auto after = layer_keys.lower_bound(project.current_frame);
                const int colour = after == layer_keys.begin() ? 0 : std::prev(after)->second;
                project.duplicate_key();
                layer_keys[project.current_frame] = colour;
                break;
            }
            case 5: {
                const std::vector<int> frames = some_frames(layer);
                const std::set<int> selected = model.keys_among(layer, frames);
                // The expected count is the number of keys the model lost, which takes repeats,
                // held frames and the protected key at frame 1 into account. The project gets the
                // unreduced list.
                const std::size_t keys_before = model.keys[layer].size();
                model.remove(layer, selected);
                QCOMPARE(std::size_t(project.delete_keys(frames, layer)),
                         keys_before - model.keys[layer].size());
                break;
            }
            case 6: {
                const std::vector<int> frames = some_frames(layer);
                const QString target = some_layer();
                // One paste in a hundred goes near the frame limit. It is kept rare because a
                // single one stretches the timeline to about 2400 frames for the rest of the
                // round. Anchor 0 is possible too and is clamped to 1.
                const int anchor = pick(0, 99) == 0 ? pick(2390, 2400) : pick(0, project.frame_end);
                // Both copies are taken before anything is pasted, since the target can be the
                // layer that was copied from.
                const std::map<int, int> copied =
                    model.copy(layer, model.keys_among(layer, frames));
                const KeyPayload payload = project.copy_keys(frames, layer);
                QCOMPARE(payload.size(), copied.size());
                std::vector<int> expected;
                model.paste(target, anchor, copied, &expected);
                QCOMPARE(project.paste_keys(anchor, payload, target), expected);
                break;
            }
            case 7: {
                const std::vector<int> frames = some_frames(layer);
                const int delta = pick(-6, 6);
                project.move_keys(frames, delta, layer);
                model.move(layer, frames, delta);
                break;
            }
            case 8: {
                const int frame = some_frame(layer);
                const int end = frame + pick(-2, 8);
                const bool is_key = model.keys[layer].count(frame) > 0;
                QCOMPARE(project.extend_hold(frame, end, layer), is_key);
                if (!is_key)
                    break;
                // An end before the key counts as the key's own frame: frame 3 with end 1 gives 3,
                // so the next key is placed at 4. The clamp needs frame to be at most MAX_FRAMES,
                // which holds because it is known to be a key by now.
                const int clamped_end = std::clamp(end, frame, MAX_FRAMES);
                const auto next = model.keys[layer].upper_bound(frame);
                if (next != model.keys[layer].end()) {
                    const int destination = std::min(MAX_FRAMES, clamped_end + 1);
                    model.move(layer, {next->first}, destination - next->first);
                }
                // Needed when no key follows, as then only the hold itself can lengthen the
                // timeline.
                model.frame_end = std::max(model.frame_end, clamped_end);
                break;
            }
            case 9:
            case 10: {
                const bool blank = operation == 10;
                const int after = pick(0, project.frame_end + 1);
                const int count = pick(1, 3);
                // New frames go in after the clamped frame: 0 is treated as 1 and inserts at 2,
                // while one past the end is treated as the end and appends.
                const int insert = std::clamp(after, 1, model.frame_end) + 1;
                const bool fits = model.frame_end + count <= MAX_FRAMES;
                const std::optional<int> inserted =
                    blank ? project.insert_blank_inbetween(after, count)
                          : project.insert_exposure_time(after, count);
                QCOMPARE(inserted, fits ? std::optional<int>(insert) : std::nullopt);
                if (!fits)
                    break;
                model.shift(insert, count);
                // Only the first of the new frames gets a key. With a count of 3 the other two
                // hold that blank key.
                if (blank) {
                    for (auto &[id, layer_keys] : model.keys)
                        layer_keys[insert] = 0;
                }
                model.frame_end += count;
                break;
            }
            case 11: {
                const int frame = pick(0, project.frame_end + 1);
                const int count = pick(1, 3);
                const TimeRemoval removal = project.remove_exposure_time(frame, count);
                // A key on any layer at the chosen frame pushes the start one further. With a key
                // at 5, frame 5, count 3 and end 24, frames 6 to 8 go, keys from 9 on move back by
                // 3 and the end becomes 21.
                int target = std::clamp(frame, 1, model.frame_end);
                if (model.any_key(target, target))
                    ++target;
                const int last = std::min(model.frame_end, target + count - 1);
                const bool allowed = model.frame_end > 1 && target <= model.frame_end &&
                                     !model.any_key(target, last);
                QCOMPARE(removal.done, allowed);
                if (!allowed)
                    break;
                model.shift(last + 1, -(last - target + 1));
                model.frame_end -= last - target + 1;
                model.current_frame = std::min(model.current_frame, model.frame_end);
                break;
            }
            case 12: {
                const int frame = pick(0, project.frame_end + 1);
                const int count = pick(1, 3);
                const int first = std::clamp(frame, 1, model.frame_end);
                const int span = std::max(1, std::min(count, model.frame_end - first + 1));
                // Asks the project's nonempty marks, since colour 0 in the model cannot tell a
                // plain blank key from a transparent one that has data. It has to be read before
                // the call, which changes those marks.
                bool drawing_in_range = false;
                for (const Layer &each : project.layers) {
                    for (int f = first; f < first + span; ++f)
                        drawing_in_range |= project.nonempty.count({f, each.id}) > 0;
                }
                const bool allowed = model.frame_end > 1 && !drawing_in_range;
                QCOMPARE(project.remove_inbetween(frame, count).done, allowed);
                if (!allowed)
                    break;
                // The blank keys in the range go first, so that the shift below does not put later
                // keys on top of them.
                for (auto &[id, layer_keys] : model.keys) {
                    std::erase_if(layer_keys, [&](const auto &key) {
                        return key.first >= first && key.first < first + span;
                    });
                }
                model.shift(first + span, -span);
                // A layer without keys gets a blank one at frame 1, including a layer that an
                // earlier deletion had already emptied.
                for (auto &[id, layer_keys] : model.keys) {
                    if (layer_keys.empty())
                        layer_keys[1] = 0;
                }
                model.frame_end -= span;
                // The caller keeps the current frame in range, as the timeline engine does.
                model.current_frame = std::min(model.current_frame, model.frame_end);
                project.current_frame = model.current_frame;
                break;
            }
            case 13:
                // Either encodes everything pending at once or moves images out of memory, so
                // later steps meet keys in different states of storage.
                if (pick(0, 1))
                    project.commit_all();
                else
                    project.evict_around(project.current_frame);
                break;
            case 14:
                // Background encodes finish and their results land between two operations.
                background_pool().waitForDone();
                // Waiting for the pool only ends the encoding work. The results reach the project
                // through queued events, which need this call to be delivered.
                QCoreApplication::processEvents();
                break;
            }
            verify_matches(project, model);
            // The checks in verify_matches return from that function alone, so the loop has to ask
            // whether one failed. Stopping at once keeps the report on the step that caused it,
            // and the printed numbers allow that step to be found again with the same seed.
            if (QTest::currentTestFailed()) {
                qWarning("round %d, step %d, operation %d", round, step, operation);
                return;
            }
        }
        // Once the encoder is idle every drawing is stored as exactly the bytes that encoding
        // it on the spot gives.
        background_pool().waitForDone();
        QCoreApplication::processEvents();
        project.commit_all();
        QVERIFY(project.dirty.empty());
        for (const auto &[id, layer_keys] : model.keys) {
            for (const auto &[frame, colour] : layer_keys) {
                // Blank keys are left out because their storage may differ: one may have no bytes,
                // while a copy of a blank key may have some.
                if (colour)
                    QCOMPARE(project.encoded.at({frame, id}),
                             png_bytes(filled_image(SIDE, SIDE, colour_number(colour))));
            }
        }
    }
}

// Creates a QCoreApplication without a window system, which is enough for images and for the
// processEvents calls above. The .moc include after it is needed because the class with Q_OBJECT
// is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestKeyEditing)
#include "test_key_editing.moc"
