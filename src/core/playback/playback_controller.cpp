/*
 * Runs playback from a timer. start() fixes a clock origin, and _tick() picks the frame, publishes
 * it through project->current_frame and frame_changed, then checks how far the sound has drifted.
 * Starting, looping, scrubbing and syncing reach the sound through _request_audio_position(),
 * which loads the track on demand. Loading is asynchronous, so a seek made too early waits in
 * _pending_audio_position_ms until _on_media_status() applies it, and the sound then starts only
 * if _audio_should_play still holds. A sliding window of shown and dropped frames feeds the
 * warning text.
 */
#include "core/playback/playback_controller.h"

#include "core/export/ffmpeg_search.h"
#include "core/layers/raster_project.h"
#include "core/playback/waveform.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

namespace vq {

namespace {

// A seek closer than this to where the player already is would only make the sound stutter.
constexpr qint64 SEEK_SKIP_MS = 18;

// True once a track can take a seek. Stalled and EndOfMedia count too: the media is loaded, and
// the loop's wrap has to seek a track that has run out.
bool media_ready(AudioTrack::Status status)
{
    switch (status) {
    case AudioTrack::Status::Loaded:
    case AudioTrack::Status::Buffering:
    case AudioTrack::Status::Buffered:
    case AudioTrack::Status::Stalled:
    case AudioTrack::Status::EndOfMedia:
        return true;
    default:
        return false;
    }
}

// Gives one spelling per file, so that prepare_audio() can compare paths as text. "~/a.wav"
// becomes the home path plus "/a.wav"; blank text stays empty and means no sound.
QString absolute_audio_path(const QString &text)
{
    QString path = text.trimmed();
    if (path.isEmpty())
        return path;
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")))
        path = QDir::homePath() + path.mid(1);
    const QFileInfo info(path);
    // canonicalFilePath() resolves links but is empty for a file that does not exist; the cleaned
    // absolute path then still gives the caller a name to report.
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

} // namespace

PlaybackController::PlaybackController(RasterProject *project_, QObject *parent)
    : QObject(parent), project(project_), timer(this)
{
    // Qt's default coarse timer may be off by about 5 percent, which would show as uneven frames.
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, this, &PlaybackController::_tick);
}

void PlaybackController::set_project(RasterProject *project_)
{
    // The old project's sound goes first: pausing it could still report it ready.
    _dispose_audio();
    stop();
    project = project_;
    // Forced, because the new project may name the same file, and its track and waveform must
    // still be set up afresh.
    prepare_audio(true);
}

void PlaybackController::set_audio_factory(AudioTrackFactory factory)
{
    make_audio_track_ = std::move(factory);
    _dispose_audio();
    loaded_audio_path.clear(); // the next request loads the sound through the factory
}

void PlaybackController::set_ffmpeg_path(const QString &path)
{
    ffmpeg_path = find_ffmpeg(path);
}

void PlaybackController::set_frame_accurate(bool enabled)
{
    frame_accurate = enabled;
}

// Seconds on a monotonic clock, so a change of the system time cannot make playback jump. Only
// differences between two calls mean anything.
double PlaybackController::_now() const
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Time zero of the sound is the first frame of the range. With frame_start 1 at 24 fps, frame 2
// gives 41.67, rounded to 42 ms; frames before the range give 0.
qint64 PlaybackController::frame_position_ms(int frame) const
{
    const double ms = double(frame - project->frame_start) / project->fps * 1000.0;
    return std::max<qint64>(0, qint64(std::nearbyint(ms)));
}

// Keeps a seek at least 1 ms short of the end, so that it does not land on the end of the sound:
// with 5000 ms, a target of 6000 becomes 4999. The longer of the player's and the project's
// durations counts; while both are 0 the length is unknown and only the lower limit applies.
qint64 PlaybackController::_bounded_audio_position(qint64 target) const
{
    qint64 value = std::max<qint64>(0, target);
    const qint64 player_duration = audio_track ? std::max<qint64>(0, audio_track->duration()) : 0;
    const qint64 duration = std::max(player_duration, project->audio_duration_ms);
    if (duration > 1)
        value = std::min(value, duration - 1);
    return value;
}

void PlaybackController::_dispose_audio()
{
    if (audio_track) {
        // Disconnected first, so that stop() cannot call back into the handlers. Deletion is
        // deferred because the track may itself be in the middle of emitting a signal.
        audio_track->disconnect(this);
        audio_track->stop();
        audio_track->deleteLater();
    }
    audio_track = nullptr;
}

// Loads the project's sound unless that path is loaded already. Without force this is cheap enough
// to run before every seek, which is how a changed audio_path gets noticed.
void PlaybackController::prepare_audio(bool force)
{
    const QString path = absolute_audio_path(project->audio_path);
    if (!force && !path.isEmpty() && path == loaded_audio_path)
        return;

    _dispose_audio();
    loaded_audio_path.clear();
    _pending_audio_position_ms.reset();
    _audio_should_play = false;
    _last_audio_error.clear();
    if (path.isEmpty())
        return;
    // loaded_audio_path is still empty here, so the next request looks for the file again.
    if (!QFileInfo(path).isFile()) {
        emit audio_status_changed(
            QStringLiteral("Audio file not found: %1").arg(QFileInfo(path).fileName()));
        return;
    }

    if (make_audio_track_) {
        audio_track = make_audio_track_(this);
        connect(audio_track, &AudioTrack::status_changed, this,
                &PlaybackController::_on_media_status);
        connect(audio_track, &AudioTrack::error_occurred, this, &PlaybackController::_on_error);
        audio_track->set_source(path);
        // Kept until the track reports ready, so the sound starts out at the current frame even if
        // nobody seeks meanwhile.
        _pending_audio_position_ms = frame_position_ms(project->current_frame);
    }
    loaded_audio_path = path;

    // Extraction is skipped when the project already holds a waveform, unless the load is forced.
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
    if (!audio_track)
        return;
    target = _bounded_audio_position(target);
    // Stored before the status check: a track still loading gets the target later from
    // _on_media_status(), and a newer request simply replaces an older one.
    _pending_audio_position_ms = target;
    _audio_should_play = play;
    if (media_ready(audio_track->status())) {
        // Unforced, a target of 1010 ms with the player at 1000 is left alone, being within the 18
        // ms.
        if (force || std::abs(audio_track->position() - target) > SEEK_SKIP_MS) {
            audio_track->set_position(target);
            _last_audio_correction = _now();
        }
        _pending_audio_position_ms.reset();
    }
    if (play)
        _play_audio();
}

void PlaybackController::_play_audio()
{
    if (!audio_track->play())
        _report_audio_error(QStringLiteral("No audio output device"));
}

// Reports the same error once in a row, since ticks and scrubbing can retry play() many times a
// second. prepare_audio() clears the memory when it loads anew.
void PlaybackController::_report_audio_error(const QString &detail)
{
    if (detail == _last_audio_error)
        return;
    _last_audio_error = detail;
    emit audio_status_changed(QStringLiteral("Audio error: %1").arg(detail));
}

void PlaybackController::_on_media_status(AudioTrack::Status status)
{
    if (status == AudioTrack::Status::Invalid) {
        const QString detail = audio_track->error_string().trimmed();
        _report_audio_error(
            detail.isEmpty() ? QStringLiteral("Unsupported or unreadable audio file") : detail);
        return;
    }
    if (status != AudioTrack::Status::Loaded && status != AudioTrack::Status::Buffered &&
        status != AudioTrack::Status::Buffering)
        return;
    if (_pending_audio_position_ms) {
        audio_track->set_position(_bounded_audio_position(*_pending_audio_position_ms));
        _pending_audio_position_ms.reset();
        _last_audio_correction = _now();
    }
    // The wish to play may be outdated by the time loading ends, so playback or scrubbing must
    // still be going on.
    if (_audio_should_play && (playing || scrubbing))
        _play_audio();
    if (status != AudioTrack::Status::Buffering)
        emit audio_status_changed(
            QStringLiteral("Audio ready: %1").arg(QFileInfo(loaded_audio_path).fileName()));
}

void PlaybackController::_on_error(const QString &message)
{
    QString detail = message.trimmed();
    if (detail.isEmpty())
        detail = audio_track->error_string().trimmed();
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
    // One back, so that the first frame-accurate tick shows the current frame rather than the one
    // after it.
    last_frame = project->current_frame - 1;
    _last_audio_correction = 0;
    _forget_drops();
    _last_shown_at = started_at;
    // Whole milliseconds, at least 1: 24 fps gives 41.67, hence 42.
    timer.start(std::max(1, int(std::nearbyint(1000.0 / project->fps))));
    _request_audio_position(frame_position_ms(project->current_frame), true, true);
    emit precache_requested(precache_frames(project->current_frame));
    emit state_changed(true);
}

void PlaybackController::stop()
{
    const bool was_playing = playing;
    // Cleared before the pause, so that a status signal sent by pause() cannot start the sound
    // again.
    playing = false;
    _audio_should_play = false;
    timer.stop();
    if (audio_track)
        audio_track->pause();
    _forget_drops();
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

// With the range 1 to 10, frame 9 gives 9, 10, 1, 2. A range shorter than four frames repeats
// itself.
QList<int> PlaybackController::precache_frames(int frame) const
{
    const int span = std::max(1, project->frame_end - project->frame_start + 1);
    QList<int> frames;
    for (int offset = 0; offset < 4; ++offset) {
        int index = (frame - project->frame_start + offset) % span;
        // In C++ the remainder of a negative number is negative: frame -1 in 1 to 10 gives -2,
        // which becomes 8 and so frame 9.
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
    // Frames the clock passed over were never shown.
    const int skipped = frame_accurate
                            ? 0
                            : std::max(0, std::min(frame, project->frame_end + 1) -
                                              std::max(last_frame, project->frame_start - 1) - 1);
    if (frame > project->frame_end) {
        frame = project->frame_start;
        // The clock restarts with the loop, so continuous mode counts its frames from the first
        // one again.
        started_at = now;
        start_frame = project->frame_start;
        _request_audio_position(frame_position_ms(project->frame_start), true, true);
    }
    // In continuous mode a tick can come before the next frame is due; then only the sound is
    // looked after.
    if (frame != last_frame) {
        const double period = 1.0 / project->fps;
        const bool late = frame_accurate && now - _last_shown_at > 1.5 * period;
        _last_shown_at = now;
        // Say the range is 1 to 24, frame 22 was last and the clock says 27: min(27, 25) - 22 - 1
        // = 2 frames skipped, 23 and 24, while frame 1 counts as on time. In frame-accurate mode
        // at 24 fps, a gap above 62.5 ms makes the frame late.
        _note_frames(late ? 0 : 1, skipped + (late ? 1 : 0));
        last_frame = frame;
        project->current_frame = frame;
        project->evict_around(frame);
        emit frame_changed(frame);
        emit precache_requested(precache_frames(frame));
        _report_drops(now);
    }
    _maintain_continuous_audio(frame);
}

void PlaybackController::_note_frames(int on_time, int dropped)
{
    // Drops go in first, as the skipped frames lie before the one now shown.
    for (int each = 0; each < dropped; ++each)
        _recent_drops.push_back(true);
    for (int each = 0; each < on_time; ++each)
        _recent_drops.push_back(false);
    while (int(_recent_drops.size()) > DROP_WINDOW)
        _recent_drops.pop_front();
}

int PlaybackController::dropped_frames() const
{
    return int(std::count(_recent_drops.begin(), _recent_drops.end(), true));
}

void PlaybackController::_report_drops(double now)
{
    const int dropped = dropped_frames();
    const QString text = dropped > 0
                             ? QStringLiteral("Playback is dropping frames: %1 of the last %2")
                                   .arg(dropped)
                                   .arg(DROP_WINDOW)
                             : QString();
    // A standing warning is repeated, so that a status bar that shows each text for a few
    // seconds keeps showing it.
    if (text == _drop_text && (text.isEmpty() || now - _drop_text_at < 1.0))
        return;
    _drop_text = text;
    _drop_text_at = now;
    emit playback_status_changed(text);
}

void PlaybackController::_forget_drops()
{
    _recent_drops.clear();
    if (!_drop_text.isEmpty()) {
        _drop_text.clear();
        emit playback_status_changed(QString());
    }
}

void PlaybackController::_maintain_continuous_audio(int frame)
{
    if (!playing || !audio_track)
        return;
    // Past the end of a sound shorter than the range there is nothing to correct.
    const qint64 target = frame_position_ms(frame);
    const qint64 duration = std::max(audio_track->duration(), project->audio_duration_ms);
    if (duration > 0 && target >= duration)
        return;
    // A player at the end of its sound would start it over from the beginning; it stays silent
    // until the wrap seeks it back.
    if (audio_track->status() == AudioTrack::Status::EndOfMedia)
        return;
    const qint64 bounded = _bounded_audio_position(target);
    if (!media_ready(audio_track->status())) {
        _pending_audio_position_ms = bounded;
        _audio_should_play = true;
        return;
    }
    if (!audio_track->is_playing())
        _play_audio();
    // Small drift is tolerated because each seek is audible. At a target of 2000 ms, a player at
    // 1750 is left alone and one at 1600 is moved, but not within 0.75 s of the last correction.
    const qint64 drift = std::abs(audio_track->position() - bounded);
    if (drift > _audio_seek_tolerance_ms &&
        _now() - _last_audio_correction >= _audio_correction_interval) {
        audio_track->set_position(bounded);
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

// Moves only the sound. end_scrub() later seeks to project->current_frame, not to the last frame
// given here.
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
    if (audio_track)
        audio_track->pause();
    // Leaves the paused track at the current frame, ready for the next start.
    sync_audio(std::nullopt, true);
}

void PlaybackController::sync_audio(std::optional<int> frame, bool force)
{
    _request_audio_position(frame_position_ms(frame.value_or(project->current_frame)), false,
                            force);
}

} // namespace vq
