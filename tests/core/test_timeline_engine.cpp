/*
 * Checks the engine that edits the frames and keys of a project: what an operation changes, which
 * frames it leaves selected and which signals it sends in which order. A test builds a small
 * project with project_with_keys(), puts an engine on it, and attaches a SignalLog or QSignalSpy,
 * which records what is announced from then on. The operation then works on that same project, so
 * its keys, current frame and length are read directly from it. Refused operations are expected to
 * send no signal at all.
 */
#include "core/constants.h"
#include "core/layers/raster_project.h"
#include "core/timeline/timeline_engine.h"
#include "support/pixel_compare.h"

#include <QtTest>

using namespace vq;
using vq::test::filled_image;

namespace {

// Small, to keep filling and encoding the drawings quick; expected images must be made with the
// same size.
constexpr int SIDE = 64;

// Fills the project's own image in place and then marks it dirty, since writing through the
// reference does not by itself tell the project that the pixels changed.
void draw(RasterProject &project, int frame, const QColor &colour)
{
    project.edit_image(frame, project.active_layer_id).fill(colour);
    project.mark_dirty(frame, project.active_layer_id);
}

// A project whose active layer has a drawn key at each of `frames`.
std::unique_ptr<RasterProject> project_with_keys(const QList<int> &frames, int current = 1)
{
    auto project = std::make_unique<RasterProject>(SIDE, SIDE);
    // Replaces the whole set before anything is drawn, so a project made with {3, 7} has no key at
    // frame 1.
    project->keys[project->active_layer_id] = {frames.begin(), frames.end()};
    // The red value is the frame number, which lets a test tell which key a moved or pasted
    // drawing came from. It works for frames up to 255.
    for (int frame : frames)
        draw(*project, frame, QColor(frame, 0, 0));
    // Set directly, without an engine, so the project starts at this frame with nothing announced.
    project->current_frame = current;
    project->modified = false;
    return project;
}

// Returns a copy, so the result is not affected by later edits.
std::set<int> active_keys(const RasterProject &project)
{
    return project.keys.at(project.active_layer_id);
}

QString frames_text(const QList<int> &frames)
{
    QStringList parts;
    for (int frame : frames)
        parts << QString::number(frame);
    return parts.join(',');
}

// Every signal of the engine in the order it came, with its argument.
class SignalLog
{
public:
    // The lambdas capture `this`, so receiver_ is the context object: its destruction ends the
    // connections. All objects live in one thread, so entries are added while the engine emits, in
    // the true order.
    explicit SignalLog(TimelineEngine &engine)
    {
        QObject::connect(&engine, &TimelineEngine::frame_changed, &receiver_,
                         [this](int frame) { entries << QStringLiteral("frame %1").arg(frame); });
        QObject::connect(&engine, &TimelineEngine::selection_changed, &receiver_,
                         [this](const QList<int> &frames) {
                             entries << QStringLiteral("selection %1").arg(frames_text(frames));
                         });
        QObject::connect(&engine, &TimelineEngine::keys_changed, &receiver_,
                         [this] { entries << QStringLiteral("keys"); });
    }
    // One text per signal, such as "frame 6", "selection 5,9" or "keys".
    QStringList entries;

private:
    // Declared after entries and so destroyed before it; no signal can reach a list that is
    // already gone.
    QObject receiver_;
};

} // namespace

class TestTimelineEngine : public QObject
{
    Q_OBJECT

private slots:
    // A new project drops the clipboard and resets the selection to the project's current frame.
    void set_project_resets_and_announces_everything()
    {
        auto first = project_with_keys({1, 5});
        TimelineEngine engine(*first);
        // Fills the selection and the clipboard first, so that the reset has something to clear.
        engine.set_selection({1, 5});
        QVERIFY(engine.copy_selected());

        auto second = project_with_keys({1});
        SignalLog log(engine);
        engine.set_project(*second);
        // Frame 1 is announced although the first project was at frame 1 as well, because
        // listeners have to refresh for the new project.
        QCOMPARE(log.entries, (QStringList{"frame 1", "selection 1", "keys"}));
        QCOMPARE(&engine.project(), second.get());
        QVERIFY(engine.clipboard().empty());
        QCOMPARE(engine.paste_at_current(), QList<int>());

        // The current frame here is 7, where there is no key, so the selection has to follow the
        // current frame rather than fall back to the first frame or a key.
        auto third = project_with_keys({1}, 7);
        engine.set_project(*third);
        QCOMPARE(engine.selected_frames(), QList<int>{7});
    }

    // The project has keys at 1 and 50 and starts at frame 5. The last column tells whether the
    // drawing of key 1 should still be decoded after the move.
    void set_frame_clamps_and_evicts_data()
    {
        QTest::addColumn<int>("frame");
        QTest::addColumn<int>("expected");
        QTest::addColumn<bool>("key_one_decoded");
        QTest::newRow("current frame") << 5 << 5 << true;
        QTest::newRow("before the first frame") << 0 << 1 << true;
        QTest::newRow("after the last frame") << 999 << 120 << false;
        // Frame 6 still shows the drawing held from key 1, so it must stay decoded; at frame 70
        // the held key is 50.
        QTest::newRow("next frame") << 6 << 6 << true;
        QTest::newRow("far away") << 70 << 70 << false;
    }
    void set_frame_clamps_and_evicts()
    {
        QFETCH(int, frame);
        QFETCH(int, expected);
        QFETCH(bool, key_one_decoded);
        auto project = project_with_keys({1, 50}, 5);
        TimelineEngine engine(*project);
        QSignalSpy frames(&engine, &TimelineEngine::frame_changed);

        engine.set_frame(frame);
        QCOMPARE(project->current_frame, expected);
        // Staying on frame 5 sends nothing; every other row sends exactly one signal, carrying the
        // clamped frame and not the requested one.
        QCOMPARE(frames.count(), expected == 5 ? 0 : 1);
        if (!frames.isEmpty())
            QCOMPARE(frames.front().front().toInt(), expected);
        // A drawing that leaves the window stays decoded until its bytes arrive from the encoder.
        QTRY_COMPARE(bool(project->decoded().count({1, project->active_layer_id})),
                     key_one_decoded);
        // A drawing that has been dropped must not stay marked dirty, as there would be no pixels
        // left to encode for it.
        QVERIFY(!project->dirty().count({1, project->active_layer_id}) || key_one_decoded);
    }

    void set_selection_sorts_clamps_and_always_announces_data()
    {
        QTest::addColumn<QList<int>>("frames");
        QTest::addColumn<QList<int>>("expected");
        // The selection is never empty: without frames it falls back to the current frame, 4.
        QTest::newRow("empty") << QList<int>{} << QList<int>{4};
        QTest::newRow("repeats and beyond the end")
            << QList<int>{5, 3, 3, 999} << QList<int>{3, 5, 120};
        // Both 0 and -3 clamp to 1, so repeats have to be removed after clamping and not before.
        QTest::newRow("before the start") << QList<int>{0, -3, 2} << QList<int>{1, 2};
    }
    void set_selection_sorts_clamps_and_always_announces()
    {
        QFETCH(QList<int>, frames);
        QFETCH(QList<int>, expected);
        auto project = project_with_keys({1}, 4);
        TimelineEngine engine(*project);
        QSignalSpy selections(&engine, &TimelineEngine::selection_changed);

        engine.set_selection(frames);
        // Setting the same selection again still sends a signal, unlike set_frame() with an
        // unchanged frame.
        engine.set_selection(frames);
        QCOMPARE(engine.selected_frames(), expected);
        QCOMPARE(selections.count(), 2);
        QCOMPARE(selections.back().front().value<QList<int>>(), expected);
    }

    // Both operations act on the current frame and ignore the other selected frames. Of the
    // selection 3, 4, 9 only 4 remains, and it is the only one to get a key.
    void new_and_duplicated_keys_select_the_current_frame()
    {
        auto project = project_with_keys({1}, 4);
        TimelineEngine engine(*project);
        engine.set_selection({3, 4, 9});
        SignalLog log(engine);

        engine.new_blank_key();
        QCOMPARE(active_keys(*project), (std::set<int>{1, 4}));
        // Moving the current frame does not touch the selection; "selection 6" in the log comes
        // from duplicate_key().
        engine.set_frame(6);
        engine.duplicate_key();
        QCOMPARE(active_keys(*project), (std::set<int>{1, 4, 6}));
        QCOMPARE(log.entries,
                 (QStringList{"selection 4", "keys", "frame 6", "selection 6", "keys"}));
    }

    void delete_key_announces_only_a_deletion()
    {
        auto project = project_with_keys({1, 3, 7}, 5);
        TimelineEngine engine(*project);
        // Frames 4 to 6 show the drawing held from key 3, but none of them is a key, so nothing
        // may be deleted.
        engine.set_selection({4, 5, 6});
        SignalLog log(engine);

        engine.delete_key();
        QVERIFY(log.entries.isEmpty());
        QCOMPARE(active_keys(*project), (std::set<int>{1, 3, 7}));

        // Keys 3 and 7 go and frame 4 is passed over. The selection then returns to the current
        // frame, 5, and is announced before the keys.
        engine.set_selection({3, 4, 7});
        engine.delete_key();
        QCOMPARE(active_keys(*project), std::set<int>{1});
        QCOMPARE(engine.selected_frames(), QList<int>{5});
        QCOMPARE(log.entries, (QStringList{"selection 3,4,7", "selection 5", "keys"}));
    }

    // A copy that finds no key also discards what an earlier copy stored, so a later paste cannot
    // bring back keys 3 and 7.
    void copy_without_keys_empties_the_clipboard()
    {
        auto project = project_with_keys({3, 7}, 10);
        TimelineEngine engine(*project);
        engine.set_selection({3, 7});
        QVERIFY(engine.copy_selected());
        engine.set_selection({4, 5});
        QVERIFY(!engine.copy_selected());
        QVERIFY(engine.clipboard().empty());

        SignalLog log(engine);
        QCOMPARE(engine.paste_at_current(), QList<int>());
        QVERIFY(log.entries.isEmpty());
    }

    // Pasted keys keep their distances. Keys 3 and 7 are copied, frame 4 holds none, and pasting
    // at frame 10 writes 10 and 10 + (7 - 3) = 14.
    void paste_selects_what_it_wrote_and_keeps_the_clipboard()
    {
        auto project = project_with_keys({3, 7}, 10);
        TimelineEngine engine(*project);
        engine.set_selection({3, 4, 7});
        QVERIFY(engine.copy_selected());
        SignalLog log(engine);

        QCOMPARE(engine.paste_at_current(), (QList<int>{10, 14}));
        QCOMPARE(engine.selected_frames(), (QList<int>{10, 14}));
        QCOMPARE(log.entries, (QStringList{"selection 10,14", "keys"}));
        // Red value 7 shows that frame 14 received the drawing of key 7.
        VQ_COMPARE_IMAGES(project->decode(14, project->active_layer_id),
                          filled_image(SIDE, SIDE, QColor(7, 0, 0)));

        // The second paste gives 30 and 34 without another copy, so pasting must not use up the
        // clipboard.
        engine.set_frame(30);
        QCOMPARE(engine.paste_at_current(), (QList<int>{30, 34}));
        QCOMPARE(active_keys(*project), (std::set<int>{3, 7, 10, 14, 30, 34}));
    }

    void move_selected_announces_in_order_data()
    {
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<QList<int>>("selection");
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("delta");
        QTest::addColumn<QList<int>>("written");
        QTest::addColumn<QStringList>("signals_seen");
        // Key 5 moves by 3 to frame 8, and the current frame, which was on it, goes along.
        QTest::newRow("current key moves along")
            << QList<int>{1, 5} << QList<int>{5} << 5 << 3 << QList<int>{8}
            << QStringList{"selection 8", "frame 8", "keys"};
        // Keys 3 and 7 move by 2 to 5 and 9. The current frame 10 was on neither, so it goes to
        // the first of them.
        QTest::newRow("current frame goes to the first moved key")
            << QList<int>{1, 3, 7} << QList<int>{3, 7} << 10 << 2 << QList<int>{5, 9}
            << QStringList{"selection 5,9", "frame 5", "keys"};
        QTest::newRow("no key selected")
            << QList<int>{1, 5} << QList<int>{2, 3} << 2 << 4 << QList<int>{} << QStringList{};
    }
    void move_selected_announces_in_order()
    {
        QFETCH(QList<int>, keys);
        QFETCH(QList<int>, selection);
        QFETCH(int, current);
        QFETCH(int, delta);
        QFETCH(QList<int>, written);
        QFETCH(QStringList, signals_seen);
        auto project = project_with_keys(keys, current);
        TimelineEngine engine(*project);
        // Done before the log is attached, so that this selection signal does not appear among the
        // expected ones.
        engine.set_selection(selection);
        SignalLog log(engine);

        QCOMPARE(engine.move_selected(delta), written);
        QCOMPARE(log.entries, signals_seen);
        // front() needs a non-empty list; when no key was selected nothing was written.
        if (!written.isEmpty()) {
            QCOMPARE(project->current_frame, written.front());
            QCOMPARE(engine.selected_frames(), written);
        }
    }

    // With keys at 1 and 5, the hold of key 1 ends at frame 4. Changing its end moves the next key
    // to the frame after the new end, and the selection is not announced again.
    void extend_selected_hold_announces_a_moved_current_frame_data()
    {
        QTest::addColumn<int>("selected");
        QTest::addColumn<int>("end");
        QTest::addColumn<bool>("done");
        QTest::addColumn<QList<int>>("keys_after");
        QTest::addColumn<int>("current_after");
        QTest::addColumn<QStringList>("signals_seen");
        // An end at 9 pushes key 5 to frame 10, five frames on, and the current frame goes the
        // same distance, from 1 to 6.
        QTest::newRow("longer hold")
            << 1 << 9 << true << QList<int>{1, 10} << 6 << QStringList{"frame 6", "keys"};
        // An end at 3 pulls key 5 back to 4. The current frame stays at 1, so there is no frame
        // signal.
        QTest::newRow("shorter hold, current frame at the start")
            << 1 << 3 << true << QList<int>{1, 4} << 1 << QStringList{"keys"};
        // Frame 2 is not a key but part of the hold of key 1, so the request is refused and
        // nothing changes.
        QTest::newRow("held frame") << 2 << 9 << false << QList<int>{1, 5} << 1 << QStringList{};
    }
    void extend_selected_hold_announces_a_moved_current_frame()
    {
        QFETCH(int, selected);
        QFETCH(int, end);
        QFETCH(bool, done);
        QFETCH(QList<int>, keys_after);
        QFETCH(int, current_after);
        QFETCH(QStringList, signals_seen);
        auto project = project_with_keys({1, 5}, 1);
        TimelineEngine engine(*project);
        engine.set_selection({selected});
        SignalLog log(engine);

        QCOMPARE(engine.extend_selected_hold(end), done);
        QCOMPARE(active_keys(*project), (std::set<int>(keys_after.begin(), keys_after.end())));
        QCOMPARE(project->current_frame, current_after);
        QCOMPARE(log.entries, signals_seen);
    }

    void inserting_frames_moves_to_the_new_frame_data()
    {
        QTest::addColumn<bool>("blank");
        QTest::addColumn<int>("frame_end");
        QTest::addColumn<std::optional<int>>("inserted");
        QTest::addColumn<QStringList>("signals_seen");
        // The new frame follows the current frame 5. Here the frame signal comes before the
        // selection, the reverse of move_selected().
        QTest::newRow("exposure") << false << 120 << std::optional<int>(6)
                                  << QStringList{"frame 6", "selection 6", "keys"};
        QTest::newRow("blank in-between") << true << 120 << std::optional<int>(6)
                                          << QStringList{"frame 6", "selection 6", "keys"};
        // A project that already has MAX_FRAMES frames cannot grow, so the result is an empty
        // optional and no signal is sent.
        QTest::newRow("exposure at the limit")
            << false << MAX_FRAMES << std::optional<int>() << QStringList{};
        QTest::newRow("blank in-between at the limit")
            << true << MAX_FRAMES << std::optional<int>() << QStringList{};
    }
    void inserting_frames_moves_to_the_new_frame()
    {
        QFETCH(bool, blank);
        QFETCH(int, frame_end);
        QFETCH(std::optional<int>, inserted);
        QFETCH(QStringList, signals_seen);
        auto project = project_with_keys({1, 8}, 5);
        project->frame_end = frame_end;
        TimelineEngine engine(*project);
        SignalLog log(engine);

        QCOMPARE(blank ? engine.insert_blank_inbetween() : engine.add_exposure_frame(), inserted);
        QCOMPARE(log.entries, signals_seen);
        if (!inserted)
            return;
        QCOMPARE(project->current_frame, *inserted);
        QCOMPARE(engine.selected_frames(), QList<int>{*inserted});
        // In both cases key 8 shifts to 9. A blank in-between also puts a key at 6, which ends the
        // hold of key 1 at frame 5, while plain exposure just lengthens that hold.
        QCOMPARE(active_keys(*project), (blank ? std::set<int>{1, 6, 9} : std::set<int>{1, 9}));
    }

    void removals_report_refusals_without_signals()
    {
        auto project = project_with_keys({1, 2}, 1);
        TimelineEngine engine(*project);
        SignalLog log(engine);

        // Called without a frame, this works from the current frame, 1, and the key at frame 2
        // right after it blocks the removal.
        const DoneReason exposure = engine.remove_exposure_frame();
        QVERIFY(!exposure.done);
        QCOMPARE(exposure.message, QStringLiteral("The next frame contains a drawing key; no "
                                                  "exposure time can be removed."));
        // Frame 2 is itself a key, so taking it out would lose a drawing.
        const DoneReason inbetween = engine.remove_inbetween(2);
        QVERIFY(!inbetween.done);
        QCOMPARE(inbetween.message, QStringLiteral("The selected time contains drawing data. "
                                                   "Select a blank or held in-between frame."));
        // Refusals show up only in the returned DoneReason; the length of the project stays at 120
        // too.
        QVERIFY(log.entries.isEmpty());
        QCOMPARE(project->frame_end, 120);
    }

    void removing_the_last_frame_moves_the_current_frame_data()
    {
        QTest::addColumn<bool>("inbetween");
        QTest::newRow("exposure time") << false;
        QTest::newRow("in-between") << true;
    }
    void removing_the_last_frame_moves_the_current_frame()
    {
        QFETCH(bool, inbetween);
        // The current frame is the last one, so once the project shrinks to 119 frames it would
        // lie beyond the end and has to move back.
        auto project = project_with_keys({1}, 120);
        TimelineEngine engine(*project);
        SignalLog log(engine);

        const DoneReason removal =
            inbetween ? engine.remove_inbetween() : engine.remove_exposure_frame();
        QVERIFY(removal.done);
        // The message is filled in for a refusal and left empty on success.
        QCOMPARE(removal.message, QString());
        QCOMPARE(project->frame_end, 119);
        QCOMPARE(project->current_frame, 119);
        QCOMPARE(engine.selected_frames(), QList<int>{119});
        QCOMPARE(log.entries, (QStringList{"frame 119", "selection 119", "keys"}));
    }

    // The current frame goes to the frame passed in, wherever it was before: from 3 to 2, then
    // from 2 to 4.
    void removing_a_held_frame_goes_to_the_frame_removed()
    {
        auto project = project_with_keys({1, 6}, 3);
        TimelineEngine engine(*project);
        SignalLog log(engine);

        // Key 6 moves up to 5, while key 1, ahead of the removed time, stays in place.
        QVERIFY(engine.remove_exposure_frame(2).done);
        QCOMPARE(active_keys(*project), (std::set<int>{1, 5}));
        QCOMPARE(project->current_frame, 2);
        // Frame 4 is now the last one held from key 1. Removing it brings key 5 to frame 4, so the
        // current frame ends up on a key.
        QVERIFY(engine.remove_inbetween(4).done);
        QCOMPARE(active_keys(*project), (std::set<int>{1, 4}));
        QCOMPARE(project->current_frame, 4);
        QCOMPARE(log.entries,
                 (QStringList{"frame 2", "selection 2", "keys", "frame 4", "selection 4", "keys"}));
    }
};

// The core application also supplies the event processing that QTRY_COMPARE relies on while it
// waits for the encoder.
QTEST_GUILESS_MAIN(TestTimelineEngine)
#include "test_timeline_engine.moc"
