/*
 * Handles the life of the project in the window: creating, opening, saving, recovering and closing
 * it, along with imports and preferences. New, opened and recovered projects are fully built in a
 * local pointer first and then go through _replace_project(), so a failure or a cancelled dialog
 * leaves the current project in place. New, Open and closing the window first ask _confirm_save(),
 * and go on only if it returns true. Imports change the current project instead, and then refresh
 * the canvas and the timeline.
 */
#include "ui/main_window.h"

#include "core/brushes/stroke.h"
#include "core/canvas/raster_canvas.h"
#include "core/constants.h"
#include "core/export/export_controller.h"
#include "core/export/ffmpeg_search.h"
#include "core/layers/raster_project.h"
#include "core/layers/recovery_copies.h"
#include "core/modal_dialog.h"
#include "core/playback/playback_controller.h"
#include "core/timeline/timeline_engine.h"
#include "ui/autosave.h"
#include "ui/preferences_dialog.h"
#include "ui/project_dialog.h"
#include "ui/recovery_dialog.h"
#include "ui/timeline_ui.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QImageReader>
#include <QLineEdit>
#include <QPainter>
#include <QSpinBox>

#include <algorithm>
#include <exception>

namespace vq {

namespace {

// Opening accepts both the current and the legacy extension, while _save_project_as() offers only
// the current one.
QString project_filter()
{
    return QStringLiteral("Velloquin 2D (*%1 *%2)")
        .arg(qs(PROJECT_EXTENSION), qs(LEGACY_PROJECT_EXTENSION));
}

} // namespace

// Swaps in a new project and points each component that holds the old one at it. A component added
// later that keeps a project pointer or reference needs its own call here, or it is left with a
// destroyed project when this returns.
void MainWindow::_replace_project(std::unique_ptr<RasterProject> incoming)
{
    // Playback stops while its project is still the current one, so no frame is shown halfway
    // through the swap.
    playback_->stop();
    const QString low_memory = QStringLiteral("lowMemory");
    // The user's saved choice overrides the incoming project's flag. When none was ever saved, the
    // project keeps its own.
    if (settings_.contains(low_memory))
        incoming->low_memory_mode = settings_.value(low_memory).toBool();
    // The outgoing project stays alive until every component has let go of it.
    std::unique_ptr<RasterProject> outgoing = std::exchange(project_, std::move(incoming));
    canvas_->set_project(*project_);
    timeline_engine_->set_project(*project_);
    playback_->set_project(project_.get());
    exporter_->set_project(project_.get());
    timeline_widget_->set_project(*project_);
    autosave_->set_project(*project_);
    // The undo records belong to drawings of the outgoing project and would make no sense in the
    // new one.
    history_.clear();
    _sync_all();
}

// Returns true when the caller may go on and drop the current project: nothing was modified, the
// save succeeded, or the user chose Discard. Cancel gives false, and so does a save that failed or
// whose file dialog was cancelled, so the changes stay in the window.
bool MainWindow::_confirm_save()
{
    if (!project_->modified)
        return true;
    const QMessageBox::StandardButton answer = show_message(
        this, QMessageBox::Question, QStringLiteral("Save changes before continuing?"),
        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
    if (answer == QMessageBox::Save)
        return _save_project();
    return answer == QMessageBox::Discard;
}

void MainWindow::_new_project()
{
    if (!_confirm_save())
        return;
    const std::optional<NewProjectValues> values = NewProjectDialog::get_values(this);
    if (!values)
        return;
    auto created = std::make_unique<RasterProject>(values->width, values->height, values->fps);
    created->frame_end = values->frames;
    created->background_color = values->background;
    created->transparent_background = values->transparent;
    // Cleared after the values are filled in, so that a new project nobody has touched is not
    // offered for saving.
    created->modified = false;
    _replace_project(std::move(created));
}

void MainWindow::_open_project()
{
    if (!_confirm_save())
        return;
    const QString path =
        open_file_name(this, QStringLiteral("Open Project"), QString(), project_filter());
    if (path.isEmpty())
        return;
    open_project_file(path);
}

// Does not ask about unsaved changes; _open_project() does that before it calls here.
void MainWindow::open_project_file(const QString &path)
{
    std::unique_ptr<RasterProject> loaded;
    try {
        loaded = RasterProject::load(path);
    } catch (const std::exception &error) {
        show_message(
            this, QMessageBox::Critical,
            QStringLiteral("Could not open project:\n%1").arg(QString::fromUtf8(error.what())));
        return;
    }
    _replace_project(std::move(loaded));
    _status(QStringLiteral("Opened %1").arg(QFileInfo(path).fileName()));
}

// Returns true only when the file was written. A project without a path goes to
// _save_project_as(), which sets one and calls back here, so the second pass takes the direct
// route.
bool MainWindow::_save_project()
{
    if (project_->path.isEmpty())
        return _save_project_as();
    // Drawings still being encoded are waited for first, so that they are ready when the file is
    // written.
    _finish_encodes();
    try {
        project_->save(project_->path);
    } catch (const std::exception &error) {
        show_message(
            this, QMessageBox::Critical,
            QStringLiteral("Could not save project:\n%1").arg(QString::fromUtf8(error.what())));
        return false;
    }
    // Reached only after a successful save. If save() throws, the recovery copy is kept.
    autosave_->discard_copy();
    _status(QStringLiteral("Project saved"));
    return true;
}

bool MainWindow::_save_project_as()
{
    QString path = save_file_name(this, QStringLiteral("Save Project"),
                                  QStringLiteral("Velloquin2D_Project") + qs(PROJECT_EXTENSION),
                                  QStringLiteral("Velloquin 2D (*%1)").arg(qs(PROJECT_EXTENSION)));
    if (path.isEmpty())
        return false;
    // The comparison ignores the case of what was typed, so a name that already ends in the
    // extension in capitals does not get it twice.
    if (!path.toLower().endsWith(qs(PROJECT_EXTENSION)))
        path += qs(PROJECT_EXTENSION);
    project_->path = path;
    return _save_project();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (!_confirm_save()) {
        event->ignore();
        return;
    }
    playback_->stop();
    // The autosave ends only once closing is certain; after a Cancel it has to keep running.
    autosave_->end();
    event->accept();
}

// Puts one image, scaled to fit and centred, on the active layer at the current frame. It goes
// through a Stroke, so the import can be undone like a painted line.
void MainWindow::_import_image()
{
    if (project_->active_layer().locked) {
        _status(QStringLiteral("Active layer is locked"));
        return;
    }
    const QString path =
        open_file_name(this, QStringLiteral("Import Image"), QString(),
                       QStringLiteral("Images (*.png *.jpg *.jpeg *.bmp *.tif *.tiff *.webp)"));
    if (path.isEmpty())
        return;
    const QImage source(path);
    if (source.isNull()) {
        show_message(this, QMessageBox::Warning,
                     QStringLiteral("The selected image could not be decoded."));
        return;
    }
    Stroke import(*project_, project_->current_frame, project_->active_layer_id);
    // The image keeps its proportions and is enlarged as well as reduced. In a 1920 by 1080
    // project, a 1000 by 1000 image becomes 1080 by 1080 and is placed at x = (1920 - 1080) / 2 =
    // 420, y = 0.
    const QImage scaled = source.scaled(project_->width, project_->height, Qt::KeepAspectRatio,
                                        Qt::SmoothTransformation);
    const QRect placement((project_->width - scaled.width()) / 2,
                          (project_->height - scaled.height()) / 2, scaled.width(),
                          scaled.height());
    import.capture(placement);
    {
        QPainter painter(&import.image());
        painter.drawImage(placement.topLeft(), scaled);
    }
    import.painted();
    if (const std::optional<UndoRecord> record = import.finish())
        _push_undo(*record);
    canvas_->invalidate();
    // If the import made a new key, the whole frame is refreshed. Otherwise only the pixels under
    // the image changed, and that region is enough.
    if (import.created_key())
        canvas_->refresh_frame();
    else
        canvas_->refresh_region(placement);
    timeline_widget_->update();
}

void MainWindow::_import_image_sequence()
{
    if (project_->active_layer().locked) {
        _status(QStringLiteral("Active layer is locked"));
        return;
    }
    const int count = exporter_->import_image_sequence();
    // A count of zero or less means nothing was imported, so nothing is refreshed. The %1 in the
    // text is filled in by _after_frames_imported().
    if (count > 0)
        _after_frames_imported(count, QStringLiteral("Imported %1 image-sequence frames"));
}

void MainWindow::_import_movie()
{
    if (project_->active_layer().locked) {
        _status(QStringLiteral("Active layer is locked"));
        return;
    }
    const int count = exporter_->import_movie();
    if (count <= 0)
        return;
    playback_->prepare_audio(true);
    _after_frames_imported(count, QStringLiteral("Imported %1 movie frames"));
}

void MainWindow::_after_frames_imported(int count, const QString &status)
{
    _refresh_canvas_caches();
    timeline_widget_->update();
    _update_frame_label();
    _status(status.arg(count));
}

void MainWindow::_import_audio()
{
    const QString path = open_file_name(
        this, QStringLiteral("Import Audio Reference"), QString(),
        QStringLiteral("Audio and Movie Audio (*.wav *.mp3 *.m4a *.aac *.ogg *.mp4 *.mov *.mkv)"));
    if (path.isEmpty())
        return;
    project_->audio_path = path;
    // The waveform and the duration belong to the previous audio file, so they are reset before
    // the new one is prepared.
    project_->audio_waveform.clear();
    project_->audio_duration_ms = 0;
    project_->modified = true;
    playback_->prepare_audio(true);
    timeline_widget_->update();
    _status(QStringLiteral("Audio reference: %1").arg(QFileInfo(path).fileName()));
}

// Applies the dialog's values to the running components and stores them in the settings; nothing
// changes unless the dialog is accepted.
void MainWindow::_preferences()
{
    QString shown = exporter_->ffmpeg_path;
    if (shown.isEmpty())
        shown = settings_.value(QStringLiteral("ffmpegPath")).toString();
    const QString autosave_key = QStringLiteral("autosaveMinutes");
    PreferencesDialog dialog(project_->low_memory_mode, playback_->frame_accurate, shown,
                             settings_.value(autosave_key, Autosave::DEFAULT_MINUTES).toInt(),
                             this);
    if (run_modal(dialog) != QDialog::Accepted)
        return;
    project_->low_memory_mode = dialog.low_memory->isChecked();
    playback_->set_frame_accurate(dialog.frame_accurate->isChecked());
    const QString typed = dialog.ffmpeg_path->text().trimmed();
    // The path that was found is used and stored, not the typed text. If the search finds nothing,
    // an empty path is stored. The other preferences still apply, and the warning at the end
    // appears only if something was typed.
    const QString resolved = find_ffmpeg(typed);
    exporter_->set_ffmpeg_path(resolved);
    playback_->set_ffmpeg_path(resolved);
    settings_.setValue(QStringLiteral("lowMemory"), project_->low_memory_mode);
    settings_.setValue(QStringLiteral("frameAccurate"), playback_->frame_accurate);
    settings_.setValue(QStringLiteral("ffmpegPath"), resolved);
    settings_.setValue(autosave_key, dialog.autosave_minutes->value());
    autosave_->set_interval_minutes(dialog.autosave_minutes->value());
    // Trimming and cleaning come after low_memory_mode has its new value, so they work under the
    // mode just chosen.
    history_.trim(_undo_limit());
    project_->cleanup_memory(project_->current_frame);
    _refresh_canvas_caches();
    if (!typed.isEmpty() && resolved.isEmpty())
        show_message(this, QMessageBox::Warning,
                     QStringLiteral("The selected FFmpeg executable was not found."));
    else
        _status(QStringLiteral("Preferences applied"));
}

void MainWindow::_cleanup_memory()
{
    project_->cleanup_memory(project_->current_frame);
    _refresh_canvas_caches();
    _status(QStringLiteral("Frame and filter caches cleaned"));
}

// Shows the leftover copies until the user recovers one, closes the dialog or has discarded them
// all. Only Discard comes back round the loop, with a fresh dialog for the remaining copies.
// Closing the dialog deletes nothing.
void MainWindow::offer_recovery()
{
    std::vector<RecoveryCopy> copies = recovery_copies_->leftovers();
    while (!copies.empty()) {
        RecoveryDialog dialog(copies, this);
        const int choice = run_modal(dialog);
        const RecoveryCopy *chosen = dialog.chosen();
        if (!chosen || (choice != RecoveryDialog::Discard && choice != RecoveryDialog::Recover))
            return;
        if (choice == RecoveryDialog::Recover) {
            // A copy that carries an error text is not opened.
            if (chosen->error.isEmpty())
                _recover(*chosen);
            return;
        }
        RecoveryCopies::discard(*chosen);
        // The name is copied because erasing moves the elements of the vector, and the chosen
        // entry may be one of them.
        const QString discarded = chosen->file;
        std::erase_if(copies, [&](const RecoveryCopy &copy) { return copy.file == discarded; });
    }
}

void MainWindow::_recover(const RecoveryCopy &copy)
{
    std::unique_ptr<RasterProject> recovered;
    try {
        recovered = RecoveryCopies::recover(copy);
    } catch (const std::exception &error) {
        show_message(
            this, QMessageBox::Critical,
            QStringLiteral("Could not open project:\n%1").arg(QString::fromUtf8(error.what())));
        return;
    }
    _replace_project(std::move(recovered));
    // Comes after _replace_project(), which has pointed the autosave at the recovered project, so
    // the copy is adopted for that project and not for the outgoing one.
    autosave_->adopt(copy);
    _status(QStringLiteral("Recovered %1").arg(recovery_copy_name(copy)));
}

} // namespace vq
