/*
 * Drives recovery copies from a repeating timer. Each tick compares a fingerprint of the project
 * with that of the last finished write and starts a new write only when they differ;
 * write_finished then settles which content counts as written. The project is only pointed to, so
 * it must outlive its use here.
 */
#include "ui/autosave.h"

#include "core/layers/raster_project.h"

#include <algorithm>

namespace vq {

namespace {

// Read only when set_interval_minutes starts the timer, so a change does not touch an interval
// already running.
std::optional<std::chrono::milliseconds> interval_override;

constexpr std::chrono::milliseconds SLOW_WRITE{500};

} // namespace

void set_autosave_interval_override(std::optional<std::chrono::milliseconds> interval)
{
    interval_override = interval;
}

Autosave::Autosave(RecoveryCopies &copies, QObject *parent) : QObject(parent), copies_(copies)
{
    slow_.setSingleShot(true);
    connect(&interval_, &QTimer::timeout, this, &Autosave::_tick);
    connect(&slow_, &QTimer::timeout, this, [this] {
        if (copies_.writing())
            emit status_requested(QStringLiteral("Autosaving..."));
    });
    connect(&copies_, &RecoveryCopies::write_finished, this, &Autosave::_write_finished);
    set_interval_minutes(DEFAULT_MINUTES);
}

void Autosave::set_project(const RasterProject &project)
{
    discard_copy();
    project_ = &project;
}

void Autosave::set_interval_minutes(int minutes)
{
    // Negative values stop the timer too. Otherwise the countdown starts afresh: 90 minutes
    // becomes 60, unless the override replaces it.
    if (minutes <= 0) {
        interval_.stop();
        return;
    }
    interval_.start(
        interval_override.value_or(std::chrono::minutes(std::min(minutes, MAX_MINUTES))));
}

void Autosave::discard_copy()
{
    copies_.remove();
    // A write still running leaves nothing behind, so its content does not count as written.
    writing_fingerprint_.clear();
    written_fingerprint_.clear();
}

void Autosave::end()
{
    interval_.stop();
    discard_copy();
}

void Autosave::adopt(const RecoveryCopy &copy)
{
    copies_.adopt(copy);
    written_fingerprint_.clear();
}

// Needs a project, which _tick checks first. Revisions 3 and 7 append " 3 7" to the description.
QString Autosave::_fingerprint() const
{
    QString fingerprint = QString::fromStdString(project_->file_content().description);
    for (const Layer &layer : project_->layers)
        fingerprint += QLatin1Char(' ') + QString::number(layer.revision);
    return fingerprint;
}

void Autosave::_tick()
{
    if (!project_ || !project_->modified || copies_.writing())
        return;
    QString fingerprint = _fingerprint();
    if (fingerprint == written_fingerprint_ || !copies_.write(*project_))
        return;
    writing_fingerprint_ = std::move(fingerprint);
    slow_.start(SLOW_WRITE);
}

void Autosave::_write_finished(const QString &error)
{
    slow_.stop();
    if (error.isEmpty()) {
        // Only success moves this on, so after a failure the same content is tried again.
        written_fingerprint_ = writing_fingerprint_;
        failure_shown_ = false;
        return;
    }
    if (!failure_shown_)
        emit status_requested(QStringLiteral("Could not autosave: %1").arg(error));
    failure_shown_ = true;
}

} // namespace vq
