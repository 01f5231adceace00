#include "core/layers/safe_file_write.h"

#include "core/layers/project_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace vq {

namespace {

// As many links as the kernel itself follows before it gives up.
constexpr int MAX_LINKS = 40;
constexpr mode_t PERMISSION_BITS = 07777;

QString system_reason(int error_number)
{
    return QString::fromLocal8Bit(std::strerror(error_number));
}

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// The file that the target names once every symbolic link is followed; the target itself when
// it is no link. A link that points nowhere yet names the file to create.
QString followed_target(const QString &target)
{
    QString path = QFileInfo(target).absoluteFilePath();
    for (int links = 0; links <= MAX_LINKS; ++links) {
        struct stat status;
        if (::lstat(native(path).constData(), &status) != 0 || !S_ISLNK(status.st_mode))
            return path;
        QByteArray pointed(PATH_MAX, '\0');
        const ssize_t length = ::readlink(native(path).constData(), pointed.data(), PATH_MAX);
        if (length < 0)
            throw ProjectError(
                QStringLiteral("cannot replace %1: %2").arg(target, system_reason(errno)));
        pointed.truncate(length);
        path = QDir::cleanPath(QFileInfo(path).dir().absoluteFilePath(QFile::decodeName(pointed)));
    }
    throw ProjectError(QStringLiteral("cannot replace %1: %2").arg(target, system_reason(ELOOP)));
}

void create_folder(const QString &folder)
{
    std::error_code error;
    std::filesystem::create_directories(native(folder).toStdString(), error);
    if (error)
        throw ProjectError(QStringLiteral("cannot create the folder %1: %2")
                               .arg(folder, QString::fromLocal8Bit(error.message())));
}

// What a new file gets: read-write for everyone the process's umask lets through. The model runs
// on the GUI thread alone, and no other thread creates files meanwhile.
mode_t new_file_mode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Opens and locks the temporary file. A save that held the lock before may have renamed the very
// file that this one waited on into the target; then the lock is taken again on a fresh file.
int open_locked(const QString &temporary)
{
    for (;;) {
        const int descriptor = ::open(native(temporary).constData(),
                                      O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (descriptor < 0)
            return -1;
        int locked;
        do {
            locked = ::flock(descriptor, LOCK_EX);
        } while (locked != 0 && errno == EINTR);
        struct stat held, named;
        if (locked == 0 && ::fstat(descriptor, &held) == 0 &&
            ::stat(native(temporary).constData(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino)
            return descriptor;
        const int error_number = errno;
        ::close(descriptor);
        if (locked != 0) {
            errno = error_number;
            return -1;
        }
    }
}

// Makes the rename itself durable. The target is already replaced when this runs, so a folder
// that cannot be synced (some file systems refuse) is no reason to report the save as failed.
void sync_folder(const QString &folder)
{
    const int descriptor = ::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return;
    ::fsync(descriptor);
    ::close(descriptor);
}

// Earlier versions let libzip write "NAME.tmp.XXXXXX" beside the temporary file, and every
// killed save left one behind; these names belong to this target alone.
void remove_stale_temporaries(const QString &temporary)
{
    const QFileInfo info(temporary);
    QDir folder = info.dir();
    const QStringList stale =
        folder.entryList({info.fileName() + QStringLiteral(".??????")}, QDir::Files | QDir::Hidden);
    for (const QString &name : stale)
        folder.remove(name);
}

} // namespace

QString temporary_file_for(const QString &target)
{
    return followed_target(target) + QStringLiteral(".tmp");
}

void replace_file(const QString &target,
                  const std::function<void(int descriptor, const QString &temporary)> &write)
{
    const QString destination = followed_target(target);
    const QString folder = QFileInfo(destination).absolutePath();
    create_folder(folder);
    const QString temporary = destination + QStringLiteral(".tmp");
    const auto cannot_write = [&temporary](int error_number) {
        return ProjectError(
            QStringLiteral("cannot write %1: %2").arg(temporary, system_reason(error_number)));
    };

    const int descriptor = open_locked(temporary);
    if (descriptor < 0)
        throw cannot_write(errno);
    // Until the rename, the temporary file is this save's own; on failure it goes.
    const auto discard = [&] {
        ::unlink(native(temporary).constData());
        ::close(descriptor);
    };
    try {
        remove_stale_temporaries(temporary);
        struct stat old_status;
        const mode_t mode = ::stat(native(destination).constData(), &old_status) == 0
                                ? old_status.st_mode & PERMISSION_BITS
                                : new_file_mode();
        if (::ftruncate(descriptor, 0) != 0)
            throw cannot_write(errno);
        write(descriptor, temporary);
        // Until the data is on the disk, a crash after the rename could leave an empty target.
        if (::fchmod(descriptor, mode) != 0 || ::fsync(descriptor) != 0)
            throw cannot_write(errno);
        if (::rename(native(temporary).constData(), native(destination).constData()) != 0)
            throw ProjectError(
                QStringLiteral("cannot replace %1: %2").arg(target, system_reason(errno)));
    } catch (...) {
        discard();
        throw;
    }
    // The lock goes with the descriptor, after the rename: a waiting save then finds the name
    // free and starts on a file of its own.
    ::close(descriptor);
    sync_folder(folder);
}

} // namespace vq
