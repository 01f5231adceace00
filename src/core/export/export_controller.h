#pragma once

// Carries the export and import commands. It knows the FFmpeg program to use, asks the user for
// one when an operation needs it and none is found, and runs it under a wait cursor. The search
// and the process work live in ffmpeg_search.h and ffmpeg_process.h; this class adds the dialogs.

#include <QString>
#include <QStringList>

#include <optional>
#include <set>

class QWidget;

namespace vq {

class RasterProject;

struct FfmpegResult
{
    bool success = false;
    QString detail;
};

class ExportController
{
public:
    // `parent` is the window every dialog and message box is shown over.
    ExportController(QWidget *parent, RasterProject *project);

    void set_project(RasterProject *project);
    void set_ffmpeg_path(const QString &path);

    // The program to use; with `ask`, an open-file dialog when none is found. Empty when none.
    QString _ffmpeg(bool ask = true);
    std::set<QString> available_encoders();
    FfmpegResult _run_ffmpeg(const QStringList &command, const QString &task_name,
                             bool show_error = true);

    QWidget *parent = nullptr;
    RasterProject *project = nullptr;
    QString ffmpeg_path;
    std::optional<std::set<QString>> _encoder_cache;
};

} // namespace vq
