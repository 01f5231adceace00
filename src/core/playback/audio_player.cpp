/*
 * Plays one local audio file through QMediaPlayer and presents it as an AudioTrack. Calls are
 * passed on to the player, while its status changes and errors come back as this class's own
 * signals, with the status translated by track_status. play() differs from the other calls in that
 * it first checks for an output device and may decline to start.
 */
#include "core/playback/audio_player.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QUrl>

namespace vq {

namespace {

AudioTrack::Status track_status(QMediaPlayer::MediaStatus status)
{
    switch (status) {
    case QMediaPlayer::NoMedia:
        return AudioTrack::Status::NoMedia;
    case QMediaPlayer::LoadingMedia:
        return AudioTrack::Status::Loading;
    case QMediaPlayer::LoadedMedia:
        return AudioTrack::Status::Loaded;
    case QMediaPlayer::StalledMedia:
        return AudioTrack::Status::Stalled;
    case QMediaPlayer::BufferingMedia:
        return AudioTrack::Status::Buffering;
    case QMediaPlayer::BufferedMedia:
        return AudioTrack::Status::Buffered;
    case QMediaPlayer::EndOfMedia:
        return AudioTrack::Status::EndOfMedia;
    case QMediaPlayer::InvalidMedia:
        // Leaves the switch for the shared return below, which also covers a value outside the
        // listed ones.
        break;
    }
    return AudioTrack::Status::Invalid;
}

} // namespace

AudioPlayer::AudioPlayer(QObject *parent) : AudioTrack(parent)
{
    output_.setMuted(false);
    output_.setVolume(1.0f);
    player_.setAudioOutput(&output_);
    connect(
        &player_, &QMediaPlayer::mediaStatusChanged, this,
        [this](QMediaPlayer::MediaStatus status) { emit status_changed(track_status(status)); });
    connect(&player_, &QMediaPlayer::errorOccurred, this,
            [this](QMediaPlayer::Error, const QString &message) { emit error_occurred(message); });
}

AudioPlayer::~AudioPlayer()
{
    // Stopping and clearing the source can change the media status, so the connections are cut
    // first; otherwise the lambdas would emit signals from an object already being destroyed.
    player_.disconnect(this);
    player_.stop();
    player_.setSource(QUrl());
}

void AudioPlayer::set_source(const QString &path)
{
    // fromLocalFile keeps characters such as # as part of the path, where parsing "take #2.wav" as
    // a URL would cut it at the fragment.
    player_.setSource(QUrl::fromLocalFile(path));
}

AudioTrack::Status AudioPlayer::status() const
{
    return track_status(player_.mediaStatus());
}

QString AudioPlayer::error_string() const
{
    return player_.errorString();
}

qint64 AudioPlayer::duration() const
{
    return player_.duration();
}

qint64 AudioPlayer::position() const
{
    return player_.position();
}

void AudioPlayer::set_position(qint64 ms)
{
    player_.setPosition(ms);
}

bool AudioPlayer::is_playing() const
{
    return player_.playbackState() == QMediaPlayer::PlayingState;
}

bool AudioPlayer::play()
{
    // Qt's FFmpeg back end crashes the process when a player plays with no output device, so
    // the picture plays on in silence. Qt does not announce a device that appears later, but the
    // list itself is current: every play request looks again (playback asks on each tick).
    const QList<QAudioDevice> outputs = QMediaDevices::audioOutputs();
    if (outputs.isEmpty())
        return false;
    // A device that is still listed is kept, even if it is not the default. If headphones in use
    // are unplugged, their device is no longer in the list and the output moves to the current
    // default.
    if (!outputs.contains(output_.device()))
        output_.setDevice(QMediaDevices::defaultAudioOutput());
    player_.play();
    // True means that playback was requested; a later failure arrives through error_occurred.
    return true;
}

void AudioPlayer::pause()
{
    player_.pause();
}

void AudioPlayer::stop()
{
    player_.stop();
}

AudioTrack *make_audio_player(QObject *parent)
{
    return new AudioPlayer(parent);
}

} // namespace vq
