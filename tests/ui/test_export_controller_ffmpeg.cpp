/*
 * Checks how ExportController finds ffmpeg, lists its encoders and runs it, below the level of the
 * export commands. The controllers have neither a window nor a project, so the tests keep to
 * methods that work without them and look at internals such as `_run_ffmpeg` and `_encoder_cache`
 * directly. The real program, a replaceable fake one and files that cannot be started take turns
 * as the ffmpeg path.
 */
#include "core/export/export_controller.h"
#include "core/export/ffmpeg_search.h"
#include "support/dialog_answers.h"
#include "support/media_fixtures.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QtTest>

using namespace vq;
using namespace vq::test;

class TestExportControllerFfmpeg : public QObject
{
    Q_OBJECT

private slots:
    void without_ffmpeg_only_the_cpu_encoders_are_offered()
    {
        NoFfmpegScope scope;
        QCOMPARE(find_ffmpeg(QStringLiteral("/no/such/ffmpeg")), QString());
        ExportController exporter(nullptr, nullptr);
        QCOMPARE(exporter._ffmpeg(false), QString());
        QCOMPARE(exporter.available_encoders(), names({"libx264", "libx265"}));
        // The CPU-only answer is not cached, so a program found later is still asked for its
        // encoders.
        QVERIFY(!exporter._encoder_cache);
    }

    void the_real_program_offers_its_listed_encoders()
    {
        ExportController exporter(nullptr, nullptr);
        exporter.set_ffmpeg_path(system_ffmpeg());
        const std::set<QString> encoders = exporter.available_encoders();
        // Debian's build lists the NVENC and Quick Sync encoders whatever the hardware; AMF is
        // Windows only.
        QVERIFY(encoders.count(QStringLiteral("h264_nvenc")));
        QVERIFY(encoders.count(QStringLiteral("hevc_qsv")));
        QVERIFY(!encoders.count(QStringLiteral("h264_amf")));
        QVERIFY(encoders.count(QStringLiteral("libx265")));
    }

    void the_encoder_list_is_cached_until_the_path_changes()
    {
        QTemporaryDir folder;
        ExportController exporter(nullptr, nullptr);
        exporter.set_ffmpeg_path(fake_ffmpeg(folder.path(), QStringLiteral(" V hevc_qsv")));
        QVERIFY(exporter.available_encoders().count(QStringLiteral("hevc_qsv")));

        // Writes a new fake program to the same path with another encoder list. The next call
        // still reports hevc_qsv, which proves that the answer came from the cache and not from
        // the program.
        fake_ffmpeg(folder.path(), QStringLiteral(" V h264_amf"));
        QVERIFY(exporter.available_encoders().count(QStringLiteral("hevc_qsv")));
        // Setting the path drops the cache even when the path is the same, so the new list is read
        // and hevc_qsv disappears.
        exporter.set_ffmpeg_path(exporter.ffmpeg_path);
        QCOMPARE(exporter.available_encoders(), names({"libx264", "libx265", "h264_amf"}));
    }

    void a_probe_that_cannot_start_offers_the_cpu_encoders_and_tries_again()
    {
        QTemporaryDir folder;
        const QString program = QDir(folder.path()).filePath(QStringLiteral("ffmpeg"));
        // The file exists but cannot be run, so the path looks valid and the failure comes at the
        // start of the process.
        QVERIFY(write_file(program, "not a program"));
        ExportController exporter(nullptr, nullptr);
        exporter.set_ffmpeg_path(program);
        QCOMPARE(exporter.available_encoders(), names({"libx264", "libx265"}));
        QVERIFY(!exporter._encoder_cache);
    }

    void a_failed_run_keeps_the_last_5000_characters_of_error_output()
    {
        ExportController exporter(nullptr, nullptr);
        // The path has 13 + 6000 = 6013 characters and ffmpeg repeats it in its error, so the
        // output exceeds the 5000 that are kept. The cut falls at the front: the detail begins
        // inside the run of a's, and the reason after the path survives.
        const QString long_path = QStringLiteral("/nonexistent/") + QString(6000, u'a');
        test::DialogAnswers answers;
        answers.press(QMessageBox::Ok);
        const FfmpegResult result =
            exporter._run_ffmpeg({system_ffmpeg(), "-v", "error", "-i", long_path, "out.mp4"},
                                 QStringLiteral("GIF export"));
        QVERIFY(!result.success);
        QCOMPARE(result.detail.size(), 5000);
        QVERIFY2(result.detail.startsWith(u'a'), qPrintable(result.detail.left(40)));
        QVERIFY2(result.detail.contains(QStringLiteral("File name too long")),
                 qPrintable(result.detail.right(80)));
        QCOMPARE(
            answers.shown(),
            QStringList{QStringLiteral("Velloquin 2D: GIF export failed.\n\n") + result.detail});
        // A null override cursor means that the one set for the run was taken back, also after a
        // failure.
        QCOMPARE(QApplication::overrideCursor(), nullptr);
    }

    void a_file_named_like_an_option_is_written_as_a_file()
    {
        QTemporaryDir folder;
        const QString working = QDir::currentPath();
        // The name must stay relative to begin with a dash, so the test has to work inside the
        // folder.
        QDir::setCurrent(folder.path());
        ExportController exporter(nullptr, nullptr);
        const FfmpegResult result = exporter._run_ffmpeg(
            {system_ffmpeg(), "-y", "-v", "error", "-f", "lavfi", "-i", "sine=duration=0.1",
             ffmpeg_file_argument(QStringLiteral("-x.wav"))},
            QStringLiteral("Test"), false);
        // Restored before the checks, since a failing one leaves the test at once and the folder
        // is deleted with it.
        QDir::setCurrent(working);
        QVERIFY2(result.success, qPrintable(result.detail));
        QCOMPARE(result.detail, QString());
        QVERIFY(QFileInfo(QDir(folder.path()).filePath(QStringLiteral("-x.wav"))).size() > 44);
    }

    void a_program_that_cannot_start_ends_with_a_clear_message()
    {
        ExportController exporter(nullptr, nullptr);
        // The last argument, false, keeps the message box away; no answer is queued for one, and
        // the failure is read from the result.
        const FfmpegResult result = exporter._run_ffmpeg(
            {QStringLiteral("/no/such/ffmpeg"), "-version"}, QStringLiteral("Movie import"), false);
        QVERIFY(!result.success);
        QCOMPARE(result.detail, QStringLiteral("FFmpeg could not be started: /no/such/ffmpeg"));
    }
};

QTEST_MAIN(TestExportControllerFfmpeg)
#include "test_export_controller_ffmpeg.moc"
