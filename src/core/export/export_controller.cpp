/*
 * Carries out the exports and imports a user asks for: it collects file names, finds FFmpeg, shows
 * progress and reports failures, leaving rendering and command lines to the functions it calls.
 * MP4 and GIF export render the frames as PNG files into a temporary folder and then let FFmpeg
 * encode them; movie import runs the other way, from FFmpeg's extracted frames into the project.
 * Each temporary folder is a local object and is deleted on return, so its readers must be done by
 * then. The FFmpeg path and the encoder list are remembered between calls.
 */
#include "core/export/export_controller.h"

#include "core/modal_dialog.h"

#include "core/constants.h"
#include "core/export/export_settings_dialog.h"
#include "core/export/ffmpeg_process.h"
#include "core/export/ffmpeg_search.h"
#include "core/export/media_import.h"
#include "core/export/range_render.h"
#include "core/export/video_export.h"
#include "core/layers/raster_project.h"

#include <QApplication>
#include <QDir>
#include <QProgressDialog>
#include <QTemporaryDir>

namespace vq {

ExportController::ExportController(QWidget *parent_, RasterProject *project_)
    : parent(parent_), project(project_)
{
}

// The exports and imports use this pointer without a null check, so it must point to a living
// project before one of them runs.
void ExportController::set_project(RasterProject *project_)
{
    project = project_;
}

void ExportController::set_ffmpeg_path(const QString &path)
{
    ffmpeg_path = find_ffmpeg(path);
    // The cached list describes the previous program and must be asked for anew.
    _encoder_cache.reset();
}

// Returns the program's path, or an empty string. The search runs on each call with the remembered
// path as its input, and a path it finds replaces the remembered one. Just when the search finds
// nothing and ask is true does the user get a file dialog; cancelling it leaves ffmpeg_path alone.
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
    // Asking for the list must not open a file dialog, hence false; a missing program is handled
    // like a missing answer.
    const QString program = _ffmpeg(false);
    const std::optional<QString> listing =
        program.isEmpty() ? std::nullopt : encoder_listing(program);
    // Without an answer only the CPU encoders are offered, and the next call tries again.
    if (!listing)
        return encoders_in_listing({});
    // Reached with a real listing alone, so a failed query is not remembered.
    _encoder_cache = encoders_in_listing(*listing);
    return *_encoder_cache;
}

// Callers that report failures themselves pass false for show_error, as mp4 does, so that the user
// does not see two messages for one failure.
FfmpegResult ExportController::_run_ffmpeg(const QStringList &command, const QString &task_name,
                                           bool show_error)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const FfmpegRun run = run_ffmpeg_command(command);
    // Restored before the message box, which would otherwise appear under the wait cursor.
    QApplication::restoreOverrideCursor();
    if (!run.success && show_error)
        show_message(parent, QMessageBox::Critical,
                     QStringLiteral("%1 failed.\n\n%2").arg(task_name, run.detail));
    return {run.success, run.detail};
}

namespace {

// A window-modal progress dialog over a loop on the GUI thread: each step repaints it and lets
// Cancel through.
class LoopProgress
{
public:
    LoopProgress(QWidget *parent, const QString &label, int minimum, int maximum)
        : dialog_(label, QStringLiteral("Cancel"), minimum, maximum, parent)
    {
        dialog_.setWindowModality(Qt::WindowModal);
        // Shows the dialog at once; Qt would otherwise wait to see whether the work takes several
        // seconds.
        dialog_.setMinimumDuration(0);
        // Reaching the maximum neither hides nor resets the dialog, which matters when the maximum
        // is changed during the loop. It stays up until the destructor closes it.
        dialog_.setAutoClose(false);
        dialog_.setAutoReset(false);
        dialog_.setValue(minimum);
    }
    ~LoopProgress() { dialog_.close(); }
    LoopProgress(const LoopProgress &) = delete;
    LoopProgress &operator=(const LoopProgress &) = delete;

    void set_maximum(int maximum) { dialog_.setMaximum(maximum); }
    // False once the user has cancelled.
    bool step(int value)
    {
        dialog_.setValue(value);
        // Pending events run inside this call, so timers and other slots may act between two steps
        // of the caller's loop.
        QCoreApplication::processEvents();
        return !dialog_.wasCanceled();
    }

private:
    QProgressDialog dialog_;
};

// The name is lowered for the comparison, so the extension must be given in lower case: "A.PNG"
// stays as it is, while "clip.v2" with ".mp4" becomes "clip.v2.mp4".
QString with_extension(const QString &file, const QString &extension)
{
    return file.toLower().endsWith(extension) ? file : file + extension;
}

QString write_failure(int frame)
{
    return QStringLiteral("Could not write frame %1.").arg(frame);
}

} // namespace

QImage ExportController::frame_image(int frame, bool force_background)
{
    return project->frame_image(frame, 1.0, force_background);
}

void ExportController::current_png()
{
    const int frame = project->current_frame;
    QString file =
        save_file_name(parent, QStringLiteral("Export Current Frame"),
                       QStringLiteral("frame_%1.png").arg(frame, 4, 10, QLatin1Char('0')),
                       QStringLiteral("PNG Image (*.png)"));
    if (file.isEmpty())
        return;
    file = with_extension(file, QStringLiteral(".png"));
    // The writer is told that pixels may be transparent just when the project's background is.
    const Opacity opacity =
        project->transparent_background ? Opacity::MayBeTransparent : Opacity::Opaque;
    // The writer answers with an error text, and an empty one means success.
    if (!write_png_file(frame_image(frame), file, PngCompression::WriterDefault, opacity).isEmpty())
        show_message(parent, QMessageBox::Critical,
                     QStringLiteral("The PNG frame could not be written."));
}

void ExportController::png_sequence()
{
    const QString folder =
        existing_directory(parent, QStringLiteral("Export PNG Sequence"), QString());
    if (folder.isEmpty())
        return;
    SequenceResult result;
    {
        // Closed before any message: a progress dialog still open would show itself over it.
        LoopProgress progress(parent, QStringLiteral("Exporting PNG sequence..."),
                              project->frame_start, project->frame_end);
        // The callback passes the user's cancel back to the writer as false. Files are numbered by
        // frame here, unlike the ones rendered for FFmpeg.
        result = write_png_sequence(*project,
                                    {folder,
                                     {project->frame_start, project->frame_end, 1.0, false},
                                     SequenceNumbering::ByFrame,
                                     PngCompression::WriterDefault},
                                    [&progress](int frame) { return progress.step(frame); });
    }
    // A cancel ends without a message, as the user asked for it.
    if (result.outcome == SequenceResult::Outcome::WriteFailed)
        show_message(parent, QMessageBox::Critical, write_failure(result.failed_frame));
}

// Renders the project's frame range into a folder for FFmpeg to read. It is true just when the
// whole sequence was written, so callers stop on false and need no message of their own.
bool ExportController::_render_sequence(const QString &folder, bool force_background)
{
    SequenceResult result;
    {
        LoopProgress progress(parent, QStringLiteral("Rendering animation frames..."),
                              project->frame_start, project->frame_end);
        // These files go away with the caller's temporary folder, so they get light compression,
        // where the exports that stay use the writer's default.
        result =
            write_png_sequence(*project,
                               {folder,
                                {project->frame_start, project->frame_end, 1.0, force_background},
                                SequenceNumbering::ByIndex,
                                PngCompression::Light},
                               [&progress](int frame) { return progress.step(frame); });
    }
    // A frame that cannot be written (a full disk) is said, so that the export does not just
    // vanish; a cancel ends it silently.
    if (result.outcome == SequenceResult::Outcome::WriteFailed)
        show_message(
            parent, QMessageBox::Critical,
            QStringLiteral("%1\n\n%2").arg(write_failure(result.failed_frame), result.error));
    return result.outcome == SequenceResult::Outcome::Written;
}

// Everything that needs an answer from the user comes before the rendering, so that a cancelled
// dialog costs no rendering time.
void ExportController::mp4()
{
    const QString ffmpeg = _ffmpeg();
    if (ffmpeg.isEmpty()) {
        show_message(parent, QMessageBox::Information,
                     QStringLiteral("MP4 export requires FFmpeg."));
        return;
    }
    // The encoders are queried after _ffmpeg has settled the program, so a path the user just
    // picked is the one asked.
    ExportSettingsDialog dialog(available_encoders(), parent);
    if (run_modal(dialog) != QDialog::Accepted)
        return;
    const ExportSettings settings = dialog.values();
    QString output =
        save_file_name(parent, QStringLiteral("Export MP4"), QStringLiteral("Velloquin2D.mp4"),
                       QStringLiteral("MP4 Video (*.mp4)"));
    if (output.isEmpty())
        return;
    output = with_extension(output, QStringLiteral(".mp4"));

    // QTemporaryDir replaces the X characters with random ones, so two exports do not share a
    // folder, and it removes the folder on each way out of this method.
    const QTemporaryDir folder(QDir::temp().filePath(QStringLiteral("Velloquin2D_XXXXXX")));
    if (!folder.isValid()) {
        show_message(parent, QMessageBox::Critical,
                     QStringLiteral("MP4 export failed.\n\n%1").arg(folder.errorString()));
        return;
    }
    // The background is forced here whatever the project's transparency setting says.
    if (!_render_sequence(folder.path(), true))
        return;
    const Mp4Job job{
        ffmpeg,   png_sequence_input(folder.path(), project->fps), project->audio_path,
        settings, QSize(project->width, project->height),          project->background_color,
        output};
    const FfmpegRun result =
        export_mp4(job, [this](const QStringList &command, const QString &task_name) {
            // The runner adds the wait cursor to each command but stays silent on failure; the
            // final result is reported once below.
            const FfmpegResult run = _run_ffmpeg(command, task_name, false);
            return FfmpegRun{run.success, run.detail};
        });
    if (!result.success)
        show_message(parent, QMessageBox::Critical,
                     QStringLiteral("MP4 export failed.\n\n%1").arg(result.detail));
}

// Follows the same path as mp4, with one FFmpeg command and neither a settings dialog nor sound.
void ExportController::gif()
{
    const QString ffmpeg = _ffmpeg();
    if (ffmpeg.isEmpty()) {
        show_message(parent, QMessageBox::Information,
                     QStringLiteral("GIF export requires FFmpeg."));
        return;
    }
    QString output =
        save_file_name(parent, QStringLiteral("Export Animated GIF"),
                       QStringLiteral("Velloquin2D.gif"), QStringLiteral("Animated GIF (*.gif)"));
    if (output.isEmpty())
        return;
    output = with_extension(output, QStringLiteral(".gif"));

    const QTemporaryDir folder(QDir::temp().filePath(QStringLiteral("Velloquin2DGIF_XXXXXX")));
    if (!folder.isValid()) {
        show_message(parent, QMessageBox::Critical,
                     QStringLiteral("GIF export failed.\n\n%1").arg(folder.errorString()));
        return;
    }
    if (!_render_sequence(folder.path(), true))
        return;
    _run_ffmpeg(gif_command(ffmpeg, png_sequence_input(folder.path(), project->fps), output),
                QStringLiteral("GIF export"));
}

// Returns the number of images stored, starting at the current frame; 0 after a cancelled dialog.
int ExportController::import_image_sequence()
{
    const QStringList files = open_file_names(
        parent, QStringLiteral("Import Image Sequence"), QString(),
        QStringLiteral("Image Sequence (*.png *.jpg *.jpeg *.bmp *.tif *.tiff *.webp)"));
    if (files.isEmpty())
        return 0;
    return _store_images(files, project->current_frame);
}

// Shared by both imports, with the progress dialog open for as long as images are being stored.
int ExportController::_store_images(const QStringList &paths, int start_frame)
{
    LoopProgress progress(parent, QStringLiteral("Importing raster frames..."), 0,
                          int(paths.size()));
    return store_images(*project, paths, start_frame, [&progress](int done, int total) {
        // The total reported by store_images replaces the number of paths the dialog started with,
        // and is set before the step so that the bar is drawn to the right scale.
        progress.set_maximum(total);
        return progress.step(done);
    });
}

int ExportController::import_movie()
{
    const QString ffmpeg = _ffmpeg();
    if (ffmpeg.isEmpty()) {
        show_message(parent, QMessageBox::Information,
                     QStringLiteral("Movie import requires FFmpeg."));
        return 0;
    }
    const QString movie = open_file_name(
        parent, QStringLiteral("Import Movie"), QString(),
        QStringLiteral("Movies (*.mp4 *.mov *.avi *.mkv *.webm *.wmv *.m4v *.mpeg *.mpg)"));
    if (movie.isEmpty())
        return 0;
    const int start_frame = project->current_frame;
    // Frames count from 1 and the current one is included: starting at 2391 with a limit of 2400
    // leaves 10 frames.
    const int remaining = MAX_FRAMES - start_frame + 1;

    const QTemporaryDir folder(QDir::temp().filePath(QStringLiteral("Velloquin2DImport_XXXXXX")));
    if (!folder.isValid()) {
        show_message(parent, QMessageBox::Critical,
                     QStringLiteral("Movie import failed.\n\n%1").arg(folder.errorString()));
        return 0;
    }
    // The project's frame rate and the frames left go into the command, so the extraction is
    // bounded before any image is stored.
    const FfmpegResult cut =
        _run_ffmpeg(movie_frames_command(ffmpeg, movie, project->fps, remaining, folder.path()),
                    QStringLiteral("Movie import"));
    if (!cut.success)
        return 0;
    // The images must be stored while the temporary folder still exists, which is until this
    // method returns.
    const int count = _store_images(extracted_frames(folder.path()), start_frame);
    // The sound comes from the movie itself, not from the folder, and an import that stored no
    // frame leaves the project's sound unchanged.
    if (count > 0)
        use_movie_sound(*project, movie);
    return count;
}

} // namespace vq
