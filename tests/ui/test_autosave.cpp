// Autosave and recovery on the real window: copies written while editing, recovered after the
// program was killed, let go by save, close and replacement, and the faults of damaged copies and
// folders that cannot be written.

#include "test_main_window_fixture.h"

#include "support/canvas_fixture.h"

#include "core/layers/recovery_copies.h"
#include "ui/autosave.h"
#include "ui/preferences_dialog.h"
#include "ui/recovery_dialog.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>

#include <chrono>
#include <cstring>

using namespace vq;
using namespace std::chrono_literals;

namespace {

// First argument that makes main() run run_child() in place of the tests; two file paths must
// follow it.
const char *const CHILD_SWITCH = "--autosave-child";
// Stands in for the interval in minutes. The waits that prove no copy is written are multiples of
// it, so they grow along with it.
constexpr auto SHORT_INTERVAL = 50ms;

// The path is captured by value because the answer runs later, when the dialog opens. The cast to
// a reference throws if some other dialog appears, so a wrong dialog cannot be answered by
// mistake.
test::DialogAnswers::Answer choose_file(const QString &path)
{
    return [path](QDialog &dialog) {
        dynamic_cast<QFileDialog &>(dialog).selectFile(path);
        return int(QDialog::Accepted);
    };
}

QStringList copies_in(const QString &folder)
{
    // A folder that does not exist lists as empty, so this also serves before the first copy is
    // written.
    return QDir(folder).entryList({QStringLiteral("*.velloquin2d")}, QDir::Files);
}

QImage drawing(RasterProject &project)
{
    // Gives a null image when the active layer has none to display at 1, so a comparison with a
    // real drawing fails instead of crashing.
    const QImage *image = project.display_image(1, project.active_layer_id);
    return image ? *image : QImage();
}

void trigger(MainWindow &window, const QString &text)
{
    // Triggers the first action with exactly this text and does nothing if none has it; callers
    // notice that by the missing effect.
    for (QAction *action : window.findChildren<QAction *>()) {
        if (action->text() == text) {
            action->trigger();
            return;
        }
    }
}

// Accepts the preferences with this autosave interval.
test::DialogAnswers::Answer autosave_every(int minutes)
{
    return [minutes](QDialog &dialog) {
        dynamic_cast<PreferencesDialog &>(dialog).autosave_minutes->setValue(minutes);
        return int(QDialog::Accepted);
    };
}

// The program that gets killed: it saves a project and draws on it; the drawing is autosaved
// (the interval shortened only once the stroke is done, so no copy holds half of it) and kept as
// a PNG. With autosave off, a second stroke follows that no copy holds. Then it says so and waits
// to be killed.
int run_child(const QString &project_file, const QString &snapshot_file)
{
    // The return values 2 to 5 each name the step that failed. The parent test prints the exit
    // code when the child ends before it was killed.
    test::DialogAnswers answers;
    MainWindow window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 2;
    // The answer is queued before the command, since the dialog opens and closes while trigger()
    // is still running.
    answers.push(choose_file(project_file));
    trigger(window, QStringLiteral("Save As"));
    if (!QFileInfo(project_file).isFile())
        return 3;
    RasterCanvas &canvas = window.canvas();
    // Takes raster coordinates and maps them to the widget through the canvas transform, so the
    // zoom of the window does not matter. The way is split into eight moves: from (200, 300) to
    // (1400, 780), step 2 lies at (500, 420).
    const auto stroke = [&canvas](QPointF from, QPointF to) {
        const auto at = [&canvas](QPointF raster) {
            return canvas.canvas_transform().map(raster).toPoint();
        };
        QTest::mousePress(&canvas, Qt::LeftButton, Qt::NoModifier, at(from));
        for (int step = 1; step <= 8; ++step)
            QTest::mouseMove(&canvas, at(from + (to - from) * (step / 8.0)));
        QTest::mouseRelease(&canvas, Qt::LeftButton, Qt::NoModifier, at(to));
    };
    stroke({200, 300}, {1400, 780});

    // The spy exists before the interval is shortened, so the first write cannot finish unseen.
    // The signal carries an error text, and an empty one means that the copy was written.
    QSignalSpy written(&window.recovery_copies(), &RecoveryCopies::write_finished);
    set_autosave_interval_override(SHORT_INTERVAL);
    answers.push(autosave_every(Autosave::DEFAULT_MINUTES));
    trigger(window, QStringLiteral("Application Preferences"));
    if (!written.wait(30000) || !written.front().front().toString().isEmpty())
        return 4;
    // Saved after the write and before the next stroke, so the PNG shows what the copy holds.
    if (!drawing(window.project()).save(snapshot_file))
        return 5;
    // Zero minutes turn autosave off before the second stroke is drawn. That stroke runs along y =
    // 900, where the parent test looks for it and must find nothing.
    answers.push(autosave_every(0));
    trigger(window, QStringLiteral("Application Preferences"));
    stroke({200, 900}, {1400, 900});
    std::fputs("autosaved\n", stdout);
    // Standard output to a pipe is buffered. Without the flush the word would stay in this
    // process, which goes on waiting in its event loop, and the parent would run into its timeout.
    std::fflush(stdout);
    return QApplication::exec();
}

} // namespace

// Runs the real main window against a short autosave interval. Every test function and every data
// row gets a fixture of its own from init(), and a test opens the window with open() once its
// files are in place.
class TestAutosave : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::WindowFixture> fixture;
    test::WindowFixture &f() { return *fixture; }
    QString folder() const { return RecoveryCopies::default_folder(); }

    // Draws and waits for the copy of the drawing.
    void autosave_a_stroke()
    {
        // The spy must be there before the stroke, because the write follows after a mere 50 ms.
        QSignalSpy written(&f().window->recovery_copies(), &RecoveryCopies::write_finished);
        f().stroke({100, 100}, {700, 400});
        QVERIFY(written.wait(10000));
        QCOMPARE(written.front().front().toString(), QString());
        QCOMPARE(copies_in(folder()).size(), 1);
    }

    // A copy of another program's window, with the name of its file.
    void leave_copy(const QString &id, const QByteArray &content, const QString &original)
    {
        // Writes the pair of files that make up a copy: the project under its id and a JSON file
        // of the same name with the path of the original. The path goes into the JSON unescaped,
        // so it must hold no quotes or backslashes.
        QDir().mkpath(folder());
        QFile copy(QDir(folder()).filePath(id + QStringLiteral(".velloquin2d")));
        QVERIFY(copy.open(QIODevice::WriteOnly));
        copy.write(content);
        QFile side(QDir(folder()).filePath(id + QStringLiteral(".json")));
        QVERIFY(side.open(QIODevice::WriteOnly));
        side.write(QStringLiteral("{\"path\":\"%1\"}").arg(original).toUtf8());
    }

private slots:
    void init()
    {
        // Set before the test opens its window, so the window starts with the short interval.
        set_autosave_interval_override(SHORT_INTERVAL);
        fixture = std::make_unique<test::WindowFixture>();
    }
    void cleanup()
    {
        // An unexpected dialog does not stop the test that caused it; it is reported here with its
        // text.
        QVERIFY2(f().answers.unanswered().isEmpty(),
                 qPrintable(f().answers.unanswered().join(QLatin1Char('\n'))));
        // A modified project makes a closing window ask about its changes, and no answer is queued
        // for that here. Tests that end before open() have no window to clear.
        if (f().window)
            f().project().modified = false;
        fixture.reset();
        set_autosave_interval_override(std::nullopt);
    }

    void a_killed_program_is_recovered_as_it_was_autosaved()
    {
        const QString project_file =
            QDir(f().settings.path()).filePath(QStringLiteral("scene.velloquin2d"));
        const QString snapshot_file =
            QDir(f().settings.path()).filePath(QStringLiteral("autosaved.png"));
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Starts this same executable in its child role. It inherits the environment, so it puts
        // its copies into the recovery folder that this test reads.
        child.start(QCoreApplication::applicationFilePath(),
                    {QString::fromLatin1(CHILD_SWITCH), project_file, snapshot_file});
        QVERIFY(child.waitForStarted());
        QByteArray said;
        // The output may arrive in pieces, so each poll adds to what was read before. The loop
        // also ends when the child exits early, which spares the rest of the minute. The limit
        // leaves room for the child's own wait of 30 seconds.
        QTRY_VERIFY_WITH_TIMEOUT((said += child.readAllStandardOutput()).contains("autosaved") ||
                                     child.state() == QProcess::NotRunning,
                                 60000);
        QVERIFY2(said.contains("autosaved"),
                 qPrintable(QStringLiteral("the child ended with %1").arg(child.exitCode())));
        child.kill(); // SIGKILL: nothing of the program's own ending runs
        QVERIFY(child.waitForFinished());
        // Confirms that the child died by the signal and had not already ended normally, which
        // could have tidied up its copy.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        // The PNG reader picks its own pixel format, so the image is brought to the one the
        // drawings are compared in.
        const QImage autosaved = QImage(snapshot_file).convertToFormat(argb32());
        // Makes sure that there is a drawing at all; otherwise two blank images would pass the
        // comparisons below.
        QVERIFY(test::painted_pixels(autosaved) > 100);
        QCOMPARE(qAlpha(autosaved.pixel(800, 900)), 0); // the stroke drawn after the copy

        f().open();
        f().answers.push([](QDialog &dialog) {
            auto &recovery = dynamic_cast<RecoveryDialog &>(dialog);
            // QCOMPARE and QVERIFY leave the enclosing function with a bare return, which a lambda
            // returning int does not allow. The inner lambda takes that return, and the dialog
            // still gets its answer after a failed check.
            [&] {
                QCOMPARE(recovery.list->count(), 1);
                QVERIFY2(recovery.list->item(0)->text().startsWith(
                             QStringLiteral("scene.velloquin2d, copy of ")),
                         qPrintable(recovery.list->item(0)->text()));
                QVERIFY(recovery.recover_button->isEnabled());
            }();
            return int(RecoveryDialog::Recover);
        });
        QSignalSpy shown(f().window->statusBar(), &QStatusBar::messageChanged);
        f().window->offer_recovery();
        QVERIFY(f().answers.all_used());
        QVERIFY(!shown.isEmpty());
        QCOMPARE(shown.back().front().toString(), QStringLiteral("Recovered scene.velloquin2d"));
        // The recovered project carries the path of the original, not that of the copy. It counts
        // as modified because the file on disk was saved before the stroke was drawn.
        QCOMPARE(f().project().path, project_file);
        QVERIFY(f().project().modified);
        VQ_COMPARE_IMAGES(drawing(f().project()), autosaved);

        // The next Save writes the project's own file without asking, and the copy goes.
        f().trigger(QStringLiteral("Save"));
        QVERIFY(copies_in(folder()).isEmpty());
        // Reads the file back from disk, so the comparison covers what Save wrote and not what the
        // window still holds.
        const std::unique_ptr<RasterProject> saved = RasterProject::load(project_file);
        VQ_COMPARE_IMAGES(drawing(*saved), autosaved);
    }

    void the_copy_goes_when_the_project_is_let_go_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("save") << "Save";
        QTest::newRow("close without saving") << "Exit";
        QTest::newRow("new project") << "New Project";
        QTest::newRow("open another project") << "Open Project";
    }
    void the_copy_goes_when_the_project_is_let_go()
    {
        QFETCH(QString, command);
        const QString other =
            QDir(f().settings.path()).filePath(QStringLiteral("other.velloquin2d"));
        // A plain project for the "open another project" row to open; the other rows leave it
        // alone.
        RasterProject().save(other);
        f().open();
        autosave_a_stroke();

        // The project was never saved, so Save asks for a file.
        if (command == QLatin1String("Save")) {
            f().answers.push(
                choose_file(QDir(f().settings.path()).filePath(QStringLiteral("mine"))));
        } else {
            // The other three commands first ask about the unsaved stroke. New Project and Open
            // Project then show a dialog of their own, so the answers are queued in that order.
            f().answers.press(QMessageBox::Discard);
            if (command == QLatin1String("New Project"))
                f().answers.push([](QDialog &) { return int(QDialog::Accepted); });
            if (command == QLatin1String("Open Project"))
                f().answers.push(choose_file(other));
        }
        if (command == QLatin1String("Exit"))
            f().window->close();
        else
            f().trigger(command);
        QVERIFY(f().answers.all_used());
        QTRY_VERIFY(copies_in(folder()).isEmpty());
        // No copy follows: a closed window's changes stay let go.
        QTest::qWait(int(5 * SHORT_INTERVAL.count()));
        QVERIFY(copies_in(folder()).isEmpty());
    }

    void a_copy_that_does_not_load_can_only_be_discarded_data()
    {
        QTest::addColumn<int>("choice");
        QTest::addColumn<bool>("kept");
        QTest::newRow("discard") << int(RecoveryDialog::Discard) << false;
        QTest::newRow("later") << int(QDialog::Rejected) << true;
        // The Recover button is disabled for this copy, yet the dialog can still be made to return
        // that result. The copy must then stay on disk and the open project must stay as it is.
        QTest::newRow("recover") << int(RecoveryDialog::Recover) << true;
    }
    void a_copy_that_does_not_load_can_only_be_discarded()
    {
        QFETCH(int, choice);
        QFETCH(bool, kept);
        // Left before the window opens, as by a program that ended earlier.
        leave_copy(QStringLiteral("autosave_damaged"), "no archive here",
                   QStringLiteral("/films/scene.velloquin2d"));
        f().open();
        const QString before = f().project().active_layer_id;
        f().answers.push([choice](QDialog &dialog) {
            auto &recovery = dynamic_cast<RecoveryDialog &>(dialog);
            [&] {
                QCOMPARE(recovery.list->count(), 1);
                const QString line = recovery.list->item(0)->text();
                QVERIFY2(
                    line.startsWith(QStringLiteral("scene.velloquin2d, copy of ")) &&
                        line.endsWith(QStringLiteral("(cannot be recovered: not a ZIP archive)")),
                    qPrintable(line));
                QVERIFY(!recovery.recover_button->isEnabled());
                QVERIFY(recovery.discard_button->isEnabled());
            }();
            return choice;
        });
        f().window->offer_recovery();
        QVERIFY(f().answers.all_used());
        QCOMPARE(copies_in(folder()).size(), kept ? 1 : 0);
        // The JSON file shares the fate of its copy: both go on discard and both stay otherwise.
        QCOMPARE(
            QFileInfo::exists(QDir(folder()).filePath(QStringLiteral("autosave_damaged.json"))),
            kept);
        QCOMPARE(f().project().active_layer_id, before);
        QVERIFY(!f().project().modified);
    }

    void the_live_copy_of_another_window_is_not_offered()
    {
        f().open();
        autosave_a_stroke();
        // The first window still holds its copy while this one looks for copies. No dialog may
        // appear, and the file must survive the search.
        MainWindow second;
        second.offer_recovery();
        QVERIFY(f().answers.shown().isEmpty());
        QCOMPARE(copies_in(folder()).size(), 1);
    }

    void a_folder_that_cannot_be_written_says_so_once()
    {
        // A file where the folder should be stops even a program run by root.
        QDir().mkpath(QFileInfo(folder()).absolutePath());
        QFile blocker(folder());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        f().open();
        QStringList messages;
        connect(f().window->statusBar(), &QStatusBar::messageChanged, this,
                [&messages](const QString &text) {
                    // The status bar also signals when a message is cleared, with an empty text,
                    // which is of no interest here.
                    if (!text.isEmpty())
                        messages.append(text);
                });
        QSignalSpy written(&f().window->recovery_copies(), &RecoveryCopies::write_finished);
        f().stroke({100, 100}, {700, 400});
        // Three failed writes are awaited so that the single message counted below proves that
        // repeats stay quiet. Every result must carry an error text.
        QTRY_VERIFY_WITH_TIMEOUT(written.size() >= 3, 10000);
        for (const QList<QVariant> &result : written)
            QVERIFY(!result.front().toString().isEmpty());
        const QStringList failures =
            messages.filter(QRegularExpression(QStringLiteral("^Could not autosave: .*recovery")));
        QCOMPARE(failures.size(), 1);

        // Editing goes on.
        f().stroke({100, 600}, {700, 600});
        // (400, 600) is the middle of the stroke just drawn.
        QVERIFY(f().alpha_at(1, {400, 600}) > 0);
    }

    void a_long_autosave_says_so()
    {
        // Noise imported onto the largest canvas: its encoder takes well over half a second.
        const QString scene = QDir(f().settings.path()).filePath(QStringLiteral("big.velloquin2d"));
        RasterProject(MAX_CANVAS_DIMENSION, MAX_CANVAS_DIMENSION).save(scene);
        const QString noise_file = QDir(f().settings.path()).filePath(QStringLiteral("noise.png"));
        QImage noise(1024, 1024, QImage::Format_ARGB32);
        // The fixed seed gives the same noise on each run.
        QRandomGenerator random(3);
        // An ARGB32 row is width() words of 32 bits, so each row is filled as a run of random
        // words. Random data hardly compresses, which keeps the encoder of the copy busy.
        for (int y = 0; y < noise.height(); ++y)
            random.fillRange(reinterpret_cast<quint32 *>(noise.scanLine(y)), noise.width());
        QVERIFY(noise.save(noise_file, "PNG", 100)); // stored, not compressed: quick to write
        f().open();
        f().answers.push(choose_file(scene));
        f().trigger(QStringLiteral("Open Project"));
        // Connected after the project was opened, so the list starts with the messages of the
        // import and the autosave.
        QStringList messages;
        connect(f().window->statusBar(), &QStatusBar::messageChanged, this,
                [&messages](const QString &text) { messages.append(text); });
        QSignalSpy written(&f().window->recovery_copies(), &RecoveryCopies::write_finished);
        f().answers.push(choose_file(noise_file));
        f().trigger(QStringLiteral("Image"));
        QVERIFY(f().answers.all_used());
        QVERIFY(f().project().modified);
        QVERIFY(written.wait(120000));
        QCOMPARE(written.front().front().toString(), QString());
        QCOMPARE(messages.count(QStringLiteral("Autosaving...")), 1);
    }

    void the_preference_sets_the_interval_and_zero_turns_it_off()
    {
        f().open();
        f().answers.push([](QDialog &dialog) {
            auto &preferences = dynamic_cast<PreferencesDialog &>(dialog);
            [&] { QCOMPARE(preferences.autosave_minutes->value(), Autosave::DEFAULT_MINUTES); }();
            preferences.autosave_minutes->setValue(0);
            return int(QDialog::Accepted);
        });
        f().trigger(QStringLiteral("Application Preferences"));
        QCOMPARE(QSettings(QStringLiteral("Velloquin"), QStringLiteral("Velloquin2D"))
                     .value(QStringLiteral("autosaveMinutes"))
                     .toInt(),
                 0);
        QSignalSpy written(&f().window->recovery_copies(), &RecoveryCopies::write_finished);
        // The drawing leaves the project modified, which would call for a copy if the timer still
        // ran.
        f().stroke({100, 100}, {700, 400});
        // Ten intervals pass without a copy.
        QVERIFY(!written.wait(int(10 * SHORT_INTERVAL.count())));
        QVERIFY(copies_in(folder()).isEmpty());
    }
};

int main(int argc, char **argv)
{
    // Written out instead of QTEST_MAIN because the executable has two roles. The names are set
    // before the roles part, so the test and its child agree on every folder derived from them.
    QApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Velloquin"));
    QCoreApplication::setApplicationName(QStringLiteral("Velloquin 2D"));
    // Four arguments: the program, the switch, the project file and the snapshot file.
    if (argc == 4 && std::strcmp(argv[1], CHILD_SWITCH) == 0)
        return run_child(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    TestAutosave test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_autosave.moc"
