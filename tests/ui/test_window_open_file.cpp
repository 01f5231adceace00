/*
 * Drives a main window through open_project_file and checks both outcomes: a file that loads
 * becomes the window's project, and a file that does not leaves the current project in place. The
 * two tests write their own file into the folder that TemporarySettings provides, then set up
 * DialogAnswers before creating the window. Success must show no dialog, while failure must show
 * exactly one.
 */
#include "core/layers/raster_project.h"
#include "support/dialog_answers.h"
#include "support/pixel_compare.h"
#include "support/temporary_settings.h"
#include "ui/main_window.h"

#include <QFile>
#include <QPainter>
#include <QtTest>

using namespace vq;

// Opening a named project file, as the program does for the file it is started with.
class TestWindowOpenFile : public QObject
{
    Q_OBJECT

private slots:
    void a_project_file_becomes_the_window_project()
    {
        test::TemporarySettings settings;
        const QString path = settings.path() + QStringLiteral("/scene.velloquin2d");
        RasterProject saved(320, 200, 12);
        saved.frame_end = 30;
        QImage &image = saved.edit_image(1, saved.active_layer_id);
        // The temporary painter is destroyed at the end of this statement, so painting has ended
        // before the image is marked and saved.
        QPainter(&image).fillRect(40, 30, 50, 20, QColor(200, 20, 40));
        saved.mark_dirty(1, saved.active_layer_id);
        saved.save(path);

        test::DialogAnswers answers;
        MainWindow window;
        window.open_project_file(path);

        QVERIFY2(answers.shown().isEmpty(), qPrintable(answers.shown().join('\n')));
        const RasterProject &opened = window.project();
        QCOMPARE(opened.path, path);
        QCOMPARE(opened.width, 320);
        QCOMPARE(opened.frame_end, 30);
        QVERIFY(!opened.modified);
        const QImage restored = window.project().frame_image(1);
        // The fill covers x 40 to 89 and y 30 to 49, so this point lies inside it and a blank
        // image fails here.
        QCOMPARE(restored.pixelColor(50, 35), QColor(200, 20, 40));
        VQ_COMPARE_IMAGES(restored, saved.frame_image(1));
    }

    void a_file_that_does_not_load_is_reported_and_the_project_kept()
    {
        test::TemporarySettings settings;
        const QString path = settings.path() + QStringLiteral("/broken.velloquin2d");
        QFile broken(path);
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("not a zip archive");
        broken.close();

        test::DialogAnswers answers;
        answers.press(QMessageBox::Ok);
        MainWindow window;
        // The address is kept to show later that the window still holds the same project object,
        // not an equal replacement.
        const RasterProject *before = &window.project();
        window.open_project_file(path);

        QCOMPARE(answers.shown().size(), 1);
        QVERIFY2(answers.shown().first().startsWith(
                     QStringLiteral("Velloquin 2D: Could not open project:\n")),
                 qPrintable(answers.shown().first()));
        QCOMPARE(&window.project(), before);
        QVERIFY(window.project().path.isEmpty());
        QCOMPARE(window.project().width, 1920);
    }
};

QTEST_MAIN(TestWindowOpenFile)
#include "test_window_open_file.moc"
