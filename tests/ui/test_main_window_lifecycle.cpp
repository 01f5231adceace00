/*
 * Exercises the commands that replace, store or configure the project: saving, opening, closing,
 * importing, starting anew and setting preferences. A test queues answers in the order the dialogs
 * will appear, triggers the menu command and then looks at the window. Where something was
 * written, it is read back through a separate RasterProject or QSettings object, so the check does
 * not rest on the window's own memory. Project and picture files go to the folder of the fixture's
 * temporary settings.
 */
#include "test_main_window_fixture.h"

#include "core/export/export_controller.h"
#include "ui/preferences_dialog.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QProgressDialog>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSettings>
#include <QStatusBar>
#include <QTimer>

using namespace vq;

namespace {

// Answers the next file dialog with this path.
test::DialogAnswers::Answer choose_file(const QString &path)
{
    // The path is captured by value because the answer runs later, when the caller's string may be
    // gone.
    return [path](QDialog &dialog) {
        // Casting to a reference throws if some other dialog turns up, so an answer queued out of
        // order does not pass silently.
        auto &files = dynamic_cast<QFileDialog &>(dialog);
        files.selectFile(path);
        return int(QDialog::Accepted);
    };
}

// Matches the signature of an answer, so it can be queued by name for any kind of dialog.
int cancel(QDialog &)
{
    return int(QDialog::Rejected);
}

} // namespace

class TestMainWindowLifecycle : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::WindowFixture> fixture;
    test::WindowFixture &f() { return *fixture; }
    QString folder() const { return fixture->settings.path(); }

private slots:
    void init()
    {
        fixture = std::make_unique<test::WindowFixture>();
        f().open();
    }
    void cleanup()
    {
        QVERIFY2(f().answers.unanswered().isEmpty(),
                 qPrintable(f().answers.unanswered().join(QLatin1Char('\n'))));
        // Some tests end with unsaved strokes on purpose, for example after a refused open.
        f().project().modified = false;
        fixture.reset();
    }

    void save_as_adds_the_extension_unless_it_is_there_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("written");
        QTest::newRow("bare name") << "scene"
                                   << "scene.velloquin2d";
        QTest::newRow("upper-case extension") << "scene.VELLOQUIN2D"
                                              << "scene.VELLOQUIN2D";
        // The older ending merely begins like the current one. It does not count as the extension,
        // so the full one is appended.
        QTest::newRow("legacy extension") << "x.velloquin2dlite"
                                          << "x.velloquin2dlite.velloquin2d";
    }
    void save_as_adds_the_extension_unless_it_is_there()
    {
        QFETCH(QString, typed);
        QFETCH(QString, written);
        f().stroke({100, 100}, {500, 100});
        f().answers.push(choose_file(QDir(folder()).filePath(typed)));
        f().trigger(QStringLiteral("Save As"));
        const QString target = QDir(folder()).filePath(written);
        QVERIFY2(QFileInfo(target).isFile(), qPrintable(target));
        QCOMPARE(f().project().path, target);
        QVERIFY(!f().project().modified);
        // Lists the folder to show that one file was written under one name, with no second
        // spelling beside it.
        QCOMPARE(
            QDir(folder()).entryList(
                {QStringLiteral("*.velloquin2d*"), QStringLiteral("*.VELLOQUIN2D")}, QDir::Files),
            QStringList{written});
        // A new project has a key on frame 1, and the stroke was drawn there, so the file must
        // come back with that single key.
        const std::unique_ptr<RasterProject> reread = RasterProject::load(target);
        QCOMPARE(reread->keys.at(reread->active_layer_id), std::set<int>{1});
    }

    void opening_a_file_that_is_no_archive_keeps_the_project()
    {
        f().stroke({100, 100}, {500, 100});
        const QString broken = QDir(folder()).filePath(QStringLiteral("broken.velloquin2d"));
        QFile file(broken);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("this is not a zip archive");
        file.close();
        // Keeps the address, since the point is that the window still has the same object and not
        // an equal one.
        RasterProject *before = &f().project();
        // Three dialogs follow one another: the question about the unsaved stroke, the file choice
        // and the error box.
        f().answers.press(QMessageBox::Discard);
        f().answers.push(choose_file(broken));
        f().answers.press(QMessageBox::Ok);
        f().trigger(QStringLiteral("Open Project"));
        QCOMPARE(&f().project(), before);
        // Discard permits the opening but must not throw the stroke away by itself. As the load
        // fails, the drawing, its modified flag and its undo record remain.
        QVERIFY(f().project().modified);
        QCOMPARE(f().window->history().undo_stack().size(), std::size_t(1));
        QVERIFY(f().answers.shown().last().startsWith(
            QStringLiteral("Velloquin 2D: Could not open project:\n")));
    }

    void choosing_save_and_cancelling_save_as_keeps_the_window_open()
    {
        f().stroke({100, 100}, {500, 100});
        // The project has no path yet, so choosing Save leads on to the Save As dialog, and
        // cancelling that must cancel the close as well.
        f().answers.press(QMessageBox::Save);
        f().answers.push(cancel);
        QVERIFY(!f().window->close());
        QVERIFY(f().window->isVisible());
        QVERIFY(f().project().modified);
        QCOMPARE(f().answers.shown().first(),
                 QStringLiteral("Velloquin 2D: Save changes before continuing?"));
    }

    void an_opened_project_replaces_the_history_and_is_named_in_the_status()
    {
        f().stroke({100, 100}, {500, 100});
        const QString path = QDir(folder()).filePath(QStringLiteral("kept.velloquin2d"));
        f().answers.push(choose_file(path));
        f().trigger(QStringLiteral("Save As"));
        // The save has just cleared the modified flag, so opening raises no question and one
        // answer is enough.
        f().answers.push(choose_file(path));
        f().trigger(QStringLiteral("Open Project"));
        QCOMPARE(f().project().path, path);
        // The stroke itself comes back from the file, but its undo record belonged to the replaced
        // project.
        QVERIFY(f().window->history().undo_stack().empty());
        QCOMPARE(f().window->statusBar()->currentMessage(),
                 QStringLiteral("Opened kept.velloquin2d"));
        QCOMPARE(f().window->windowTitle(), QStringLiteral("Velloquin 2D 3.4.197"));
        QVERIFY(f().alpha_at(1, {300, 100}) > 0);
    }

    void a_save_that_waits_for_encodes_shows_its_progress()
    {
        const QString path = QDir(folder()).filePath(QStringLiteral("large.velloquin2d"));
        // Written straight to disk and then opened, which gives the window a large canvas without
        // going through the New Project dialog.
        RasterProject(4096, 4096).save(path);
        f().answers.push(choose_file(path));
        f().trigger(QStringLiteral("Open Project"));
        RasterProject &project = f().project();
        QCOMPARE(project.width, 4096);
        // Noise encodes slowly; stepping away sends the drawings to the background encoder.
        QRandomGenerator random(5);
        for (int frame = 1; frame <= 4; ++frame) {
            QImage &image = project.edit_image(frame, project.active_layer_id);
            // fillRange() counts 32-bit values, not bytes: 4096 * 4096 pixels of four bytes are
            // 67108864 bytes, or 16777216 values.
            random.fillRange(reinterpret_cast<quint32 *>(image.bits()), image.sizeInBytes() / 4);
            // Writing through bits() goes past the project, so it has to be told that the drawing
            // changed.
            project.mark_dirty(frame, project.active_layer_id);
        }
        f().window->timeline_engine().set_frame(40);
        // Guards the premise: with nothing left to encode the save would have no reason to wait,
        // and the test would prove nothing about the dialog.
        QVERIFY(project.pending_encodes() > 0);
        QStringList seen;
        QTimer watch;
        // The timer can fire during the save only if the save keeps processing events. Each tick
        // notes the label of a visible, window-modal progress dialog.
        connect(&watch, &QTimer::timeout, this, [&seen] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                auto *progress = qobject_cast<QProgressDialog *>(widget);
                if (progress && progress->isVisible() &&
                    progress->windowModality() == Qt::WindowModal)
                    seen << progress->labelText();
            }
        });
        watch.start(20);
        f().trigger(QStringLiteral("Save"));
        watch.stop();
        QVERIFY2(!seen.isEmpty(), "no progress dialog");
        QVERIFY2(seen.first().startsWith(QStringLiteral("Saving drawings...")),
                 qPrintable(seen.first()));
        QVERIFY(!project.modified);
        // Reading the file back shows that the save waited for the four drawings and did not write
        // before they were encoded.
        const std::unique_ptr<RasterProject> reread = RasterProject::load(path);
        QCOMPARE(reread->keys.at(reread->active_layer_id), (std::set<int>{1, 2, 3, 4}));
    }

    void an_imported_image_fits_the_canvas_centred_data()
    {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QRect>("placed");
        // The smaller ratio decides: 1920 / 100 = 19.2 against 1080 / 50 = 21.6, so the picture
        // becomes 1920 x 960 with (1080 - 960) / 2 = 60 above it. The square grows by 1.08 to
        // 1080, leaving (1920 - 1080) / 2 = 420 on the left.
        QTest::newRow("wide") << QSize(100, 50) << QRect(0, 60, 1920, 960);
        QTest::newRow("square") << QSize(1000, 1000) << QRect(420, 0, 1080, 1080);
    }
    void an_imported_image_fits_the_canvas_centred()
    {
        QFETCH(QSize, source);
        QFETCH(QRect, placed);
        QImage picture(source, QImage::Format_ARGB32);
        picture.fill(Qt::blue);
        const QString path = QDir(folder()).filePath(QStringLiteral("picture.png"));
        QVERIFY(picture.save(path));
        f().window->timeline_engine().set_frame(4);
        f().answers.push(choose_file(path));
        f().trigger(QStringLiteral("Image"));
        RasterProject &project = f().project();
        // display_image() can also return a drawing held from an earlier key, so the key on frame
        // 4 is checked by itself.
        QVERIFY(project.exact(project.active_layer_id, 4));
        const QImage *image = project.display_image(4, project.active_layer_id);
        QCOMPARE(image->pixelColor(placed.topLeft()), QColor(Qt::blue));
        // bottomRight() is the last pixel inside the rectangle, (1919, 1019) for the wide row, so
        // this pins the size as well as the position.
        QCOMPARE(image->pixelColor(placed.bottomRight()), QColor(Qt::blue));
        // The pixel just outside exists only where there is a margin. The wide row has one above,
        // the square row one at the left.
        if (placed.top() > 0)
            QCOMPARE(qAlpha(image->pixel(placed.left(), placed.top() - 1)), 0);
        if (placed.left() > 0)
            QCOMPARE(qAlpha(image->pixel(placed.left() - 1, placed.top())), 0);
        f().trigger(QStringLiteral("Undo"));
        QCOMPARE(qAlpha(project.display_image(4, project.active_layer_id)->pixel(placed.center())),
                 0);
    }

    void keys_copied_before_a_new_project_cannot_be_pasted_into_it()
    {
        f().stroke({100, 100}, {500, 100});
        f().trigger(QStringLiteral("Copy Selected Frames"));
        // Answers the question about the unsaved stroke; the next entry accepts the New Project
        // dialog with the values it opens with.
        f().answers.press(QMessageBox::Discard);
        f().answers.push([](QDialog &) { return int(QDialog::Accepted); });
        f().trigger(QStringLiteral("New Project"));
        RasterProject &project = f().project();
        QVERIFY(!project.modified);
        QVERIFY(f().window->history().undo_stack().empty());
        // Frame 10 has no key in the new project, so a paste that went through would show up as an
        // extra key.
        f().window->timeline_engine().set_frame(10);
        f().trigger(QStringLiteral("Paste Frames"));
        QCOMPARE(project.keys.at(project.active_layer_id), std::set<int>{1});
        // The refused paste must leave no undo record either, so this has nothing to undo and the
        // project stays unmodified.
        f().trigger(QStringLiteral("Undo"));
        QVERIFY(!project.modified);
    }

    void an_ffmpeg_path_that_names_nothing_is_reported_after_the_rest_applies()
    {
        // No FFmpeg anywhere: not on the search path, not named by the environment.
        const QByteArray path = qgetenv("PATH");
        const QByteArray named = qgetenv("VELLOQUIN_FFMPEG");
        // Restores the environment on every way out, including the early return of a failed check.
        // qgetenv() gives a null array for an unset variable and an empty one for a variable set
        // to nothing, so isNull() tells them apart.
        const auto restore = qScopeGuard([&] {
            qputenv("PATH", path);
            if (named.isNull())
                qunsetenv("VELLOQUIN_FFMPEG");
            else
                qputenv("VELLOQUIN_FFMPEG", named);
        });
        qunsetenv("VELLOQUIN_FFMPEG");
        // Points the search path at a folder that this test never creates.
        qputenv("PATH", QDir(folder()).filePath(QStringLiteral("empty")).toLocal8Bit());
        f().answers.push([](QDialog &dialog) {
            auto &preferences = dynamic_cast<PreferencesDialog &>(dialog);
            preferences.frame_accurate->setChecked(false);
            preferences.ffmpeg_path->setText(QStringLiteral("  /nowhere/ffmpeg  "));
            return int(QDialog::Accepted);
        });
        f().answers.press(QMessageBox::Ok);
        f().trigger(QStringLiteral("Application Preferences"));
        QCOMPARE(f().answers.shown().last(),
                 QStringLiteral("Velloquin 2D: The selected FFmpeg executable was not found."));
        QSettings stored(QStringLiteral("Velloquin"), QStringLiteral("Velloquin2D"));
        QCOMPARE(stored.value(QStringLiteral("frameAccurate")).toBool(), false);
        // The path that was not found is not stored, while the other preference from the same
        // dialog takes effect in playback too.
        QCOMPARE(stored.value(QStringLiteral("ffmpegPath")).toString(), QString());
        QVERIFY(!f().window->playback().frame_accurate);
    }

    void low_memory_preference_keeps_the_newest_sixteen_undo_records()
    {
        // Thirty strokes stay below the usual limit of forty, so nothing has been dropped before
        // the preference changes.
        for (int stroke = 0; stroke < 30; ++stroke)
            f().stroke({100, 20.0 + stroke * 30}, {400, 20.0 + stroke * 30});
        QCOMPARE(f().window->history().undo_stack().size(), std::size_t(30));
        f().answers.push([](QDialog &dialog) {
            auto &preferences = dynamic_cast<PreferencesDialog &>(dialog);
            preferences.low_memory->setChecked(true);
            // An empty path names no executable, so no box about FFmpeg is expected and none is
            // answered.
            preferences.ffmpeg_path->clear();
            return int(QDialog::Accepted);
        });
        f().trigger(QStringLiteral("Application Preferences"));
        QVERIFY(f().project().low_memory_mode);
        // The history shrinks as soon as the preference is applied, without waiting for the next
        // stroke.
        QCOMPARE(f().window->history().undo_stack().size(), std::size_t(16));
        QSettings stored(QStringLiteral("Velloquin"), QStringLiteral("Velloquin2D"));
        QCOMPARE(stored.value(QStringLiteral("lowMemory")).toBool(), true);
        // The oldest record kept is the fifteenth stroke: undoing all sixteen leaves stroke 14.
        for (int undo = 0; undo < 20; ++undo)
            f().trigger(QStringLiteral("Undo"));
        // Stroke 14 lies at y = 20 + 13 * 30 = 410 and stroke 15 at 440. The four undos beyond the
        // sixteen records must not touch the older one.
        QVERIFY(f().alpha_at(1, {250, 20 + 13 * 30}) > 0);
        QCOMPARE(f().alpha_at(1, {250, 20 + 14 * 30}), 0);
    }
};

// Gives these tests a main() of their own, so they form a program separate from the other window
// tests.
QTEST_MAIN(TestMainWindowLifecycle)
#include "test_main_window_lifecycle.moc"
