#include "core/export/export_controller.h"

#include "core/modal_dialog.h"

#include "core/constants.h"
#include "core/export/ffmpeg_process.h"
#include "core/export/ffmpeg_search.h"

#include <QApplication>

namespace vq {

ExportController::ExportController(QWidget *parent_, RasterProject *project_)
    : parent(parent_), project(project_)
{
}

void ExportController::set_project(RasterProject *project_)
{
    project = project_;
}

void ExportController::set_ffmpeg_path(const QString &path)
{
    ffmpeg_path = find_ffmpeg(path);
    _encoder_cache.reset();
}

QString ExportController::_ffmpeg(bool ask)
{
    const QString found = find_ffmpeg(ffmpeg_path);
    if (!found.isEmpty()) {
        ffmpeg_path = found;
        return found;
    }
    if (!ask)
        return {};
    const QString picked =
        open_file_name(parent, QStringLiteral("Locate bundled or installed FFmpeg"), {},
                       QStringLiteral("FFmpeg executable (ffmpeg.exe ffmpeg)"));
    if (!picked.isEmpty())
        ffmpeg_path = picked;
    return picked;
}

std::set<QString> ExportController::available_encoders()
{
    if (_encoder_cache)
        return *_encoder_cache;
    const QString program = _ffmpeg(false);
    const std::optional<QString> listing =
        program.isEmpty() ? std::nullopt : encoder_listing(program);
    // Without an answer only the CPU encoders are offered, and the next call tries again.
    if (!listing)
        return encoders_in_listing({});
    _encoder_cache = encoders_in_listing(*listing);
    return *_encoder_cache;
}

FfmpegResult ExportController::_run_ffmpeg(const QStringList &command, const QString &task_name,
                                           bool show_error)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const FfmpegRun run = run_ffmpeg_command(command);
    QApplication::restoreOverrideCursor();
    if (!run.success && show_error)
        show_message(parent, QMessageBox::Critical,
                     QStringLiteral("%1 failed.\n\n%2").arg(task_name, run.detail));
    return {run.success, run.detail};
}

} // namespace vq
