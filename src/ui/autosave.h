#pragma once

// The window's autosave: while its project has unsaved changes, a recovery copy is written every
// few minutes. A write that takes longer than half a second says so in the status bar; a copy
// that cannot be written says so once and is tried again at the next interval.

#include "core/layers/recovery_copies.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <optional>

namespace vq {

class RasterProject;

// Tests shorten the autosave interval with this; none gives back the minutes of the preference.
void set_autosave_interval_override(std::optional<std::chrono::milliseconds> interval);

class Autosave : public QObject
{
    Q_OBJECT

public:
    static constexpr int DEFAULT_MINUTES = 2;
    static constexpr int MAX_MINUTES = 60;

    explicit Autosave(RecoveryCopies &copies, QObject *parent = nullptr);

    // The project the copies are made of; the copy of the one before goes.
    void set_project(const RasterProject &project);
    // Every `minutes` minutes (at most MAX_MINUTES); 0 turns autosave off.
    void set_interval_minutes(int minutes);
    // The project was saved or its changes were let go: its copy is no longer wanted.
    void discard_copy();
    // The window closes with its changes let go: the copy goes and no other follows.
    void end();
    // A recovered copy becomes the current project's.
    void adopt(const RecoveryCopy &copy);

signals:
    void status_requested(const QString &text);

private:
    void _tick();
    void _write_finished(const QString &error);
    // What a copy holds, in a form cheap to compare: the description and every layer's revision.
    QString _fingerprint() const;

    RecoveryCopies &copies_;
    const RasterProject *project_ = nullptr;
    QTimer interval_;
    QTimer slow_;
    QString writing_fingerprint_;
    QString written_fingerprint_;
    bool failure_shown_ = false;
};

} // namespace vq
