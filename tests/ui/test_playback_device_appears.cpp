// Runs against a PulseAudio server of its own that starts without any output device; the test
// adds one while the picture plays and the sound must then start.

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

// The server, its socket and the sound file all live in the temporary folder, so the test does not
// touch a sound server the user may be running.
class TestPlaybackDeviceAppears : public QObject
{
    Q_OBJECT

    QTemporaryDir folder_;
    QProcess server_;

    QString socket() const { return folder_.filePath(QStringLiteral("native")); }

private slots:
    void initTestCase()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder_.path());
        server_.setProcessEnvironment(environment);
        server_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // With -n the server skips its default start-up script and so loads no devices, only the
        // socket module named here. It stays in the foreground as a child process and does not
        // exit when idle.
        server_.start(
            QStringLiteral("pulseaudio"),
            {"-n", "--daemonize=no", "--use-pid-file=no", "--exit-idle-time=-1",
             QStringLiteral("--load=module-native-protocol-unix socket=%1").arg(socket())});
        QVERIFY(server_.waitForStarted());
        // A started process is not yet ready for clients; the socket's appearance shows that they
        // can connect.
        QTRY_VERIFY(QFileInfo::exists(socket()));
        // Must be set before anything connects to the sound server, since the client library takes
        // the address from the environment.
        qputenv("PULSE_SERVER", QByteArray("unix:") + socket().toLocal8Bit());
        prepare_media_backend();
        // Without this the test could pass on a device that was there from the start.
        QVERIFY(QMediaDevices::audioOutputs().isEmpty());
    }

    void cleanupTestCase()
    {
        server_.terminate();
        server_.waitForFinished();
    }

    void the_sound_starts_when_an_output_device_appears()
    {
        const QString path = folder_.filePath(QStringLiteral("tone.wav"));
        QVERIFY(make_tone(path, 10.0, 44100, 2, QStringLiteral("pcm_s16le")));
        RasterProject project(64, 64, 24);
        // 240 frames at 24 fps match the ten seconds of sound, which leaves time to add the device
        // before the picture wraps.
        project.frame_end = 240;
        project.audio_path = path;
        PlaybackController playback(&project);
        playback.set_audio_factory(make_audio_player);
        QSignalSpy status(&playback, &PlaybackController::audio_status_changed);
        QSignalSpy frames(&playback, &PlaybackController::frame_changed);
        playback.prepare_audio(true);
        QTRY_COMPARE(media(playback)->mediaStatus(), QMediaPlayer::LoadedMedia);
        playback.start();
        // The picture must run although the sound cannot.
        QTRY_VERIFY(frames.count() >= 3);
        QTRY_VERIFY(status.contains({QStringLiteral("Audio error: No audio output device")}));
        QVERIFY(media(playback)->playbackState() != QMediaPlayer::PlayingState);

        QProcess pactl;
        // pactl inherits PULSE_SERVER from this process and so adds the sink to the private
        // server.
        pactl.start(QStringLiteral("pactl"), {"load-module", "module-null-sink"});
        QVERIFY(pactl.waitForFinished() && pactl.exitCode() == 0);
        QTRY_VERIFY(!QMediaDevices::audioOutputs().isEmpty());
        // Nothing calls start again: the controller has to notice the new device itself while it
        // keeps playing.
        QTRY_COMPARE(media(playback)->playbackState(), QMediaPlayer::PlayingState);
        QVERIFY(playback.playing);
    }
};

QTEST_MAIN(TestPlaybackDeviceAppears)
#include "test_playback_device_appears.moc"
