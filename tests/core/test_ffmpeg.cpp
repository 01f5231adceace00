/*
 * Checks how find_ffmpeg chooses a program and how the encoder listing is read. The search tests
 * build temporary folders with a link or a fake program and steer the lookup through the explicit
 * argument and the VELLOQUIN_HOME and VELLOQUIN_FFMPEG variables. Environment and working
 * directory belong to the whole process, so what one test leaves behind can affect the next. The
 * listing tests work on plain strings.
 */
#include "core/export/ffmpeg_process.h"
#include "core/export/ffmpeg_search.h"
#include "support/media_fixtures.h"

#include <QFile>
#include <QtTest>

using namespace vq;
using namespace vq::test;

class TestFfmpeg : public QObject
{
    Q_OBJECT

private slots:
    void a_bundled_program_is_found_under_the_home_folder_data()
    {
        QTest::addColumn<QString>("environment_program");
        QTest::newRow("environment names a folder") << QStringLiteral("tools");
        QTest::newRow("environment names a missing file") << QStringLiteral("tools/nothing.exe");
        QTest::newRow("environment unset") << QString();
    }
    void a_bundled_program_is_found_under_the_home_folder()
    {
        QFETCH(QString, environment_program);
        NoFfmpegScope scope;
        QTemporaryDir home;
        QVERIFY(QDir(home.path()).mkpath(QStringLiteral("tools/ffmpeg/bin")));
        const QString program = home.filePath(QStringLiteral("tools/ffmpeg/bin/ffmpeg.exe"));
        QVERIFY(QFile::link(QStringLiteral("/usr/bin/ffmpeg"), program));
        qputenv("VELLOQUIN_HOME", home.path().toLocal8Bit());
        // A null string stands for an unset variable. The other rows point it at a folder and at a
        // missing file, and the search must pass over both.
        if (!environment_program.isNull())
            qputenv("VELLOQUIN_FFMPEG", home.filePath(environment_program).toLocal8Bit());

        QCOMPARE(find_ffmpeg(QStringLiteral("/no/such/ffmpeg")), program);
        QCOMPARE(find_ffmpeg({}), program);
        const std::optional<QString> listing = encoder_listing(program);
        QVERIFY(listing);
        // The link leads to /usr/bin/ffmpeg, so that build has to list h264_nvenc.
        QVERIFY(encoders_in_listing(*listing).count(QStringLiteral("h264_nvenc")));
    }

    void the_search_prefers_explicit_then_environment_then_system()
    {
        QTemporaryDir folder;
        const QString chosen = fake_ffmpeg(folder.path(), {});
        QCOMPARE(find_ffmpeg(chosen), chosen);
        // The same program now comes from the variable alone; once that is unset, the system
        // program is the answer.
        qputenv("VELLOQUIN_FFMPEG", chosen.toLocal8Bit());
        QCOMPARE(find_ffmpeg(), chosen);
        qunsetenv("VELLOQUIN_FFMPEG");
        QCOMPARE(find_ffmpeg(), system_ffmpeg());
    }

    void a_relative_explicit_program_is_returned_absolute()
    {
        QTemporaryDir folder;
        fake_ffmpeg(folder.path(), {});
        const QString working = QDir::currentPath();
        QDir::setCurrent(folder.path());
        const QString found = find_ffmpeg(QStringLiteral("ffmpeg"));
        // Restored before the comparison, because a failing QCOMPARE returns at once and would
        // leave the process in a folder that is then deleted.
        QDir::setCurrent(working);
        QCOMPARE(found, QDir(folder.path()).filePath(QStringLiteral("ffmpeg")));
    }

    void encoders_are_matched_as_whole_words_data()
    {
        QTest::addColumn<QString>("listing");
        QTest::addColumn<QStringList>("expected");
        // Both are expected even for an empty listing.
        const QStringList cpu{"libx264", "libx265"};
        QTest::newRow("empty") << QString() << cpu;
        QTest::newRow("listed") << QStringLiteral(" V....D h264_nvenc  NVIDIA NVENC H.264 encoder")
                                << cpu + QStringList{"h264_nvenc"};
        // Underscores, digits and letters, é included, continue a word, so this row and the next
        // three add nothing.
        QTest::newRow("followed by underscore") << QStringLiteral(" V h264_nvenc_legacy x") << cpu;
        QTest::newRow("followed by digit") << QStringLiteral("hevc_qsv2") << cpu;
        QTest::newRow("preceded by letter") << QStringLiteral("xh264_amf") << cpu;
        QTest::newRow("followed by accented letter") << QStringLiteral("hevc_amfé") << cpu;
        QTest::newRow("punctuation around")
            << QStringLiteral("(hevc_amf),h264_qsv.") << cpu + QStringList{"hevc_amf", "h264_qsv"};
    }
    void encoders_are_matched_as_whole_words()
    {
        QFETCH(QString, listing);
        QFETCH(QStringList, expected);
        QCOMPARE(encoders_in_listing(listing), names(expected));
    }

    void utf8_errors_drop_undecodable_bytes()
    {
        // 0xff and 0xfe cannot occur in UTF-8 and are dropped; 0xc3 0xa9 is é. The literal is
        // split because a hex escape takes in every hex digit that follows, and c is one.
        QCOMPARE(utf8_dropping_invalid(QByteArray("ab\xff\xfe"
                                                  "c\xc3\xa9")),
                 QStringLiteral("abcé"));
    }
};

QTEST_GUILESS_MAIN(TestFfmpeg)
#include "test_ffmpeg.moc"
