#pragma once

// Plays the project's frame range in a loop at its frame rate and keeps the audio reference
// roughly in step: frame-accurate (every frame shown, the picture may lag the clock) or
// continuous (late ticks skip frames). Also gives audio feedback while scrubbing. GUI thread.

#include "core/playback/audio_track.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <deque>
#include <optional>

namespace vq {

class RasterProject;

class PlaybackController : public QObject
{
    Q_OBJECT

public:
    explicit PlaybackController(RasterProject *project, QObject *parent = nullptr);

    // How the audio reference is played; without a factory playback is silent.
    void set_audio_factory(AudioTrackFactory factory);

    void set_project(RasterProject *project);
    void set_ffmpeg_path(const QString &path);
    void set_frame_accurate(bool enabled);
    void prepare_audio(bool force = false);
    qint64 frame_position_ms(int frame) const;
    void sync_audio(std::optional<int> frame = std::nullopt, bool force = true);
    void begin_scrub();
    void scrub_to_frame(int frame);
    void end_scrub();
    void toggle();
    void start();
    void stop();

    // The current frame and the three after it, wrapping inside the frame range.
    QList<int> precache_frames(int frame) const;
    // How many of the last DROP_WINDOW frames were dropped: shown late (frame-accurate mode, more
    // than 1.5 frame periods after the one before) or skipped (continuous mode).
    int dropped_frames() const;
    static constexpr int DROP_WINDOW = 24;

    RasterProject *project = nullptr;
    bool playing = false;
    bool scrubbing = false;
    bool frame_accurate = true;
    double started_at = 0;
    int start_frame = 1;
    int last_frame = -1;
    QString loaded_audio_path;
    QString ffmpeg_path;
    QPointer<AudioTrack> audio_track;
    QTimer timer;

signals:
    void frame_changed(int frame);
    void state_changed(bool playing);
    void precache_requested(const QList<int> &frames);
    void waveform_changed();
    void audio_status_changed(const QString &text);
    // "Playback is dropping frames: N of the last 24" while any of the last 24 frames dropped,
    // repeated every second while it stands; an empty text once 24 in a row were on time.
    void playback_status_changed(const QString &text);

private:
    void _tick();
    void _request_audio_position(qint64 target, bool play, bool force);
    qint64 _bounded_audio_position(qint64 target) const;
    void _maintain_continuous_audio(int frame);
    void _on_media_status(AudioTrack::Status status);
    void _on_error(const QString &message);
    void _play_audio();
    void _report_audio_error(const QString &detail);
    void _dispose_audio();
    double _now() const;
    void _note_frames(int on_time, int dropped);
    void _report_drops(double now);
    void _forget_drops();

    AudioTrackFactory make_audio_track_;
    std::optional<qint64> _pending_audio_position_ms;
    bool _audio_should_play = false;
    double _last_audio_correction = 0;
    QString _last_audio_error;
    // Outcomes of the last frames, oldest first: true for a dropped one.
    std::deque<bool> _recent_drops;
    double _last_shown_at = 0;
    QString _drop_text;
    double _drop_text_at = 0;
    static constexpr qint64 _audio_seek_tolerance_ms = 320;
    static constexpr double _audio_correction_interval = 0.75;
};

} // namespace vq
