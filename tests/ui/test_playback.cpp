// Runs against the suite's PulseAudio server with a null sink, so the real player plays.

#include "core/layers/raster_project.h"
#include "core/playback/audio_player.h"
#include "core/playback/playback_controller.h"
#include "core/startup.h"
#include "support/media_fixtures.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QMediaDevices>
#include <QSignalSpy>
#include <QtTest>

using namespace vq;
using namespace vq::test;

namespace {

// The real player behind the controller's track, or null when it has none.
QMediaPlayer *media(const PlaybackController &playback)
{
    // qobject_cast gives null for a null pointer as well as for a track of another class, so one
    // check covers both.
    auto *player = qobject_cast<AudioPlayer *>(playback.audio_track.data());
    return player ? &player->media_player() : nullptr;
}

// Reads the frame number from the first argument of at most `count` recorded signals. When fewer
// have arrived the list is just shorter, so a comparison fails with a readable difference instead
// of reading past the end.
QList<int> frames_of(const QSignalSpy &spy, int count)
{
    QList<int> frames;
    for (int index = 0; index < count && index < spy.count(); ++index)
        frames << spy.at(index).at(0).toInt();
    return frames;
}

// Reads the first argument of each recorded signal as text, in the order of emission.
QStringList texts_of(const QSignalSpy &spy)
{
    QStringList texts;
    for (const QList<QVariant> &arguments : spy)
        texts << arguments.at(0).toString();
    return texts;
}

} // namespace

// Drives the controller through its signals and public members, mostly in real time, so the event
// loop must run (the QTRY macros do that) before a timer tick or media event can be seen. In each
// test the project is declared before the controller that points to it, and so is destroyed after
// it. The temporary folder and the tone are shared by all tests; projects and controllers are not.
class TestPlayback : public QObject
{
    Q_OBJECT

    QTemporaryDir folder_;
    QString tone_; // 2 s of stereo 16-bit sound

private slots:
    void initTestCase()
    {
        prepare_media_backend(); // the program's own choice, made before the first player
        // A failure here makes Qt Test skip the whole class, which is clearer than a series of
        // timeouts in the tests that wait for sound.
        QVERIFY2(!QMediaDevices::audioOutputs().isEmpty(),
                 "no audio output: start the PulseAudio null sink (scripts/test.sh does)");
        // Written once and only read afterwards. At 24 fps its two seconds cover 48 frames.
        tone_ = folder_.filePath(QStringLiteral("tone.wav"));
        QVERIFY(make_tone(tone_, 2.0, 44100, 2, QStringLiteral("pcm_s16le")));
    }

    void frames_advance_and_wrap()
    {
        // At 60 fps the six frames awaited below take about a tenth of a second.
        RasterProject project(64, 64, 60);
        project.frame_end = 5;
        project.current_frame = 3;
        PlaybackController playback(&project);
        playback.set_audio_factory(make_audio_player);
        QSignalSpy frames(&playback, &PlaybackController::frame_changed);
        QSignalSpy precache(&playback, &PlaybackController::precache_requested);
        playback.start();
        QCOMPARE(precache.count(), 1);
        // The request is made by start itself, before a frame signal has come. It begins with the
        // current frame and wraps: 3, 4, 5, then 1.
        QCOMPARE(precache.at(0).at(0).value<QList<int>>(), (QList<int>{3, 4, 5, 1}));
        QTRY_VERIFY(frames.count() >= 6);
        playback.stop();
        // The first signal repeats the frame playback started from, 3, and does not skip to 4.
        // After the last frame, 5, comes 1.
        QCOMPARE(frames_of(frames, 6), (QList<int>{3, 4, 5, 1, 2, 3}));
        // More than six frames may have passed by the time of the stop, so the project is compared
        // with the last signal and not with a fixed number.
        QCOMPARE(project.current_frame, frames.last().at(0).toInt());
        // One request comes from start and one more with each frame change.
        QCOMPARE(precache.count(), frames.count() + 1);
        // Request 0 belongs to start, so request 4 goes with the fourth frame change. The frames
        // were 3, 4, 5, 1, and the list therefore starts at 1.
        QCOMPARE(precache.at(4).at(0).value<QList<int>>(), (QList<int>{1, 2, 3, 4}));
    }

    void starting_beyond_the_range_wraps_to_its_start()
    {
        RasterProject project(64, 64, 60);
        project.frame_start = 10;
        project.frame_end = 20;
        project.current_frame = 200;
        PlaybackController playback(&project);
        playback.set_audio_factory(make_audio_player);
        playback.set_frame_accurate(false);
        QSignalSpy frames(&playback, &PlaybackController::frame_changed);
        playback.start();
        QTRY_VERIFY(frames.count() >= 1);
        // Frame 200 lies beyond 10..20, so the first frame shown is the start of the range,
        // neither 200 nor the end, 20.
        QCOMPARE(frames.at(0).at(0).toInt(), 10);
    }

    void playback_commits_drawings_and_keeps_the_memory_window()
    {
        RasterProject project(64, 64, 60);
        project.frame_end = 10;
        const QString layer = project.active_layer_id;
        // Gives each of the ten frames a drawing of its own that is not yet committed, so that
        // start has work to do and the memory window has images to drop.
        for (int frame = 1; frame <= 10; ++frame) {
            project.edit_image(frame, layer).fill(Qt::red);
            project.mark_dirty(frame, layer);
        }
        PlaybackController playback(&project);
        playback.set_audio_factory(make_audio_player);
        playback.start();
        QVERIFY(project.dirty().empty()); // start commits every drawing first
        QSignalSpy frames(&playback, &PlaybackController::frame_changed);
        QTRY_VERIFY(frames.count() >= 5);
        playback.stop();
        // Read after the stop, when the frame can no longer move on during the loop below.
        const int frame = project.current_frame;
        // The first part of the key is the frame. Only the current frame and its direct neighbours
        // may stay decoded, for example 4, 5 and 6 when playback stopped at 5.
        for (const auto &[key, image] : project.decoded())
            QVERIFY2(std::abs(key.first - frame) <= 1, qPrintable(QString::number(key.first)));
        // Dropping a decoded image must not lose the drawing: all ten are still there in encoded
        // form.
        QCOMPARE(project.encoded().size(), 10u);
    }

    void the_timer_interval_follows_the_frame_rate_data()
    {
        QTest::addColumn<int>("fps");
        QTest::addColumn<int>("interval");
        // The interval is 1000 / fps rounded to the nearest whole millisecond. 1000 / 24 = 41.67
        // gives 42, 1000 / 30 = 33.3 gives 33 and 1000 / 60 = 16.67 gives 17; cutting off the
        // fraction would give 41 and 16.
        QTest::newRow("1") << 1 << 1000;
        QTest::newRow("24") << 24 << 42;
        QTest::newRow("25") << 25 << 40;
        QTest::newRow("30") << 30 << 33;
        QTest::newRow("48 (20.833)") << 48 << 21;
        QTest::newRow("60") << 60 << 17;
    }
    void the_timer_interval_follows_the_frame_rate()
    {
        QFETCH(int, fps);
        QFETCH(int, interval);
        RasterProject project(64, 64, fps);
        PlaybackController playback(&project);
        playback.set_audio_factory(make_audio_player);
        playback.start();
        QCOMPARE(playback.timer.interval(), interval);
        // Qt's default coarse timer may be off by about five percent, which would show as uneven
        // frames.
        QCOMPARE(playback.timer.timerType(), Qt::PreciseTimer);
    }

    void a_one_frame_range_changes_frame_once()
    {
        RasterProject project(64, 64, 60);
        project.frame_end = 1;
        PlaybackController playback(&project);
        playback.set_audio_factory(make_audio_player);
        QSignalSpy frames(&playback, &PlaybackController::frame_changed);
        // The frame signal comes only once here, so it cannot tell that playback is still running.
        // The test counts the timer's own ticks instead.
        QSignalSpy ticks(&playback.timer, &QTimer::timeout);
        playback.start();
        QTRY_VERIFY(ticks.count() >= 5);
        // Five ticks have passed, but the frame was 1 each time. Only the first tick reports it;
        // the wrap from 1 to 1 is no change.
        QCOMPARE(frames.count(), 1);
        QCOMPARE(frames.at(0).at(0).toInt(), 1);
    }

    void toggle_twice_reports_one_start_and_one_stop()
    {
        RasterProject project(64, 64, 24);
        PlaybackController playback(&project);
        playback.set_audio_factory(make_audio_player);
        QSignalSpy states(&playback, &PlaybackController::state_changed);
        // Stopping a controller that is not playing must be silent, or listeners would get a stop
        // without a start.
        playback.stop();
        QCOMPARE(states.count(), 0);
        playback.toggle();
        QVERIFY(playback.playing);
        playback.toggle();
        QVERIFY(!playback.playing);
        QVERIFY(!playback.timer.isActive());
        // Exactly one signal for each toggle, and none left over from the early stop.
        QCOMPARE(states.count(), 2);
        QCOMPARE(states.at(0).at(0).toBool(), true);
        QCOMPARE(states.at(1).at(0).toBool(), false);
    }

    void the_precache_list_wraps_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<int>("frame");
        QTest::addColumn<QList<int>>("expected");
        // The list has four entries, starting with the given frame and going back to the range's
        // start after its end: 119, 120, then 1, 2.
        QTest::newRow("end of 1..120") << 1 << 120 << 119 << QList<int>{119, 120, 1, 2};
        QTest::newRow("start of 1..120") << 1 << 120 << 1 << QList<int>{1, 2, 3, 4};
        // A range shorter than four frames repeats until the list is full.
        QTest::newRow("two frames") << 5 << 6 << 6 << QList<int>{6, 5, 6, 5};
        QTest::newRow("one frame") << 1 << 1 << 1 << QList<int>{1, 1, 1, 1};
        // A frame before the range is wrapped into it, not clamped. 8 - 10 = -2, which modulo the
        // length 3 is 1, so the list begins at 10 + 1 = 11. The % operator of C++ would leave -2
        // here, so the remainder has to be made non-negative.
        QTest::newRow("before the range") << 10 << 12 << 8 << QList<int>{11, 12, 10, 11};
    }
    void the_precache_list_wraps()
    {
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(int, frame);
        QFETCH(QList<int>, expected);
        RasterProject project(64, 64, 24);
        project.frame_start = start;
        project.frame_end = end;
        PlaybackController playback(&project);
        playback.set_audio_factory(make_audio_player);
        QCOMPARE(playback.precache_frames(frame), expected);
    }

    void frame_positions_round_halves_to_even_data()
    {
        QTest::addColumn<int>("fps");
        QTest::addColumn<int>("frame");
        QTest::addColumn<qint64>("ms");
        // Frames count from 1, so the position is (frame - 1) * 1000 / fps. Frame 2 at 24 fps
        // starts at 41.67 ms, rounded to 42.
        QTest::newRow("24 fps frame 2") << 24 << 2 << qint64(42);
        QTest::newRow("24 fps frame 25") << 24 << 25 << qint64(1000);
        // The next two rows are exact halves and go to the even neighbour: 62.5 becomes 62 and
        // 187.5 becomes 188. Rounding halves up would give 63 in the first, and cutting off would
        // give 187 in the second.
        QTest::newRow("16 fps frame 2 (62.5)") << 16 << 2 << qint64(62);
        QTest::newRow("16 fps frame 4 (187.5)") << 16 << 4 << qint64(188);
        // The formula would give a negative time here; it is held at 0.
        QTest::newRow("before the start") << 24 << -3 << qint64(0);
    }
    void frame_positions_round_halves_to_even()
    {
        QFETCH(int, fps);
        QFETCH(int, frame);
        QFETCH(qint64, ms);
        RasterProject project(64, 64, fps);
        PlaybackController playback(&project);
        playback.set_audio_factory(make_audio_player);
        QCOMPARE(playback.frame_position_ms(frame), ms);
    }

    void a_deleted_audio_file_is_reported_on_every_request()
    {
        const QString path = folder_.filePath(QStringLiteral("gone.wav"));
        QVERIFY(write_file(path, wav16(1, 8000, std::vector<std::int16_t>(800, 100))));
        QVERIFY(QFile::remove(path));
        RasterProject project(64, 64, 24);
        project.audio_path = path;
        PlaybackController playback(&project);
        playback.set_audio_factory(make_audio_player);
        QSignalSpy status(&playback, &PlaybackController::audio_status_changed);
        playback.set_project(&project);
        playback.sync_audio(2);
        playback.start();
        // No player is made for a file that does not exist.
        QVERIFY(!media(playback));
        // One message each from set_project, sync_audio and start. The report is not suppressed as
        // a repeat, and it names the file without its folder.
        QCOMPARE(texts_of(status),
                 QStringList(3, QStringLiteral("Audio file not found: gone.wav")));
    }

    void a_wav_loads_and_the_audio_follows_the_frame()
    {
        RasterProject project(64, 64, 24);
        project.audio_path = tone_;
        PlaybackController playback(&project);
        playback.set_audio_factory(make_audio_player);
        QSignalSpy status(&playback, &PlaybackController::audio_status_changed);
        QSignalSpy waveform(&playback, &PlaybackController::waveform_changed);
        playback.set_project(&project);
        QCOMPARE(waveform.count(), 1);
        // Duration and waveform are already in the project when set_project returns. Only the
        // player's own loading, awaited below, takes place in the background.
        QCOMPARE(project.audio_duration_ms, 2000);
        QCOMPARE(project.audio_waveform.size(), 2048u);
        QVERIFY(media(playback));
        QTRY_COMPARE(media(playback)->mediaStatus(), QMediaPlayer::LoadedMedia);
        QTRY_VERIFY(texts_of(status).contains(QStringLiteral("Audio ready: tone.wav")));
        QCOMPARE(qobject_cast<AudioPlayer *>(playback.audio_track.data())->output().volume(), 1.0f);

        // Frame 25 starts 24 / 24 s = 1000 ms into the sound and frame 13 starts at 12 / 24 s =
        // 500 ms. The seek is awaited because the player may report the new position later.
        playback.sync_audio(25);
        QTRY_COMPARE(media(playback)->position(), 1000);
        playback.sync_audio(13);
        QTRY_COMPARE(media(playback)->position(), 500);
        // Beyond the end of the sound the seek stops at its last millisecond.
        playback.sync_audio(200);
        QTRY_COMPARE(media(playback)->position(), 1999);
        // Following the frame only moves the position; it must not start the sound.
        QCOMPARE(media(playback)->playbackState(), QMediaPlayer::StoppedState);
    }

    void a_new_project_hears_nothing_more_of_the_old_sound()
    {
        RasterProject first(64, 64, 24);
        first.audio_path = tone_;
        PlaybackController playback(&first);
        playback.set_audio_factory(make_audio_player);
        playback.prepare_audio(true);
        QTRY_COMPARE(media(playback)->mediaStatus(), QMediaPlayer::LoadedMedia);

        // Created after loading has finished, so the messages of the first sound's loading are not
        // counted.
        QSignalSpy status(&playback, &PlaybackController::audio_status_changed);
        RasterProject second(64, 64, 24);
        playback.set_project(&second);
        // Gives events still queued from the old player time to arrive. A check straight after the
        // switch could pass before a late message came in.
        QTest::qWait(300);
        QCOMPARE(texts_of(status), QStringList());
        // The second project has no audio path, so the old player must be gone and not just
        // stopped.
        QVERIFY(!media(playback));
    }

    void playback_plays_the_sound_and_stop_pauses_it()
    {
        RasterProject project(64, 64, 24);
        project.audio_path = tone_;
        project.current_frame = 13;
        PlaybackController playback(&project);
        playback.set_audio_factory(make_audio_player);
        playback.prepare_audio(true);
        QTRY_COMPARE(media(playback)->mediaStatus(), QMediaPlayer::LoadedMedia);
        playback.start();
        QTRY_COMPARE(media(playback)->playbackState(), QMediaPlayer::PlayingState);
        // Frame 13 starts at 500 ms. A position above that shows that the sound is really moving
        // on, and the state alone would not.
        QTRY_VERIFY(media(playback)->position() > 500);
        playback.stop();
        // Checked without waiting: the sound must be paused by the time stop returns. Paused,
        // unlike stopped, keeps the position.
        QCOMPARE(media(playback)->playbackState(), QMediaPlayer::PausedState);
    }

    void scrubbing_plays_from_each_scrub_position()
    {
        RasterProject project(64, 64, 24);
        project.audio_path = tone_;
        PlaybackController playback(&project);
        playback.set_audio_factory(make_audio_player);
        playback.prepare_audio(true);
        QTRY_COMPARE(media(playback)->mediaStatus(), QMediaPlayer::LoadedMedia);

        playback.scrub_to_frame(25); // no scrub began: nothing happens
        QCOMPARE(media(playback)->playbackState(), QMediaPlayer::StoppedState);
        QCOMPARE(media(playback)->position(), 0);

        playback.begin_scrub();
        playback.scrub_to_frame(25);
        QTRY_COMPARE(media(playback)->playbackState(), QMediaPlayer::PlayingState);
        // Frame 25 starts at 1000 ms, so the sound has to play on from there.
        QTRY_VERIFY(media(playback)->position() > 1000);

        // The project's frame differs from the scrubbed one on purpose. Ending the scrub must go
        // back to the project's frame 7, at 6 / 24 s = 250 ms, and not stay near frame 25.
        project.current_frame = 7;
        playback.end_scrub();
        QCOMPARE(media(playback)->playbackState(), QMediaPlayer::PausedState);
        QTRY_COMPARE(media(playback)->position(), 250);
    }

    void a_seek_asked_for_during_loading_is_made_once_the_media_has_loaded()
    {
        RasterProject project(64, 64, 24);
        project.audio_path = tone_;
        PlaybackController playback(&project);
        playback.set_audio_factory(make_audio_player);
        playback.prepare_audio(true);
        // Confirms that the media is still loading. If it had loaded already, the seek below would
        // not exercise the waiting case.
        QCOMPARE(media(playback)->mediaStatus(), QMediaPlayer::LoadingMedia);
        playback.sync_audio(37);
        // Frame 37 starts at 36 / 24 s = 1500 ms. The request has to be remembered until the media
        // can seek, and carrying it out must not start the sound.
        QTRY_COMPARE(media(playback)->position(), 1500);
        QCOMPARE(media(playback)->playbackState(), QMediaPlayer::StoppedState);
    }

    // The sound can end before the picture reaches its length: frame-accurate pictures run a
    // little slow, and a project may remember a longer duration than its file now has (used
    // here). From then on the sound must stay silent, not start over.
    void the_picture_plays_on_in_silence_after_the_sound_has_ended()
    {
        const QString path = folder_.filePath(QStringLiteral("short.wav"));
        QVERIFY(make_tone(path, 0.3, 44100, 1, QStringLiteral("pcm_s16le")));
        RasterProject project(64, 64, 24);
        // 48 frames at 24 fps last 2 s, the same as the duration remembered below, while the file
        // lasts only 0.3 s. The sound therefore ends during frame 8, long before the wrap.
        project.frame_end = 48;
        project.audio_path = path;
        project.audio_waveform = {0.5};
        project.audio_duration_ms = 2000;
        PlaybackController playback(&project);
        playback.set_audio_factory(make_audio_player);
        QSignalSpy frames(&playback, &PlaybackController::frame_changed);
        playback.prepare_audio();
        QTRY_COMPARE(media(playback)->mediaStatus(), QMediaPlayer::LoadedMedia);
        QSignalSpy states(media(playback), &QMediaPlayer::playbackStateChanged);
        playback.start();
        QTRY_COMPARE(media(playback)->mediaStatus(), QMediaPlayer::EndOfMedia);
        // Forgets the regular start of the sound, so that a PlayingState found from here on means
        // a restart.
        states.clear();
        // Frame 40 is well past the end of the sound but still before the wrap after frame 48,
        // where a restart is wanted.
        QTRY_VERIFY(frames.count() >= 40);
        QVERIFY(!states.contains({QVariant::fromValue(QMediaPlayer::PlayingState)}));
        // The wrap starts the sound again.
        QTRY_VERIFY(frames.count() > 48);
        QTRY_VERIFY(states.contains({QVariant::fromValue(QMediaPlayer::PlayingState)}));
    }

    void an_unreadable_audio_file_is_reported_once()
    {
        const QString path = folder_.filePath(QStringLiteral("notes.wav"));
        // The name ends in .wav but the content is text, so the file is found and the failure
        // comes only when it is read.
        QVERIFY(write_file(path, QByteArray("plain text, not a sound file\n").repeated(50)));
        RasterProject project(64, 64, 60);
        project.audio_path = path;
        PlaybackController playback(&project);
        playback.set_audio_factory(make_audio_player);
        QSignalSpy status(&playback, &PlaybackController::audio_status_changed);
        playback.prepare_audio(true);
        QTRY_VERIFY(!status.isEmpty());
        // Every tick asks the player to play again; the same error must not flood the status bar.
        playback.start();
        // Lets playback get as far as frame 10, so that a repeated error would have had many
        // chances to show up.
        QTRY_VERIFY(playback.last_frame >= 10);
        playback.stop();
        // Other status texts may be mixed in, so only the errors are counted. The pattern also
        // asks for some text after the prefix, so an error without a reason would not count.
        const QStringList errors =
            texts_of(status).filter(QRegularExpression(QStringLiteral("^Audio error: .+")));
        QCOMPARE(errors.size(), 1);
    }
};

QTEST_MAIN(TestPlayback)
#include "test_playback.moc"
