#pragma once

// The audio track played through Qt Multimedia: one QMediaPlayer with its QAudioOutput.

#include "core/playback/audio_track.h"

#include <QAudioOutput>
#include <QMediaPlayer>

namespace vq {

class AudioPlayer : public AudioTrack
{
    Q_OBJECT

public:
    explicit AudioPlayer(QObject *parent = nullptr);
    ~AudioPlayer() override;

    void set_source(const QString &path) override;
    Status status() const override;
    QString error_string() const override;
    qint64 duration() const override;
    qint64 position() const override;
    void set_position(qint64 ms) override;
    bool is_playing() const override;
    bool play() override;
    void pause() override;
    void stop() override;

    QMediaPlayer &media_player() { return player_; }
    QAudioOutput &output() { return output_; }

private:
    // The output is declared first so that it outlives the player that plays into it.
    QAudioOutput output_;
    QMediaPlayer player_;
};

// The factory a playback controller with sound is given.
AudioTrack *make_audio_player(QObject *parent);

} // namespace vq
