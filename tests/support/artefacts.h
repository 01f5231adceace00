#pragma once

// Where tests leave pictures for a person to look at: the folder "screenshots" of the build
// tree, beside bin/, never the source tree or the working folder.

#include <QCoreApplication>
#include <QDir>
#include <QString>

namespace vq::test {

inline QString artefact_path(const QString &name)
{
    const QString folder =
        QCoreApplication::applicationDirPath() + QStringLiteral("/../screenshots");
    QDir().mkpath(folder);
    return QDir(folder).filePath(name);
}

} // namespace vq::test
