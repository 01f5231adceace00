#include "core/layers/recovery_copies.h"

#include "core/constants.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThread>
#include <QThreadPool>
#include <QUuid>
#include <QtConcurrent/QtConcurrentMap>

#include <sys/resource.h>

#include <algorithm>
#include <exception>

namespace vq {

namespace {

const QString SIDE_SUFFIX = QStringLiteral(".json");
const QString LOCK_SUFFIX = QStringLiteral(".lock");
const QString PATH_KEY = QStringLiteral("path");

// A lock is stale only when the program that took it is gone, however long it has been held.
std::unique_ptr<QLockFile> lock_file(const QString &file)
{
    auto lock = std::make_unique<QLockFile>(file);
    lock->setStaleLockTime(0);
    return lock;
}

void write_side_file(const QString &file, const QString &original_path)
{
    QSaveFile side(file);
    const QByteArray text =
        QJsonDocument(QJsonObject{{PATH_KEY, original_path}}).toJson(QJsonDocument::Compact);
    if (!side.open(QIODevice::WriteOnly) || side.write(text) != text.size() || !side.commit())
        throw ProjectError(QStringLiteral("cannot write %1: %2").arg(file, side.errorString()));
}

// A side file that is missing or unreadable names no file: the copy is then recovered as a
// project that was never saved.
QString read_side_file(const QString &file)
{
    QFile side(file);
    if (!side.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(side.read(64 * 1024)).object().value(PATH_KEY).toString();
}

// Autosave is background work: it takes at most half of the machine, on threads below the GUI
// thread's priority, so that a copy being written never takes time from the stroke being drawn.
// Qt's thread priorities do nothing in Linux's ordinary scheduling class; a thread's nice value
// does, and these threads are never handed other work.
QThreadPool &copy_pool()
{
    static QThreadPool *const pool = [] {
        static QThreadPool created;
        created.setMaxThreadCount(std::max(1, QThread::idealThreadCount() / 2));
        return &created;
    }();
    return *pool;
}

constexpr int COPY_THREAD_NICENESS = 10;

void lower_thread_priority()
{
    thread_local bool lowered = false;
    if (!lowered)
        setpriority(PRIO_PROCESS, 0, COPY_THREAD_NICENESS);
    lowered = true;
}

QByteArray encode_in_background(const QImage &image)
{
    lower_thread_priority();
    return png_bytes(image);
}

} // namespace

RecoveryCopies::RecoveryCopies(const QString &folder, QObject *parent)
    : QObject(parent), folder_(folder)
{
    connect(&watcher_, &QFutureWatcherBase::finished, this, &RecoveryCopies::_write_done);
}

RecoveryCopies::~RecoveryCopies()
{
    if (writing_ && unwanted_) {
        watcher_.waitForFinished();
        _remove_files(written_id_);
    }
}

QString RecoveryCopies::default_folder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QStringLiteral("recovery"));
}

QString RecoveryCopies::_file(const QString &id, const QString &suffix) const
{
    return QDir(folder_).filePath(id + suffix);
}

QString RecoveryCopies::copy_file() const
{
    return id_.isEmpty() ? QString() : _file(id_, qs(PROJECT_EXTENSION));
}

void RecoveryCopies::_take_slot(const QString &id)
{
    QDir().mkpath(folder_);
    auto lock = lock_file(_file(id, LOCK_SUFFIX));
    // A slot whose lock cannot be written still gets its copy; only a second program could then
    // take it for a leftover, and the write reports the folder's fault anyway.
    lock->tryLock(0);
    id_ = id;
    lock_ = std::move(lock);
}

bool RecoveryCopies::write(const RasterProject &project)
{
    if (writing_)
        return false;
    if (id_.isEmpty() || !lock_->isLocked())
        _take_slot(id_.isEmpty() ? QStringLiteral("autosave_") +
                                       QUuid::createUuid().toString(QUuid::Id128).left(12)
                                 : id_);

    ProjectFileContent content = project.file_content();
    // Shared copies of the pending drawings: a stroke painted meanwhile detaches the store's image
    // and leaves these as they were at this moment.
    std::vector<ImageKey> pending;
    QList<QImage> images;
    for (const ImageKey &key : project.dirty()) {
        if (const auto found = project.decoded().find(key); found != project.decoded().end()) {
            pending.push_back(key);
            images.append(found->second);
        }
    }

    QThreadPool *pool = &copy_pool();
    QFuture<QByteArray> encoding =
        QtConcurrent::mapped(pool, std::move(images), &encode_in_background);
    QFuture<QString> written =
        encoding.then(pool, [content = std::move(content), pending = std::move(pending),
                             copy = copy_file(), side = _file(id_, SIDE_SUFFIX),
                             original = project.path](QFuture<QByteArray> encoded) mutable {
            lower_thread_priority();
            try {
                const QList<QByteArray> bytes = encoded.results();
                for (std::size_t i = 0; i < pending.size(); ++i) {
                    if (bytes[qsizetype(i)].isEmpty())
                        throw ProjectError(QStringLiteral("a drawing could not be encoded as PNG"));
                    content.images[pending[i]] = bytes[qsizetype(i)];
                }
                // The side file goes first: a copy is never without the name of its file.
                write_side_file(side, original);
                RasterProject::write_file(copy, content);
                return QString();
            } catch (const std::exception &error) {
                return QString::fromUtf8(error.what());
            }
        });
    writing_ = true;
    unwanted_ = false;
    written_id_ = id_;
    watcher_.setFuture(written);
    return true;
}

void RecoveryCopies::_write_done()
{
    writing_ = false;
    const QString error = watcher_.future().result();
    if (unwanted_) {
        _remove_files(written_id_);
        unwanted_ = false;
        emit write_finished(QString());
        return;
    }
    emit write_finished(error);
}

void RecoveryCopies::remove()
{
    if (id_.isEmpty())
        return;
    if (writing_)
        unwanted_ = true;
    _remove_files(id_);
}

void RecoveryCopies::_remove_files(const QString &id) const
{
    const QString copy = _file(id, qs(PROJECT_EXTENSION));
    QFile::remove(copy);
    QFile::remove(copy + QStringLiteral(".tmp"));
    QFile::remove(_file(id, SIDE_SUFFIX));
}

void RecoveryCopies::adopt(const RecoveryCopy &copy)
{
    remove();
    _take_slot(QFileInfo(copy.file).completeBaseName());
}

std::vector<RecoveryCopy> RecoveryCopies::leftovers() const
{
    std::vector<RecoveryCopy> found;
    const QFileInfoList files =
        QDir(folder_).entryInfoList({QLatin1Char('*') + qs(PROJECT_EXTENSION)}, QDir::Files);
    for (const QFileInfo &file : files) {
        const QString id = file.completeBaseName();
        if (id == id_)
            continue;
        // A copy whose lock another running program holds is that program's work in progress.
        auto probe = lock_file(_file(id, LOCK_SUFFIX));
        if (!probe->tryLock(0))
            continue;
        probe->unlock();

        RecoveryCopy copy{file.filePath(), read_side_file(_file(id, SIDE_SUFFIX)),
                          file.lastModified(), QString()};
        try {
            RasterProject::load(copy.file);
        } catch (const std::exception &error) {
            copy.error = QString::fromUtf8(error.what());
        }
        found.push_back(std::move(copy));
    }
    std::sort(found.begin(), found.end(),
              [](const RecoveryCopy &a, const RecoveryCopy &b) { return a.written > b.written; });
    return found;
}

std::unique_ptr<RasterProject> RecoveryCopies::recover(const RecoveryCopy &copy)
{
    std::unique_ptr<RasterProject> project = RasterProject::load(copy.file);
    project->path = copy.original_path;
    project->modified = true;
    return project;
}

void RecoveryCopies::discard(const RecoveryCopy &copy)
{
    QFile::remove(copy.file);
    QFile::remove(copy.file + QStringLiteral(".tmp"));
    const QFileInfo file(copy.file);
    QFile::remove(file.dir().filePath(file.completeBaseName() + SIDE_SUFFIX));
}

} // namespace vq
