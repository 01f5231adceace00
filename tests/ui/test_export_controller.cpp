/*
 * Drives ExportController and ExportSettingsDialog through real dialogs and a real ffmpeg, then
 * judges the result by the files written, the project state and the dialogs shown. Exports and
 * imports block until they finish, so each test queues its answers in a DialogAnswers object, in
 * the order the dialogs will open, before it calls the controller. Movies are checked by probing
 * their streams, images by reading pixels back. The process's TMPDIR points at a folder owned by
 * the test object, which lets many tests check that an export or import cleaned up after itself.
 * That folder, the output folder and the parent window are shared by the whole run, so output
 * names must not clash between tests.
 */
#include "core/export/export_controller.h"
#include "core/export/export_settings_dialog.h"
#include "core/layers/raster_project.h"
#include "support/dialog_answers.h"
#include "support/export_fixtures.h"
#include "support/media_fixtures.h"
#include "support/temporary_settings.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QtTest>

using namespace vq;
using namespace vq::test;

namespace {

// Answers a file dialog by choosing `path`, and keeps what the dialog proposed.
DialogAnswers::Answer choose_file(const QString &path, QString *proposed = nullptr)
{
    // The path is captured by value because the answer runs later, when the dialog opens, and
    // callers often pass a temporary string. `proposed` is a bare pointer, so the caller's string
    // must outlive the dialog. The cast is to a reference: if another kind of dialog turns up
    // here, it throws std::bad_cast instead of answering the wrong one.
    return [path, proposed](QDialog &dialog) {
        auto &files = dynamic_cast<QFileDialog &>(dialog);
        // Read before selectFile(), which replaces the proposed selection. value(0) gives an empty
        // string if the dialog proposed nothing.
        if (proposed)
            *proposed = files.selectedFiles().value(0);
        files.selectFile(path);
        return int(QDialog::Accepted);
    };
}

// Chooses several files at once by giving the dialog one string of quoted names, such as "a.png"
// "b.png". The names carry no folder, so the files must all lie in the folder of the first one,
// and the list must not be empty.
DialogAnswers::Answer choose_files(const QStringList &paths)
{
    return [paths](QDialog &dialog) {
        auto &files = dynamic_cast<QFileDialog &>(dialog);
        files.setDirectory(QFileInfo(paths.first()).absolutePath());
        QStringList names;
        for (const QString &path : paths)
            names.append(QLatin1Char('"') + QFileInfo(path).fileName() + QLatin1Char('"'));
        files.selectFile(names.join(QLatin1Char(' ')));
        return int(QDialog::Accepted);
    };
}

// Answers the MP4 settings dialog after `adjust` has set its controls.
DialogAnswers::Answer accept_settings(std::function<void(ExportSettingsDialog &)> adjust = {})
{
    // A default-constructed std::function is empty, and calling it would throw, hence the test
    // before the call. Without `adjust` the dialog is accepted with its defaults.
    return [adjust](QDialog &dialog) {
        auto &settings = dynamic_cast<ExportSettingsDialog &>(dialog);
        if (adjust)
            adjust(settings);
        return int(QDialog::Accepted);
    };
}

// Picks the entry by the encoder name stored as item data, such as hevc_qsv, not by the label the
// user reads. If the dialog does not offer the encoder, findData() returns -1 and the box ends up
// with no selection.
void choose_codec(ExportSettingsDialog &dialog, const QString &encoder)
{
    auto *codec = dialog.findChild<QComboBox *>(QStringLiteral("codec"));
    codec->setCurrentIndex(codec->findData(encoder));
}

} // namespace

// Members are built before initTestCase() changes TMPDIR, so both folders are made in the system's
// usual temporary place and the output folder does not show up in leftovers(). A QTemporaryDir
// made inside a test does land in `temporary_` and counts as a leftover for as long as it lives.
class TestExportController : public QObject
{
    Q_OBJECT

private:
    TemporarySettings settings_;
    QTemporaryDir temporary_; // the system's temporary folder while the tests run
    QTemporaryDir output_;
    QWidget window_;

    QString out(const QString &name) const { return output_.filePath(name); }

    // What the exports left in the temporary folder.
    QStringList leftovers() const
    {
        return QDir(temporary_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    }

    // Presses Cancel on the progress dialog once it has passed `value`.
    void cancel_progress_at(int value, QTimer &timer)
    {
        // The export runs inside the test's call, so Cancel has to be pressed from its own event
        // processing. A timer with interval 0 fires whenever the event loop has nothing else
        // waiting. The lambda keeps a reference to the timer, but the connection ends with that
        // same timer, so a local one in the test is enough.
        timer.setInterval(0);
        connect(&timer, &QTimer::timeout, this, [this, value, &timer] {
            auto *progress = window_.findChild<QProgressDialog *>();
            // The dialog may not exist or be shown yet on the first ticks, so each tick looks it
            // up again. The value may jump past the wanted one between two ticks, which is why the
            // test is >= and not ==.
            if (progress && progress->isVisible() && progress->value() >= value) {
                progress->findChild<QPushButton *>()->click();
                // Stopping happens in this branch alone, so an inactive timer afterwards proves
                // that Cancel was really pressed.
                timer.stop();
            }
        });
        timer.start();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(temporary_.isValid() && output_.isValid());
        // Must come before the first export or import: Qt reads TMPDIR whenever it needs the
        // temporary folder, and leftovers() looks in this one.
        qputenv("TMPDIR", temporary_.path().toLocal8Bit());
        QVERIFY2(!system_ffmpeg().isEmpty(), "these tests run the real ffmpeg");
        window_.resize(400, 300);
        window_.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window_));
    }

    void the_settings_dialog_offers_the_available_encoders_with_defaults()
    {
        // The set has an encoder the dialog does not know, mpeg4, and lacks both CPU encoders. The
        // labels below show that mpeg4 gets no entry, while the H.264 and H.265 CPU entries are
        // offered all the same.
        ExportSettingsDialog dialog({"h264_nvenc", "hevc_qsv", "mpeg4"}, &window_);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("MP4 Export Settings"));
        auto *codec = dialog.findChild<QComboBox *>(QStringLiteral("codec"));
        QStringList labels;
        for (int index = 0; index < codec->count(); ++index)
            labels.append(codec->itemText(index));
        QCOMPARE(labels, (QStringList{"H.264 - CPU", "H.264 - NVIDIA NVENC", "H.265 - CPU",
                                      "H.265 - Intel Quick Sync"}));
        auto *form = dialog.findChild<QFormLayout *>();
        QStringList rows;
        // Rows without an item in the label column are skipped, so the list holds just the
        // captions, in order from top to bottom.
        for (int row = 0; row < form->rowCount(); ++row) {
            if (auto *item = form->itemAt(row, QFormLayout::LabelRole))
                rows.append(qobject_cast<QLabel *>(item->widget())->text());
        }
        QCOMPARE(rows, (QStringList{"Codec", "Quality", "Video bitrate", "Audio bitrate"}));
        QCOMPARE(dialog.findChild<QSpinBox *>(QStringLiteral("bitrate"))->suffix(),
                 QStringLiteral(" Mbps (0 = quality mode)"));
        QCOMPARE(dialog.findChild<QCheckBox *>()->text(),
                 QStringLiteral("Fall back to CPU encoder if GPU encoding fails"));

        // Read before any control is touched. The codec comes back as the ffmpeg encoder name,
        // libx264, not as the label "H.264 - CPU".
        ExportSettings defaults = dialog.values();
        QCOMPARE(defaults.codec, QStringLiteral("libx264"));
        QCOMPARE(defaults.quality, QStringLiteral("High"));
        QCOMPARE(defaults.bitrate, 0);
        QCOMPARE(defaults.audio_bitrate, QStringLiteral("192k"));
        QVERIFY(defaults.fallback);

        choose_codec(dialog, QStringLiteral("hevc_qsv"));
        dialog.findChild<QComboBox *>(QStringLiteral("quality"))->setCurrentText("Draft");
        // A spin box clamps to its range, so asking for 250 leaves it at its maximum and values()
        // reports 200 below.
        dialog.findChild<QSpinBox *>(QStringLiteral("bitrate"))->setValue(250);
        dialog.findChild<QComboBox *>(QStringLiteral("audioBitrate"))->setCurrentText("320k");
        dialog.findChild<QCheckBox *>()->setChecked(false);
        const ExportSettings chosen = dialog.values();
        QCOMPARE(chosen.codec, QStringLiteral("hevc_qsv"));
        QCOMPARE(chosen.quality, QStringLiteral("Draft"));
        QCOMPARE(chosen.bitrate, 200);
        QCOMPARE(chosen.audio_bitrate, QStringLiteral("320k"));
        QVERIFY(!chosen.fallback);
    }

    void the_current_frame_is_written_with_its_transparency()
    {
        const auto project = numbered_project(64, 64, 9);
        // The white background belongs to the project but must not reach the PNG: the corner at
        // (63, 63), where nothing is drawn, has to come back with alpha 0.
        project->set_background(QColor(Qt::white), true);
        // Frame 7 also gives the proposed file name, padded to four digits: frame_0007.png.
        project->current_frame = 7;
        ExportController exporter(&window_, project.get());
        DialogAnswers answers;
        QString proposed;
        // The upper-case extension already counts as .png. A case-sensitive test would have added
        // another one and written still.PNG.png.
        answers.push(choose_file(out(QStringLiteral("still.PNG")), &proposed));
        exporter.current_png();
        QVERIFY2(proposed.endsWith(QStringLiteral("/frame_0007.png")), qPrintable(proposed));
        QVERIFY(!QFile::exists(out(QStringLiteral("still.PNG.png"))));
        const QImage written(out(QStringLiteral("still.PNG")));
        QCOMPARE(written.pixelColor(0, 0), project->frame_image(7).pixelColor(0, 0));
        QCOMPARE(written.pixelColor(63, 63).alpha(), 0);

        // A name without the extension gets it; a file that cannot be written is said.
        answers.push(choose_file(out(QStringLiteral("named"))));
        exporter.current_png();
        QVERIFY(QFile::exists(out(QStringLiteral("named.png"))));
        // The folder does not exist, so the save fails and a message box follows the file dialog.
        // Both answers must be queued before the call, in that order.
        answers.push(choose_file(out(QStringLiteral("no/such/folder/x.png"))));
        answers.press(QMessageBox::Ok);
        exporter.current_png();
        QCOMPARE(answers.shown().last(),
                 QStringLiteral("Velloquin 2D: The PNG frame could not be written."));
        QVERIFY(answers.unanswered().isEmpty());
    }

    void a_png_sequence_is_numbered_by_frame_and_overwrites()
    {
        const auto project = numbered_project(64, 64, 12);
        // With the last frame at 12, a start at 10 leaves three files, 10 to 12. The names use the
        // project's own frame numbers, padded to six digits, and do not count from 1.
        project->frame_start = 10;
        ExportController exporter(&window_, project.get());
        QTemporaryDir folder;
        // Occupies the name of the middle frame with text that is no image. The pixel comparison
        // below can match just if the export replaced it.
        QVERIFY(write_file(QDir(folder.path()).filePath("frame_000011.png"), "old"));
        DialogAnswers answers;
        answers.push(choose_file(folder.path()));
        exporter.png_sequence();
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files, QDir::Name),
                 (QStringList{"frame_000010.png", "frame_000011.png", "frame_000012.png"}));
        QCOMPARE(QImage(QDir(folder.path()).filePath("frame_000011.png")).pixelColor(0, 0),
                 project->frame_image(11).pixelColor(0, 0));
        // The folder dialog is the single one shown, so replacing the old file raised no question
        // either.
        QCOMPARE(answers.shown().size(), 1); // nothing is said on success
    }

    void a_png_sequence_that_cannot_be_written_says_so_over_no_progress()
    {
        const auto project = numbered_project(64, 64, 6);
        ExportController exporter(&window_, project.get());
        QTemporaryDir folder;
        // A directory with the name of frame 4's file makes that one write fail, whatever the
        // user's rights, while the names of frames 1 to 3 stay free. The message must therefore
        // name frame 4.
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("frame_000004.png")));
        DialogAnswers answers;
        answers.push(choose_file(folder.path()));
        QStringList progress_shown;
        // This answer runs while the message box is open, the one moment when a progress dialog
        // left on screen could be seen. It collects the label of each visible one, and the test
        // expects none. The list is captured by reference and read after the export returns.
        answers.push([&progress_shown](QDialog &) {
            for (const QWidget *widget : QApplication::topLevelWidgets()) {
                if (qobject_cast<const QProgressDialog *>(widget) && widget->isVisible())
                    progress_shown << qobject_cast<const QProgressDialog *>(widget)->labelText();
            }
            return int(QMessageBox::Ok);
        });
        exporter.png_sequence();
        QCOMPARE(answers.shown().size(), 2);
        QVERIFY(answers.shown().back().endsWith(QStringLiteral("Could not write frame 4.")));
        QCOMPARE(progress_shown, QStringList());
    }

    // Whatever the sound reference, the movie shows every frame of the animation at its size.
    void an_mp4_export_writes_video_and_sound_and_cleans_up_data()
    {
        // Each row names a sound reference and the ffmpeg arguments that make it; the test appends
        // the output path. The sounds run longer and shorter than the animation: at 24 frames a
        // second, 120 frames would last 5 seconds, between the 2 and the 6. The third row is a
        // movie of another size, 320x240, and just half a second long.
        QTest::addColumn<QString>("reference");
        QTest::addColumn<QStringList>("making");
        QTest::newRow("a longer sound track")
            << "voice.wav" << QStringList{"-f", "lavfi", "-i", "sine=frequency=440", "-t", "6"};
        QTest::newRow("a shorter sound track")
            << "short.wav" << QStringList{"-f", "lavfi", "-i", "sine=frequency=440", "-t", "2"};
        QTest::newRow("a movie larger than the canvas")
            << "footage.mp4"
            << QStringList{"-f", "lavfi", "-i",       "testsrc=size=320x240:rate=24",
                           "-f", "lavfi", "-i",       "sine=frequency=440",
                           "-t", "0.5",   "-pix_fmt", "yuv420p"};
    }
    void an_mp4_export_writes_video_and_sound_and_cleans_up()
    {
        QFETCH(QString, reference);
        QFETCH(QStringList, making);
        const auto project = numbered_project(96, 64, 120);
        const QString audio = out(reference);
        QVERIFY(run_system_ffmpeg(making << audio));
        project->audio_path = audio;
        ExportController exporter(&window_, project.get());
        DialogAnswers answers;
        QString proposed;
        // MP4 export asks for its settings first and the file name second, so the answers are
        // queued in that order.
        answers.push(accept_settings());
        // Given without an extension; the export adds .mp4, and the probe below reads movie.mp4.
        answers.push(choose_file(out(QStringLiteral("movie")), &proposed));
        exporter.mp4();
        QVERIFY2(answers.unanswered().isEmpty(), qPrintable(answers.shown().join('\n')));
        QCOMPARE(answers.shown().size(), 2);
        QVERIFY(proposed.endsWith(QStringLiteral("/Velloquin2D.mp4")));
        const auto streams = probe_streams(out(QStringLiteral("movie.mp4")));
        const auto video = stream_of(streams, "video");
        // The size is the project's 96x64 even when the sound comes from a 320x240 movie, because
        // that file gives its sound and not its picture.
        QCOMPARE(video.value("width", 0), 96);
        QCOMPARE(video.value("height", 0), 64);
        // The animation sets the length: a 2 second sound must not cut the movie short, and a 6
        // second one must not add frames.
        QCOMPARE(frame_count(video), 120);
        QCOMPARE(stream_of(streams, "audio").value("codec_name", ""), std::string("aac"));
        // The exporter is still alive here, so the clean-up has to happen at the end of the export
        // and cannot wait for its destructor.
        QCOMPARE(leftovers(), QStringList());
    }

    void a_hardware_encoder_that_fails_falls_back_or_is_reported_data()
    {
        QTest::addColumn<bool>("fallback");
        QTest::newRow("fallback on") << true;
        QTest::newRow("fallback off") << false;
    }
    void a_hardware_encoder_that_fails_falls_back_or_is_reported()
    {
        QFETCH(bool, fallback);
        const auto project = numbered_project(64, 64, 4);
        ExportController exporter(&window_, project.get());
        // Being listed means that ffmpeg was built with the encoder, not that the machine can run
        // it. The test relies on that gap: the encoder can be chosen, and then fails once the
        // export starts.
        if (!exporter.available_encoders().count(QStringLiteral("h264_nvenc")))
            QSKIP("this FFmpeg offers no h264_nvenc");
        DialogAnswers answers;
        answers.push(accept_settings([fallback](ExportSettingsDialog &dialog) {
            choose_codec(dialog, QStringLiteral("h264_nvenc"));
            dialog.findChild<QCheckBox *>()->setChecked(fallback);
        }));
        // The flag becomes part of the name, nvenc_1.mp4 or nvenc_0.mp4, so the second row cannot
        // find the file of the first.
        const QString output = out(QStringLiteral("nvenc_%1.mp4").arg(fallback));
        answers.push(choose_file(output));
        // Without the fallback a third dialog appears, the error box. With it the failure stays
        // silent and the file is made by a CPU encoder.
        if (!fallback)
            answers.press(QMessageBox::Ok);
        exporter.mp4();
        QVERIFY(answers.all_used());
        if (fallback) {
            QCOMPARE(answers.shown().size(), 2);
            QCOMPARE(frame_count(stream_of(probe_streams(output), "video")), 4);
        } else {
            const QString box = answers.shown().last();
            QVERIFY2(box.startsWith(QStringLiteral("Velloquin 2D: MP4 export failed.\n\n")),
                     qPrintable(box));
            // The fixed text before the detail is 34 characters long, so a box of more than 40
            // carries at least 7 characters of detail.
            QVERIFY2(box.size() > 40, qPrintable(box)); // FFmpeg's own words follow
        }
        QCOMPARE(leftovers(), QStringList());
    }

    void a_gif_export_loops_every_frame()
    {
        const auto project = numbered_project(64, 64, 5);
        ExportController exporter(&window_, project.get());
        DialogAnswers answers;
        QString proposed;
        // GIF export has no settings dialog, so the file name is the one answer it needs. The
        // mixed-case .Gif is kept as typed, since the probe opens the file under exactly that
        // name.
        answers.push(choose_file(out(QStringLiteral("loop.Gif")), &proposed));
        exporter.gif();
        QVERIFY(proposed.endsWith(QStringLiteral("/Velloquin2D.gif")));
        const auto video = stream_of(probe_streams(out(QStringLiteral("loop.Gif"))), "video");
        QCOMPARE(video.value("codec_name", ""), std::string("gif"));
        QCOMPARE(frame_count(video), 5);
        QCOMPARE(leftovers(), QStringList());
    }

    void an_export_cancelled_half_way_leaves_nothing_behind_data()
    {
        QTest::addColumn<bool>("gif");
        QTest::newRow("mp4") << false;
        QTest::newRow("gif") << true;
    }
    void an_export_cancelled_half_way_leaves_nothing_behind()
    {
        QFETCH(bool, gif);
        const auto project = numbered_project(640, 360, 60);
        ExportController exporter(&window_, project.get());
        DialogAnswers answers;
        if (!gif)
            answers.push(accept_settings());
        const QString output =
            out(gif ? QStringLiteral("cancelled.gif") : QStringLiteral("cancelled.mp4"));
        answers.push(choose_file(output));
        QTimer canceller;
        // Started before the export, because the call below returns only when the export has
        // finished or been cancelled.
        cancel_progress_at(20, canceller);
        gif ? exporter.gif() : exporter.mp4();
        QVERIFY(!canceller.isActive()); // Cancel was pressed
        QVERIFY(answers.all_used());
        // Cancelling is not an error: the dialogs are the file dialog for a GIF, or settings and
        // file dialog for an MP4, with no box after them.
        QCOMPARE(answers.shown().size(), gif ? 1 : 2); // no message
        QVERIFY(!QFile::exists(output));
        QCOMPARE(leftovers(), QStringList());
    }

    void an_export_without_a_temporary_folder_says_so()
    {
        const auto project = numbered_project(64, 64, 3);
        ExportController exporter(&window_, project.get());
        DialogAnswers answers;
        answers.push(accept_settings());
        answers.push(choose_file(out(QStringLiteral("nowhere.mp4"))));
        answers.press(QMessageBox::Ok);
        // A temporary "folder" that is a file: nothing can be made in it.
        const QString not_a_folder = out(QStringLiteral("plain_file"));
        QVERIFY(write_file(not_a_folder, "x"));
        // Set after the other files are written and put back right after the export, ahead of the
        // checks. A failing check returns from the test at once and would leave the wrong folder
        // in place for the tests that follow.
        qputenv("TMPDIR", not_a_folder.toLocal8Bit());
        exporter.mp4();
        qputenv("TMPDIR", temporary_.path().toLocal8Bit());
        QVERIFY2(answers.all_used(), qPrintable(answers.shown().join(QLatin1Char('|'))));
        QVERIFY2(answers.shown().last().startsWith(
                     QStringLiteral("Velloquin 2D: MP4 export failed.\n\n")),
                 qPrintable(answers.shown().last()));
        QVERIFY(!QFile::exists(out(QStringLiteral("nowhere.mp4"))));
    }

    void without_ffmpeg_the_commands_say_they_need_it_data()
    {
        // `command` selects the call in the test: 0 for MP4 export, 1 for GIF export, 2 for movie
        // import.
        QTest::addColumn<int>("command");
        QTest::addColumn<QString>("message");
        QTest::newRow("mp4") << 0 << "MP4 export requires FFmpeg.";
        QTest::newRow("gif") << 1 << "GIF export requires FFmpeg.";
        QTest::newRow("movie") << 2 << "Movie import requires FFmpeg.";
    }
    void without_ffmpeg_the_commands_say_they_need_it()
    {
        QFETCH(int, command);
        QFETCH(QString, message);
        NoFfmpegScope scope;
        const auto project = numbered_project(64, 64, 3);
        ExportController exporter(&window_, project.get());
        DialogAnswers answers;
        // With no program found, the user is first asked to locate one. Refusing that leads to the
        // message box.
        answers.push([](QDialog &) { return int(QDialog::Rejected); }); // the locate dialog
        answers.press(QMessageBox::Ok);
        if (command == 0)
            exporter.mp4();
        else if (command == 1)
            exporter.gif();
        else
            QCOMPARE(exporter.import_movie(), 0);
        // The whole list is compared, so it also shows that neither the settings nor a file name
        // is asked for when there is no ffmpeg to use them.
        QCOMPARE(answers.shown(),
                 (QStringList{"Locate bundled or installed FFmpeg: ", "Velloquin 2D: " + message}));
    }

    void a_movie_fills_frames_at_the_project_rate_and_becomes_the_sound()
    {
        const QString movie = out(QStringLiteral("clip.mp4"));
        // Ten seconds at 30 frames a second are 300 source frames. The project runs at 24, so the
        // import must resample them to 10 * 24 = 240.
        QVERIFY(run_system_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=96x64:rate=30", "-f", "lavfi",
                                   "-i", "sine=frequency=440", "-t", "10", "-pix_fmt", "yuv420p",
                                   "-shortest", movie}));
        RasterProject project(96, 64, 24);
        // Filled beforehand, so that finding it empty later proves the import dropped the waveform
        // of the previous sound.
        project.audio_waveform = {0.5, 0.25};
        ExportController exporter(&window_, &project);
        DialogAnswers answers;
        answers.push(choose_file(movie));
        QCOMPARE(exporter.import_movie(), 240);
        // The set holds frame numbers, so the key a new project starts with is not counted twice
        // when the import stores over it.
        QCOMPARE(project.keys[project.active_layer_id].size(), std::size_t(240));
        QCOMPARE(project.frame_end, 240);
        // The sound path is the chosen movie itself, not a temporary extract, which would be gone
        // after the clean-up.
        QCOMPARE(project.audio_path, movie);
        QVERIFY(project.audio_waveform.empty());
        QVERIFY(project.modified);
        QCOMPARE(leftovers(), QStringList());
    }

    void a_movie_ffmpeg_cannot_read_is_reported_and_changes_nothing()
    {
        const QString movie = out(QStringLiteral("broken.mp4"));
        QVERIFY(write_file(movie, "no movie in here"));
        RasterProject project(64, 64, 24);
        ExportController exporter(&window_, &project);
        DialogAnswers answers;
        answers.push(choose_file(movie));
        answers.press(QMessageBox::Ok);
        QCOMPARE(exporter.import_movie(), 0);
        QVERIFY2(answers.shown().last().startsWith(
                     QStringLiteral("Velloquin 2D: Movie import failed.\n\n")),
                 qPrintable(answers.shown().last()));
        QVERIFY(project.audio_path.isEmpty());
        // Takes the keys of an untouched project of the same kind as the reference. The set is
        // copied, because the temporary project is gone at the end of this statement.
        const std::set<int> keys_before = RasterProject(64, 64, 24).keys.begin()->second;
        QCOMPARE(project.keys[project.active_layer_id], keys_before);
        QCOMPARE(leftovers(), QStringList());
    }

    void an_image_sequence_is_chosen_and_stored_from_the_current_frame()
    {
        QTemporaryDir folder;
        QStringList files;
        // Listed out of order on purpose. As given, Shot10 would land on the first frame, and a
        // plain sort would put it there too, since upper case sorts before lower case. The red
        // image, shot1, must come first.
        for (const char *name : {"Shot10.png", "shot1.png", "shot2.png"}) {
            QImage image(8, 8, QImage::Format_ARGB32);
            // The comparison goes through QByteArray because `name` is a plain char pointer, and
            // == on two pointers would compare addresses.
            image.fill(QColor(name == QByteArray("shot1.png") ? Qt::red : Qt::blue));
            files.append(QDir(folder.path()).filePath(QString::fromLatin1(name)));
            QVERIFY(image.save(files.last()));
        }
        RasterProject project(64, 64, 24);
        project.current_frame = 4;
        std::set<int> expected = project.keys[project.active_layer_id];
        // Three images from current frame 4 fill frames 4, 5 and 6. Keys the new project already
        // had must survive, so they stay in the expected set.
        expected.insert({4, 5, 6});
        ExportController exporter(&window_, &project);
        DialogAnswers answers;
        answers.push(choose_files(files));
        QCOMPARE(exporter.import_image_sequence(), 3);
        QCOMPARE(project.keys[project.active_layer_id], expected);
        // The images are 8x8 on a 64x64 canvas. Red at the centre shows that the picture was not
        // just left in the top-left corner.
        QCOMPARE(project.frame_image(4).pixelColor(32, 32), QColor(Qt::red));
        QCOMPARE(project.current_frame, 4);

        // No files chosen: nothing happens.
        answers.push([](QDialog &) { return int(QDialog::Rejected); });
        QCOMPARE(exporter.import_image_sequence(), 0);
    }

    void a_cancelled_import_keeps_what_it_stored()
    {
        QTemporaryDir folder;
        QStringList files;
        QImage image(8, 8, QImage::Format_ARGB32);
        image.fill(Qt::green);
        for (int index = 1; index <= 200; ++index) {
            files.append(QDir(folder.path()).filePath(QStringLiteral("f%1.png").arg(index)));
            QVERIFY(image.save(files.last()));
        }
        RasterProject project(64, 64, 24);
        ExportController exporter(&window_, &project);
        QTimer canceller;
        cancel_progress_at(10, canceller);
        // Called directly, past the file dialog, with the first image going to frame 1. That makes
        // the number stored equal to the last frame filled.
        const int stored = exporter._store_images(files, 1);
        // Cancel comes once the progress reaches 10, so at least 10 images are in, and fewer than
        // 200 show that it stopped early. The exact number depends on when the timer fires.
        QVERIFY2(stored >= 10 && stored < 200, qPrintable(QString::number(stored)));
        // If 12 images were stored, the project must end at frame 12 and hold 12 keys: the import
        // is cut short, not undone.
        QCOMPARE(project.frame_end, stored);
        QCOMPARE(int(project.keys[project.active_layer_id].size()), stored);
    }
};

// Creates the QApplication before the test object, which a QWidget member such as `window_`
// requires. The .moc include is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestExportController)
#include "test_export_controller.moc"
