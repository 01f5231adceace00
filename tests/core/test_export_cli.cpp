/*
 * Runs the command line program as a separate process and judges it by exit status, error output
 * and the files it writes. initTestCase saves one small project that the tests share, both as a
 * file for the program and in memory for the comparison with the window's way of exporting. The
 * run helper starts the program in a prepared environment, where a test can put a script in
 * FFmpeg's place.
 */
#include "core/export/ffmpeg_process.h"
#include "core/export/range_render.h"
#include "core/export/video_export.h"
#include "support/export_fixtures.h"
#include "support/media_fixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace vq;
using namespace vq::test;

namespace {

struct Run
{
    // Stands for a program that did not end normally, so it cannot be mistaken for one of the
    // statuses the tests expect.
    int status = -1;
    QByteArray err;
};

} // namespace

class TestExportCli : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir folder_;
    QString project_file_;
    // The same project as in project_file_, kept so that a test can render the expected frames
    // without the program.
    std::unique_ptr<RasterProject> project_;

    QString file(const QString &name) const { return folder_.filePath(name); }

    // Starts the program that lies beside the test binary and waits for it. A program that cannot
    // start, crashes or takes longer than two minutes gives status -1. An empty ffmpeg argument
    // leaves the choice of FFmpeg to the inherited environment.
    Run run(const QStringList &arguments, const QString &ffmpeg = {}) const
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The export has to work without an X display, so the program must not find one by chance
        // on a developer's machine.
        environment.remove("DISPLAY");
        if (!ffmpeg.isEmpty())
            environment.insert("VELLOQUIN_FFMPEG", ffmpeg);
        process.setProcessEnvironment(environment);
        process.start(QCoreApplication::applicationDirPath() + "/velloquin2d-cli", arguments);
        if (!process.waitForFinished(120000))
            return {};
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                process.readAllStandardError()};
    }

    // A stand-in FFmpeg that says why it fails and exits with an error.
    QString failing_ffmpeg() const
    {
        const QString path = file(QStringLiteral("bin/ffmpeg"));
        QDir().mkpath(file(QStringLiteral("bin")));
        write_file(path, "#!/bin/sh\necho 'Unknown encoder: no such luck' >&2\nexit 1\n");
        // A newly written file cannot be executed, and without this permission the program would
        // fail to start the script and never see its message.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(folder_.isValid());
        QVERIFY2(!system_ffmpeg().isEmpty(), "these tests run the real ffmpeg");
        // Both sides are odd, so each MP4 made from this project also goes through the padding to
        // 102 by 78.
        project_ = numbered_project(101, 77, 12);
        project_->set_background(QColor(0x20, 0x40, 0x80));
        project_file_ = file(QStringLiteral("scene.velloquin2d"));
        project_->save(project_file_);
    }

    void an_mp4_from_the_command_line_has_the_frames_the_window_would_write_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::newRow("defaults") << QStringList();
        QTest::newRow("bitrate") << QStringList{"--bitrate", "3"};
        // The expected file is made with libx264, so this row passes only when the hardware
        // encoder has failed and the fallback has kept the Draft quality.
        QTest::newRow("hardware falls back")
            << QStringList{"--codec", "h264_nvenc", "--quality", "Draft"};
    }
    void an_mp4_from_the_command_line_has_the_frames_the_window_would_write()
    {
        QFETCH(QStringList, options);
        const QString output = file(QStringLiteral("cli_%1.mp4").arg(QTest::currentDataTag()));
        const Run result = run(QStringList{"export", project_file_, output} + options);
        QVERIFY2(result.status == 0, result.err);
        // Progress goes to the error output, and the last frame must be announced exactly once,
        // even when a second encoder had to start over.
        QCOMPARE(result.err.count("frame 12 (12/12)"), 1);

        // The window's way: a PNG sequence read by FFmpeg with the same encoder arguments.
        QTemporaryDir frames;
        QVERIFY(write_png_sequence(*project_,
                                   {frames.path(),
                                    {1, 12, 1.0, true},
                                    SequenceNumbering::ByIndex,
                                    PngCompression::Light},
                                   [](int) { return true; })
                    .outcome == SequenceResult::Outcome::Written);
        // Repeats by hand what the row's options mean. The codec is left out because the
        // comparison is with libx264 in each row.
        ExportSettings settings;
        if (options.contains("--bitrate"))
            settings.bitrate = 3;
        if (options.contains("Draft"))
            settings.quality = QStringLiteral("Draft");
        const QString window_output = file(QStringLiteral("window.mp4"));
        const Mp4Job job{system_ffmpeg(),
                         png_sequence_input(frames.path(), 24),
                         {},
                         settings,
                         QSize(101, 77),
                         project_->background_color,
                         window_output};
        // Each row writes window.mp4 again, which works without a question because the command
        // contains -y.
        QVERIFY(run_ffmpeg_command(mp4_command(job, QStringLiteral("libx264"))).success);

        const auto video = stream_of(probe_streams(output), "video");
        QCOMPARE(video.value("width", 0), 102);
        QCOMPARE(video.value("height", 0), 78);
        // Checksums of the decoded frames are compared and not the bytes of the files. The count
        // of 12 makes sure that two empty lists cannot pass.
        const QStringList expected = frame_checksums(window_output);
        QCOMPARE(expected.size(), 12);
        QCOMPARE(frame_checksums(output), expected);
    }

    void a_gif_from_the_command_line_loops_with_every_frame()
    {
        // The capital letters are deliberate: the format is chosen by the ending, whatever its
        // case.
        const QString output = file(QStringLiteral("cli.GIF"));
        const Run result = run({"export", project_file_, output});
        QVERIFY2(result.status == 0, result.err);
        const auto video = stream_of(probe_streams(output), "video");
        QCOMPARE(video.value("codec_name", ""), std::string("gif"));
        QCOMPARE(frame_count(video), 12);
    }

    void a_failing_ffmpeg_ends_with_status_1_and_its_detail()
    {
        const QString output = file(QStringLiteral("failed.mp4"));
        // The script takes FFmpeg's place through the environment, so the failure is the same on
        // any machine with a shell.
        const Run result = run({"export", project_file_, output}, failing_ffmpeg());
        QCOMPARE(result.status, 1);
        QVERIFY2(result.err.contains("MP4 export failed.\n\n"), result.err);
        QVERIFY2(result.err.contains("Unknown encoder: no such luck"), result.err);
        // A failed export must not leave a file that looks like a finished video.
        QVERIFY(!QFile::exists(output));
    }

    // Status 64 stands for a wrong command line and 2 for a project that cannot be opened. Apart
    // from the last row the project exists, so the fault lies in the arguments alone.
    void bad_arguments_and_projects_end_with_their_status_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reason");
        const QString project = file(QStringLiteral("scene.velloquin2d"));
        QTest::newRow("other format") << QStringList{"export", project, file("x.avi")} << 64
                                      << QByteArray("ends in .mp4 or .gif");
        QTest::newRow("unknown codec")
            << QStringList{"export", project, file("x.mp4"), "--codec", "vp9"} << 64
            << QByteArray("--codec takes");
        QTest::newRow("unknown quality")
            << QStringList{"export", project, file("x.mp4"), "--quality", "Best"} << 64
            << QByteArray("--quality takes");
        // One above 200, the highest value that the message has to allow for.
        QTest::newRow("bitrate too high")
            << QStringList{"export", project, file("x.mp4"), "--bitrate", "201"} << 64
            << QByteArray("--bitrate takes");
        // The codec itself is a valid one, so the refusal must come from the GIF output.
        QTest::newRow("codec for a gif")
            << QStringList{"export", project, file("x.gif"), "--codec", "libx264"} << 64
            << QByteArray("MP4 only");
        QTest::newRow("missing value") << QStringList{"export", project, file("x.mp4"), "--codec"}
                                       << 64 << QByteArray("needs a value");
        QTest::newRow("missing output")
            << QStringList{"export", project} << 64 << QByteArray("a PROJECT and an OUTPUT");
        // The arguments are well formed here, so the program gets as far as opening the project,
        // and its message has to name the file.
        QTest::newRow("no project")
            << QStringList{"export", file("missing.velloquin2d"), file("x.mp4")} << 2
            << QByteArray("missing.velloquin2d");
    }
    void bad_arguments_and_projects_end_with_their_status()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QByteArray, reason);
        const Run result = run(arguments);
        QCOMPARE(result.status, status);
        QVERIFY2(result.err.contains(reason), result.err);
    }

    void without_ffmpeg_the_export_says_it_needs_it()
    {
        // Stays in force until the test returns, so the program runs inside it. No script is
        // passed to run either, which would give the program an FFmpeg again.
        NoFfmpegScope scope;
        const Run result = run({"export", project_file_, file(QStringLiteral("none.mp4"))});
        QCOMPARE(result.status, 1);
        QVERIFY2(result.err.contains("MP4 export requires FFmpeg."), result.err);
    }
};

QTEST_GUILESS_MAIN(TestExportCli)
#include "test_export_cli.moc"
