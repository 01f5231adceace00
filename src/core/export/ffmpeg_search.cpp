/*
 * Finds the FFmpeg program by listing candidate paths in order of preference and returning the
 * first that is an existing file. _runtime_roots() supplies the folders for the middle of that
 * list, and the environment and the disk are read afresh on every call.
 */
#include "core/export/ffmpeg_search.h"

#include "core/startup.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace vq {

namespace {

QString resolved_folder(const QString &folder)
{
    const QFileInfo info(folder);
    // The canonical path is empty for a folder that does not exist; the cleaned absolute path then
    // stands in, so such a root stays in the list.
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

} // namespace

QStringList _runtime_roots()
{
    const QString root = application_root();
    QStringList candidates{qEnvironmentVariable("VELLOQUIN_HOME")};
    // applicationDirPath() needs an application object, so this root is left out when there is
    // none.
    if (QCoreApplication::instance())
        candidates << QCoreApplication::applicationDirPath();
    candidates << root << QFileInfo(root).absolutePath() << QDir::currentPath();

    QStringList roots;
    for (const QString &candidate : candidates) {
        if (candidate.isEmpty())
            continue;
        const QString folder = resolved_folder(candidate);
        // Compared after resolving, so a link and its target count as one root, kept at its
        // earlier place.
        if (!roots.contains(folder))
            roots << folder;
    }
    return roots;
}

QString find_ffmpeg(const QString &explicit_path)
{
    QStringList candidates;
    if (!explicit_path.isEmpty())
        candidates << explicit_path;
    const QString from_environment = qEnvironmentVariable("VELLOQUIN_FFMPEG");
    if (!from_environment.isEmpty())
        candidates << from_environment;
    // The four places in one root are all tried before the next root.
    for (const QString &root : _runtime_roots()) {
        const QDir folder(root);
        candidates << folder.filePath(QStringLiteral("tools/ffmpeg/ffmpeg.exe"))
                   << folder.filePath(QStringLiteral("tools/ffmpeg/bin/ffmpeg.exe"))
                   << folder.filePath(QStringLiteral("ffmpeg.exe"))
                   << folder.filePath(QStringLiteral("ffmpeg"));
    }
    QString on_path = QStandardPaths::findExecutable(QStringLiteral("ffmpeg.exe"));
    if (on_path.isEmpty())
        on_path = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (!on_path.isEmpty())
        candidates << on_path;

    for (const QString &candidate : candidates) {
        const QFileInfo info(candidate);
        // Absolute, so that the child process runs this very file and not a namesake on PATH.
        if (info.isFile())
            return info.absoluteFilePath();
    }
    return {};
}

QString ffmpeg_file_argument(const QString &path)
{
    // With /work as the current folder, "-in.mov" becomes "/work/-in.mov". The file need not
    // exist, so output paths work too.
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace vq
