// The dropped-frame warning of playback: a consumer of frame_changed that cannot keep up (as a
// canvas waiting for proxies that starved workers have not built) makes frames late or skipped.

#include "core/layers/raster_project.h"
#include "core/playback/playback_controller.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

using namespace vq;

// Plays a project into a slot that blocks for up to 90 ms per frame on purpose, then reads the
// texts that playback_status_changed delivers and the dropped_frames() count. The slot runs in the
// thread of the controller, so its busy loop holds up that thread's event loop as well. One test
// lets the slot recover, the other stops while it is still slow.
class TestPlaybackDrops : public QObject
{
    Q_OBJECT

private slots:
    void the_warning_appears_when_starved_and_clears_when_playback_keeps_up_data()
    {
        QTest::addColumn<bool>("frame_accurate");
        QTest::newRow("frame-accurate: frames shown late") << true;
        QTest::newRow("continuous: frames skipped") << false;
    }
    void the_warning_appears_when_starved_and_clears_when_playback_keeps_up()
    {
        QFETCH(bool, frame_accurate);
        RasterProject project(160, 90, 30);
        project.frame_end = 2000;
        PlaybackController playback(&project);
        playback.set_frame_accurate(frame_accurate);
        bool starved = true;
        QObject::connect(&playback, &PlaybackController::frame_changed, &playback, [&] {
            QElapsedTimer busy;
            busy.start();
            while (starved && busy.elapsed() < 90) {
            }
        });
        // The spy must exist before start(), or the first text could be missed.
        QSignalSpy texts(&playback, &PlaybackController::playback_status_changed);
        playback.start();
        QTRY_VERIFY(!texts.isEmpty());
        const QRegularExpression warning(
            QStringLiteral("^Playback is dropping frames: ([0-9]+) of the last 24$"));
        const QRegularExpressionMatch first = warning.match(texts.first().first().toString());
        // The first text has to be a warning already, so an empty status sent at the start of
        // playback would fail here.
        QVERIFY2(first.hasMatch(), qPrintable(texts.first().first().toString()));
        QVERIFY(first.captured(1).toInt() >= 1);
        QTRY_VERIFY(playback.dropped_frames() >= 3);

        // The slot captured the flag by reference, so from the next frame on its loop ends at
        // once.
        starved = false;
        QTRY_VERIFY_WITH_TIMEOUT(texts.last().first().toString().isEmpty(), 10000);
        QCOMPARE(playback.dropped_frames(), 0);
        // Every text before the clearing one was a warning.
        for (int index = 0; index + 1 < texts.count(); ++index)
            QVERIFY(warning.match(texts.at(index).first().toString()).hasMatch());
        playback.stop();
    }

    // The slot never gets faster here, so the clearing has to come from stop(). No event loop runs
    // between stop() and the checks, so the empty text must be emitted before stop() returns.
    void stopping_clears_a_standing_warning()
    {
        RasterProject project(160, 90, 30);
        project.frame_end = 2000;
        PlaybackController playback(&project);
        QObject::connect(&playback, &PlaybackController::frame_changed, &playback, [] {
            QElapsedTimer busy;
            busy.start();
            while (busy.elapsed() < 90) {
            }
        });
        QSignalSpy texts(&playback, &PlaybackController::playback_status_changed);
        playback.start();
        QTRY_VERIFY(!texts.isEmpty());
        playback.stop();
        QCOMPARE(texts.last().first().toString(), QString());
        QCOMPARE(playback.dropped_frames(), 0);
    }
};

QTEST_GUILESS_MAIN(TestPlaybackDrops)
#include "test_playback_drops.moc"
