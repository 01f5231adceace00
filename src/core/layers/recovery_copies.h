#pragma once

// Recovery copies: what a window last autosaved of its project, kept in the application's data
// folder until the project is saved or let go, so that a crash of the program or the machine
// loses at most the work since the last copy. Each window's copy has a slot of three files named
// by one id: the copy itself (a project file), a side file naming the project's own file (or
// none), and a lock held while the window lives, so that a copy is offered for recovery only when
// no running program owns it.

#include "core/layers/raster_project.h"

#include <QDateTime>
#include <QFuture>
#include <QFutureWatcher>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>
#include <vector>

namespace vq {

// A copy that no running program owns.
struct RecoveryCopy
{
    QString file;
    QString original_path; // empty for a project that was never saved
    QDateTime written;
    QString error; // why the copy does not load; empty when it does
};

class RecoveryCopies : public QObject
{
    Q_OBJECT

public:
    explicit RecoveryCopies(const QString &folder = default_folder(), QObject *parent = nullptr);
    // An autosave still being written is finished first, so that a copy let go stays gone.
    ~RecoveryCopies() override;

    // The "recovery" folder of the application's data folder.
    static QString default_folder();

    // Starts writing this slot's copy of the project: the description and stored bytes are taken
    // now, pending strokes are encoded on the thread pool and the file is written there, through
    // the same safe write as a save. False when a write is still running.
    bool write(const RasterProject &project);
    bool writing() const { return writing_; }
    // Removes this slot's copy; a write still running is removed when it ends.
    void remove();
    // The recovered copy becomes this slot's, so the next autosave replaces it and a save
    // removes it.
    void adopt(const RecoveryCopy &copy);

    // The copies left behind by programs that ended without letting them go, newest first. Each
    // is loaded once to tell whether it can be recovered.
    std::vector<RecoveryCopy> leftovers() const;
    // The copy as a modified project whose path is its own file's.
    static std::unique_ptr<RasterProject> recover(const RecoveryCopy &copy);
    static void discard(const RecoveryCopy &copy);

    QString copy_file() const;

signals:
    // A write has ended; `error` is empty when the copy was written.
    void write_finished(const QString &error);

private:
    QString _file(const QString &id, const QString &suffix) const;
    void _take_slot(const QString &id);
    void _remove_files(const QString &id) const;
    void _write_done();

    QString folder_;
    QString id_;
    std::unique_ptr<QLockFile> lock_;
    bool writing_ = false;
    QString written_id_; // the slot the running write writes
    // Set by remove() during a write: the copy that write leaves is not wanted.
    bool unwanted_ = false;
    QFutureWatcher<QString> watcher_;
};

} // namespace vq
