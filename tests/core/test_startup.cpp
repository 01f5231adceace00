/*
 * Checks the decisions made at startup: how many samples and whether software OpenGL is used,
 * which media backend is set, and that the program can test itself without a display; the preset
 * table and the asset folder are checked too. The two parsers get their text as an argument, so
 * their rows leave the environment alone, while the backend test changes the variables of this
 * process. Qt Test runs a slot once for each row that the slot of the same name ending in _data
 * adds.
 */
#include "core/constants.h"
#include "core/startup.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QtTest>

using namespace vq;

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void samples_come_from_the_environment_data()
    {
        // Text that is not a whole number gives the default of 4, while a whole number is clamped
        // to 0..8: 16 becomes 8 and -3 becomes 0. The huge row does not fit into 64 bits and must
        // still count as above the range, not as unreadable.
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<int>("samples");
        QTest::newRow("unset") << QVariant() << 4;
        QTest::newRow("above range") << QVariant("16") << 8;
        QTest::newRow("negative") << QVariant("-3") << 0;
        QTest::newRow("blanks around") << QVariant("  2 ") << 2;
        QTest::newRow("empty") << QVariant("") << 4;
        QTest::newRow("not a number") << QVariant("four") << 4;
        QTest::newRow("fraction") << QVariant("2.5") << 4;
        QTest::newRow("huge") << QVariant("99999999999999999999") << 8;
    }
    void samples_come_from_the_environment()
    {
        QFETCH(QVariant, value);
        QFETCH(int, samples);
        // An invalid QVariant stands for an unset variable and becomes an empty optional, which
        // keeps it apart from the row with empty text.
        const auto text = value.isValid() ? std::optional(value.toString().toStdString())
                                          : std::optional<std::string>();
        QCOMPARE(opengl_samples(text), samples);
    }

    void software_opengl_is_asked_for_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("on");
        QTest::newRow("unset") << QVariant() << false;
        QTest::newRow("Yes with blanks") << QVariant(" Yes ") << true;
        QTest::newRow("TRUE") << QVariant("TRUE") << true;
        QTest::newRow("1") << QVariant("1") << true;
        QTest::newRow("on") << QVariant("on") << false;
        QTest::newRow("2") << QVariant("2") << false;
    }
    void software_opengl_is_asked_for()
    {
        QFETCH(QVariant, value);
        QFETCH(bool, on);
        const auto text = value.isValid() ? std::optional(value.toString().toStdString())
                                          : std::optional<std::string>();
        QCOMPARE(software_opengl_requested(text), on);
    }

    void a_chosen_media_backend_survives()
    {
        qputenv("QT_MEDIA_BACKEND", "gstreamer");
        prepare_media_backend();
        QCOMPARE(qgetenv("QT_MEDIA_BACKEND"), QByteArray("gstreamer"));
        // The variable has to go before the second call, since a value already present is kept.
        qunsetenv("QT_MEDIA_BACKEND");
        prepare_media_backend();
        QCOMPARE(qgetenv("QT_MEDIA_BACKEND"), QByteArray("ffmpeg"));
    }

    void self_test_exits_at_once_without_a_display()
    {
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // The xcb platform cannot start without a display, so a normal exit with code 0 shows that
        // the self test ends before a GUI application is built. The style option in front shows
        // that the flag is found behind other arguments.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        program.setProcessEnvironment(environment);
        program.start(QCoreApplication::applicationDirPath() + QStringLiteral("/velloquin2d"),
                      {QStringLiteral("-style"), QStringLiteral("Fusion"),
                       QStringLiteral("--runtime-self-test")});
        QVERIFY(program.waitForFinished(10000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        // Reads standard output only; messages on standard error do not fail the test.
        QVERIFY(program.readAll().isEmpty());
    }

    void presets_keep_their_order()
    {
        // Entries are addressed by index, so inserting or moving a preset shifts the ones checked
        // here; Custom has to stay last, at index 11.
        QCOMPARE(PROJECT_PRESETS.size(), std::size_t(12));
        QCOMPARE(qs(PROJECT_PRESETS[7].label),
                 QStringLiteral("Instagram Story / Reels 1080 x 1920"));
        QCOMPARE(qs(PROJECT_PRESETS[9].label),
                 QStringLiteral("Mobile Portrait Full HD 1080 x 1920"));
        QCOMPARE(PROJECT_PRESETS[9].height, 1920);
        QCOMPARE(qs(PROJECT_PRESETS[10].label), QStringLiteral("Mobile Landscape 1920 x 1080"));
        QCOMPARE(qs(PROJECT_PRESETS.back().label), QStringLiteral("Custom"));
        QCOMPARE(PROJECT_PRESETS.back().width, 1920);
    }

    void the_root_holds_the_assets()
    {
        QVERIFY(QFileInfo(application_root() + QStringLiteral("/assets/icons/velloquin_logo.png"))
                    .isFile());
        QVERIFY(
            QFileInfo(application_root() + QStringLiteral("/assets/brushes/dry_brush_alpha_64.png"))
                .isFile());
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "test_startup.moc"
