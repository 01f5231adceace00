#pragma once

// Carries the export and import commands. It knows the FFmpeg program to use, asks the user for
// one when an operation needs it and none is found, and runs it under a wait cursor. The search,
// the process work, rendering, the command lines and image storing live in the model units
// beside it (ffmpeg_*, frame_render, video_export, media_import); this class adds the dialogs.

#include <QImage>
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

    // --- export: each command reports to the user itself ---------------------------------------
    // The whole frame at full size, over the background unless that is transparent and not forced.
    QImage frame_image(int frame, bool force_background = false);
    void current_png();
    void png_sequence();
    void mp4();
    void gif();
    // The range as frame_000001.png, ... in `folder`, under a progress dialog; true when every
    // frame was written.
    bool _render_sequence(const QString &folder, bool force_background = true);

    // --- import into the active layer from the current frame on: the count of frames stored ---
    int import_image_sequence();
    int import_movie();
    int _store_images(const QStringList &paths, int start_frame);

    QWidget *parent = nullptr;
    RasterProject *project = nullptr;
    QString ffmpeg_path;
    std::optional<std::set<QString>> _encoder_cache;
};

} // namespace vq
