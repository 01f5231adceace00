// Runs with no sound server at all, as on a machine without an audio device: Qt's FFmpeg back
// end crashes when a player plays there, so the controller must keep the picture going silently.

#include "core/layers/raster_project.h"
#include "core/playback/audio_player.h"
#include "core/playback/playback_controller.h"
#include "core/startup.h"
#include "support/media_fixtures.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QSignalSpy>
#include <QtTest>

using namespace vq;
using namespace vq::test;

namespace {

// The real player behind the controller's track, or null when it has none.
QMediaPlayer *media(const PlaybackController &playback)
{
    auto *player = qobject_cast<AudioPlayer *>(playback.audio_track.data());
    return player ? &player->media_player() : nullptr;
}

} // namespace

class TestPlaybackWithoutSoundServer : public QObject
{
    Q_OBJECT

    QTemporaryDir folder_;

private slots:
    void initTestCase()
    {
        qputenv("PULSE_SERVER", QTemporaryDir().path().toLocal8Bit() + "/no-server/native");
        prepare_media_backend();
        QVERIFY(QMediaDevices::audioOutputs().isEmpty());
    }

    void the_picture_plays_in_silence_and_the_missing_device_is_reported_once()
    {
        const QString path = folder_.filePath(QStringLiteral("tone.wav"));
        std::vector<std::int16_t> samples;
        for (int index = 0; index < 16000; ++index)
            samples.push_back(std::int16_t(index % 200 * 100));
        QVERIFY(write_file(path, wav16(1, 8000, samples)));
        RasterProject project(64, 64, 60);
        project.frame_end = 4;
        project.audio_path = path;
        PlaybackController playback(&project);
        playback.set_audio_factory(make_audio_player);
        QSignalSpy status(&playback, &PlaybackController::audio_status_changed);
        QSignalSpy frames(&playback, &PlaybackController::frame_changed);
        playback.prepare_audio(true);
        QCOMPARE(project.audio_duration_ms, 2000);

        playback.start();
        QTRY_VERIFY(frames.count() >= 12); // wrapped twice, each wrap asking for sound again
        playback.begin_scrub();
        playback.scrub_to_frame(3);
        playback.end_scrub();

        QStringList texts;
        for (const QList<QVariant> &arguments : status)
            texts << arguments.at(0).toString();
        QCOMPARE(texts.filter(QStringLiteral("Audio error")),
                 QStringList{QStringLiteral("Audio error: No audio output device")});
        QVERIFY(media(playback)->playbackState() != QMediaPlayer::PlayingState);
    }
};

QTEST_MAIN(TestPlaybackWithoutSoundServer)
#include "test_playback_without_sound_server.moc"
