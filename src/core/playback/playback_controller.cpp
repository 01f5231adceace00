#include "core/playback/playback_controller.h"

#include "core/export/ffmpeg_search.h"
#include "core/layers/raster_project.h"
#include "core/playback/waveform.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QDir>
#include <QFileInfo>
#include <QMediaDevices>
#include <QUrl>

#include <chrono>
#include <cmath>
#include <cstdlib>

namespace vq {

namespace {

// A seek closer than this to where the player already is would only make the sound stutter.
constexpr qint64 SEEK_SKIP_MS = 18;

bool media_ready(QMediaPlayer::MediaStatus status)
{
    switch (status) {
    case QMediaPlayer::LoadedMedia:
    case QMediaPlayer::BufferingMedia:
    case QMediaPlayer::BufferedMedia:
    case QMediaPlayer::StalledMedia:
    case QMediaPlayer::EndOfMedia:
        return true;
    default:
        return false;
    }
}

QString absolute_audio_path(const QString &text)
{
    QString path = text.trimmed();
    if (path.isEmpty())
        return path;
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")))
        path = QDir::homePath() + path.mid(1);
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

} // namespace

PlaybackController::PlaybackController(RasterProject *project_, QObject *parent)
    : QObject(parent), project(project_), timer(this)
{
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, this, &PlaybackController::_tick);
}

void PlaybackController::set_project(RasterProject *project_)
{
    stop();
    project = project_;
    prepare_audio(true);
}

void PlaybackController::set_ffmpeg_path(const QString &path)
{
    ffmpeg_path = find_ffmpeg(path);
}

void PlaybackController::set_frame_accurate(bool enabled)
{
    frame_accurate = enabled;
}

double PlaybackController::_now() const
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

qint64 PlaybackController::frame_position_ms(int frame) const
{
    const double ms = double(frame - project->frame_start) / project->fps * 1000.0;
    return std::max<qint64>(0, qint64(std::nearbyint(ms)));
}

qint64 PlaybackController::_bounded_audio_position(qint64 target) const
{
    qint64 value = std::max<qint64>(0, target);
    const qint64 player_duration = audio_player ? std::max<qint64>(0, audio_player->duration()) : 0;
    const qint64 duration = std::max(player_duration, project->audio_duration_ms);
    if (duration > 1)
        value = std::min(value, duration - 1);
    return value;
}

void PlaybackController::_dispose_audio()
{
    if (audio_player) {
        audio_player->disconnect(this);
        audio_player->stop();
        audio_player->setSource(QUrl());
        audio_player->deleteLater();
    }
    if (audio_output)
        audio_output->deleteLater();
    audio_player = nullptr;
    audio_output = nullptr;
}

void PlaybackController::prepare_audio(bool force)
{
    const QString path = absolute_audio_path(project->audio_path);
    if (!force && path == loaded_audio_path && audio_player)
        return;

    _dispose_audio();
    loaded_audio_path.clear();
    _pending_audio_position_ms.reset();
    _audio_should_play = false;
    _last_audio_error.clear();
    if (path.isEmpty())
        return;
    if (!QFileInfo(path).isFile()) {
        emit audio_status_changed(
            QStringLiteral("Audio file not found: %1").arg(QFileInfo(path).fileName()));
        return;
    }

    audio_player = new QMediaPlayer(this);
    audio_output = new QAudioOutput(this);
    audio_output->setMuted(false);
    audio_output->setVolume(1.0f);
    audio_player->setAudioOutput(audio_output);
    connect(audio_player, &QMediaPlayer::mediaStatusChanged, this,
            &PlaybackController::_on_media_status);
    connect(audio_player, &QMediaPlayer::errorOccurred, this, &PlaybackController::_on_error);
    audio_player->setSource(QUrl::fromLocalFile(path));
    loaded_audio_path = path;
    _pending_audio_position_ms = frame_position_ms(project->current_frame);

    if (force || project->audio_waveform.empty()) {
        Waveform waveform = extract_waveform(path, ffmpeg_path);
        if (!waveform.peaks.empty()) {
            project->audio_waveform = std::move(waveform.peaks);
            project->audio_duration_ms = waveform.duration_ms;
            emit waveform_changed();
        }
    }
}

void PlaybackController::_request_audio_position(qint64 target, bool play, bool force)
{
    prepare_audio();
    if (!audio_player)
        return;
    target = _bounded_audio_position(target);
    _pending_audio_position_ms = target;
    _audio_should_play = play;
    if (media_ready(audio_player->mediaStatus())) {
        if (force || std::abs(audio_player->position() - target) > SEEK_SKIP_MS) {
            audio_player->setPosition(target);
            _last_audio_correction = _now();
        }
        _pending_audio_position_ms.reset();
    }
    if (play)
        _play_audio();
}

void PlaybackController::_play_audio()
{
    // Qt's FFmpeg back end crashes the process when a player plays with no output device, so
    // the picture plays on in silence. Qt does not announce a device that appears later, but the
    // list itself is current: every play request looks again (playback asks on each tick).
    const QList<QAudioDevice> outputs = QMediaDevices::audioOutputs();
    if (outputs.isEmpty()) {
        _report_audio_error(QStringLiteral("No audio output device"));
        return;
    }
    if (!outputs.contains(audio_output->device()))
        audio_output->setDevice(QMediaDevices::defaultAudioOutput());
    audio_player->play();
}

void PlaybackController::_report_audio_error(const QString &detail)
{
    if (detail == _last_audio_error)
        return;
    _last_audio_error = detail;
    emit audio_status_changed(QStringLiteral("Audio error: %1").arg(detail));
}

void PlaybackController::_on_media_status(QMediaPlayer::MediaStatus status)
{
    if (status == QMediaPlayer::InvalidMedia) {
        const QString detail = audio_player->errorString().trimmed();
        _report_audio_error(
            detail.isEmpty() ? QStringLiteral("Unsupported or unreadable audio file") : detail);
        return;
    }
    if (status != QMediaPlayer::LoadedMedia && status != QMediaPlayer::BufferedMedia &&
        status != QMediaPlayer::BufferingMedia)
        return;
    if (_pending_audio_position_ms) {
        audio_player->setPosition(_bounded_audio_position(*_pending_audio_position_ms));
        _pending_audio_position_ms.reset();
        _last_audio_correction = _now();
    }
    if (_audio_should_play && (playing || scrubbing))
        _play_audio();
    if (status != QMediaPlayer::BufferingMedia)
        emit audio_status_changed(
            QStringLiteral("Audio ready: %1").arg(QFileInfo(loaded_audio_path).fileName()));
}

void PlaybackController::_on_error(QMediaPlayer::Error, const QString &message)
{
    QString detail = message.trimmed();
    if (detail.isEmpty())
        detail = audio_player->errorString().trimmed();
    _report_audio_error(detail.isEmpty() ? QStringLiteral("Audio playback failed") : detail);
}

void PlaybackController::start()
{
    if (playing)
        return;
    scrubbing = false;
    project->commit_all();
    playing = true;
    started_at = _now();
    start_frame = project->current_frame;
    last_frame = project->current_frame - 1;
    _last_audio_correction = 0;
    timer.start(std::max(1, int(std::nearbyint(1000.0 / project->fps))));
    _request_audio_position(frame_position_ms(project->current_frame), true, true);
    emit precache_requested(precache_frames(project->current_frame));
    emit state_changed(true);
}

void PlaybackController::stop()
{
    const bool was_playing = playing;
    playing = false;
    _audio_should_play = false;
    timer.stop();
    if (audio_player)
        audio_player->pause();
    if (was_playing)
        emit state_changed(false);
}

void PlaybackController::toggle()
{
    if (playing)
        stop();
    else
        start();
}

QList<int> PlaybackController::precache_frames(int frame) const
{
    const int span = std::max(1, project->frame_end - project->frame_start + 1);
    QList<int> frames;
    for (int offset = 0; offset < 4; ++offset) {
        int index = (frame - project->frame_start + offset) % span;
        if (index < 0)
            index += span;
        frames << project->frame_start + index;
    }
    return frames;
}

void PlaybackController::_tick()
{
    const double now = _now();
    int frame = frame_accurate ? last_frame + 1
                               : start_frame + static_cast<int>((now - started_at) * project->fps);
    if (frame > project->frame_end) {
        frame = project->frame_start;
        started_at = now;
        start_frame = project->frame_start;
        _request_audio_position(frame_position_ms(project->frame_start), true, true);
    }
    if (frame != last_frame) {
        last_frame = frame;
        project->current_frame = frame;
        project->evict_around(frame);
        emit frame_changed(frame);
        emit precache_requested(precache_frames(frame));
    }
    _maintain_continuous_audio(frame);
}

void PlaybackController::_maintain_continuous_audio(int frame)
{
    if (!playing || !audio_player)
        return;
    const qint64 target = frame_position_ms(frame);
    const qint64 duration = std::max(audio_player->duration(), project->audio_duration_ms);
    if (duration > 0 && target >= duration)
        return;
    // A player at the end of its sound would start it over from the beginning; it stays silent
    // until the wrap seeks it back.
    if (audio_player->mediaStatus() == QMediaPlayer::EndOfMedia)
        return;
    const qint64 bounded = _bounded_audio_position(target);
    if (!media_ready(audio_player->mediaStatus())) {
        _pending_audio_position_ms = bounded;
        _audio_should_play = true;
        return;
    }
    if (audio_player->playbackState() != QMediaPlayer::PlayingState)
        _play_audio();
    const qint64 drift = std::abs(audio_player->position() - bounded);
    if (drift > _audio_seek_tolerance_ms &&
        _now() - _last_audio_correction >= _audio_correction_interval) {
        audio_player->setPosition(bounded);
        _last_audio_correction = _now();
        _play_audio();
    }
}

void PlaybackController::begin_scrub()
{
    if (playing)
        stop();
    scrubbing = true;
    _request_audio_position(frame_position_ms(project->current_frame), true, true);
}

void PlaybackController::scrub_to_frame(int frame)
{
    if (!scrubbing)
        return;
    _request_audio_position(frame_position_ms(frame), true, true);
}

void PlaybackController::end_scrub()
{
    scrubbing = false;
    _audio_should_play = false;
    if (audio_player)
        audio_player->pause();
    sync_audio(std::nullopt, true);
}

void PlaybackController::sync_audio(std::optional<int> frame, bool force)
{
    _request_audio_position(frame_position_ms(frame.value_or(project->current_frame)), false,
                            force);
}

} // namespace vq
