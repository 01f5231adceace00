#include "core/layers/raster_project.h"
#include "support/pixel_compare.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <nlohmann/json.hpp>

using namespace vq;

namespace {

struct Run
{
    int status = -1;
    QByteArray out;
    QByteArray err;
};

QByteArray file_bytes(const QString &file)
{
    QFile opened(file);
    return opened.open(QIODevice::ReadOnly) ? opened.readAll() : QByteArray();
}

} // namespace

class TestCli : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir folder_;
    QString project_file_;
    QString bottom_id_;
    QString top_id_;

    QString file(const QString &name) const { return folder_.filePath(name); }

    // The program as a render machine runs it: no display, and a platform asked for that would
    // need one.
    Run run(const QStringList &arguments) const
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        environment.insert("QT_QPA_PLATFORM", "xcb");
        process.setProcessEnvironment(environment);
        process.start(QCoreApplication::applicationDirPath() + "/velloquin2d-cli", arguments);
        if (!process.waitForFinished(120000))
            return {};
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                process.readAllStandardOutput(), process.readAllStandardError()};
    }

private slots:
    // A 64 x 64 scene of frames 1 to 3: red on the bottom layer from frame 1, a blue top layer
    // whose only drawing starts at frame 3.
    void initTestCase()
    {
        QVERIFY(folder_.isValid());
        RasterProject project(64, 64, 12);
        project.frame_end = 3;
        project.background_color = QStringLiteral("#00FF00");
        bottom_id_ = project.layers.front().id;
        project.edit_image(1, bottom_id_).fill(Qt::red);
        project.mark_dirty(1, bottom_id_);
        project.add_layer();
        top_id_ = project.layers.back().id;
        project.layers.back().name = QString::fromUtf8("Oben ü");
        project.keys[top_id_] = {2, 3};
        project.edit_image(3, top_id_).fill(Qt::blue);
        project.mark_dirty(3, top_id_);
        project.audio_path = QStringLiteral("voice.wav");
        project.audio_duration_ms = 2500;
        project_file_ = file("scene.velloquin2d");
        project.save(project_file_);
    }

    void info_prints_the_project_as_one_json_object()
    {
        const Run result = run({"info", project_file_});
        QCOMPARE(result.status, 0);
        const auto info = nlohmann::ordered_json::parse(result.out.toStdString());
        std::vector<std::string> names;
        for (const auto &member : info.items())
            names.push_back(member.key());
        QCOMPARE(names, (std::vector<std::string>{"width", "height", "fps", "frameStart",
                                                  "frameEnd", "currentFrame", "activeLayerId",
                                                  "backgroundColor", "transparentBackground",
                                                  "audioPath", "audioDurationMs", "layers"}));
        QCOMPARE(info["width"].get<int>(), 64);
        QCOMPARE(info["fps"].get<int>(), 12);
        QCOMPARE(info["frameEnd"].get<int>(), 3);
        QCOMPARE(QString::fromStdString(info["activeLayerId"].get<std::string>()), top_id_);
        QCOMPARE(info["backgroundColor"].get<std::string>(), std::string("#00FF00"));
        QCOMPARE(info["audioPath"].get<std::string>(), std::string("voice.wav"));
        QCOMPARE(info["audioDurationMs"].get<int>(), 2500);
        const auto &layers = info["layers"];
        QCOMPARE(layers.size(), std::size_t(2));
        QCOMPARE(QString::fromStdString(layers[0]["id"].get<std::string>()), bottom_id_);
        QCOMPARE(layers[0]["keys"].dump(), std::string("[1]"));
        QCOMPARE(QString::fromStdString(layers[1]["name"].get<std::string>()),
                 QString::fromUtf8("Oben ü"));
        QCOMPARE(layers[1]["keys"].dump(), std::string("[2,3]"));
        QCOMPARE(layers[1]["blendMode"].get<std::string>(), std::string("Normal"));
        QVERIFY(!result.out.contains("\xc3")); // non-ASCII is escaped
    }

    void render_writes_each_frame_of_the_range()
    {
        const QString out = file("frames");
        const Run result = run({"render", project_file_, out, "--frames", "2-3", "--scale", "0.5"});
        QCOMPARE(result.status, 0);
        QCOMPARE(QDir(out).entryList(QDir::Files),
                 (QStringList{"frame_000002.png", "frame_000003.png"}));
        QCOMPARE(result.err.count("frame 2 (1/2)"), 1);
        QCOMPARE(result.err.count("frame 3 (2/2)"), 1);
        const QImage second(QDir(out).filePath("frame_000002.png"));
        QCOMPARE(second.size(), QSize(32, 32));
        // Transparent unless asked: frame 2 shows the red held from 1 under the top layer's
        // blank key; frame 3 the blue drawing over it.
        QCOMPARE(second.pixelColor(16, 16), QColor(Qt::red));
        QCOMPARE(QImage(QDir(out).filePath("frame_000003.png")).pixelColor(3, 3), QColor(Qt::blue));
    }

    void render_leaves_the_background_out_unless_asked()
    {
        RasterProject project(64, 64, 12);
        project.frame_end = 2;
        project.background_color = QStringLiteral("#336699");
        project.save(file("empty.velloquin2d"));

        QCOMPARE(run({"render", file("empty.velloquin2d"), file("clear")}).status, 0);
        QCOMPARE(QDir(file("clear")).entryList(QDir::Files).size(), 2);
        QCOMPARE(QImage(file("clear/frame_000001.png")).pixelColor(0, 0).alpha(), 0);

        QCOMPARE(run({"render", file("empty.velloquin2d"), file("opaque"), "--background"}).status,
                 0);
        QCOMPARE(QImage(file("opaque/frame_000002.png")).pixelColor(63, 63), QColor("#336699"));
    }

    void convert_writes_a_loadable_copy_and_keeps_the_input()
    {
        const QByteArray input = file_bytes(project_file_);
        const QString output = file("copies/upgraded.velloquin2d");
        const Run result = run({"convert", project_file_, output});
        QCOMPARE(result.status, 0);
        QCOMPARE(file_bytes(project_file_), input);
        const auto loaded = RasterProject::load(output);
        QCOMPARE(loaded->layers.back().id, top_id_);
        QCOMPARE(loaded->keys[top_id_], (std::set<int>{2, 3}));
        VQ_COMPARE_IMAGES(loaded->decode(3, top_id_), test::filled_image(64, 64, Qt::blue));
    }

    void convert_never_writes_over_its_input_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("output");
        QTest::newRow("same name") << "old.velloquin2dlite"
                                   << "old.velloquin2dlite";
        QTest::newRow("same file by another path") << "old.velloquin2dlite"
                                                   << "./sub/../old.velloquin2dlite";
        QTest::newRow("input is the temporary file") << "new.velloquin2d.tmp"
                                                     << "new.velloquin2d";
    }
    void convert_never_writes_over_its_input()
    {
        QFETCH(QString, input);
        QFETCH(QString, output);
        QDir().mkpath(file("sub"));
        QFile::remove(file(input));
        QVERIFY(QFile::copy(project_file_, file(input)));
        const QByteArray before = file_bytes(file(input));
        const Run result = run({"convert", file(input), file(output)});
        QCOMPARE(result.status, 64);
        QVERIFY(result.err.contains("usage: velloquin2d-cli"));
        QCOMPARE(file_bytes(file(input)), before);
    }

    void a_file_that_does_not_load_gives_status_2_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("info") << QStringList{"info", "BROKEN"};
        QTest::newRow("render") << QStringList{"render", "BROKEN", "OUT"};
        QTest::newRow("convert") << QStringList{"convert", "BROKEN", "OUT/x.velloquin2d"};
    }
    void a_file_that_does_not_load_gives_status_2()
    {
        QFETCH(QStringList, arguments);
        const QString broken = file("broken.velloquin2d");
        QFile text(broken);
        QVERIFY(text.open(QIODevice::WriteOnly | QIODevice::Truncate));
        text.write("no archive");
        text.close();
        QDir(file("out")).removeRecursively();
        arguments.replaceInStrings("BROKEN", broken);
        arguments.replaceInStrings("OUT", file("out"));

        const Run result = run(arguments);
        QCOMPARE(result.status, 2);
        QVERIFY2(result.err.contains(broken.toUtf8() + ": not a ZIP archive"), result.err);
        QCOMPARE(file_bytes(broken), QByteArray("no archive"));
        QVERIFY(QDir(file("out")).isEmpty());
    }

    void a_bad_argument_gives_status_64_and_the_usage_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("nothing") << QStringList{};
        QTest::newRow("unknown command") << QStringList{"show", "PROJECT"};
        QTest::newRow("info without project") << QStringList{"info"};
        QTest::newRow("info with two") << QStringList{"info", "PROJECT", "PROJECT"};
        QTest::newRow("render without folder") << QStringList{"render", "PROJECT"};
        QTest::newRow("frames backwards")
            << QStringList{"render", "PROJECT", "OUT", "--frames", "3-2"};
        QTest::newRow("frames not numbers")
            << QStringList{"render", "PROJECT", "OUT", "--frames", "a-b"};
        QTest::newRow("frames negative")
            << QStringList{"render", "PROJECT", "OUT", "--frames", "-1-2"};
        QTest::newRow("frames outside the project")
            << QStringList{"render", "PROJECT", "OUT", "--frames", "2-9"};
        QTest::newRow("frames without value")
            << QStringList{"render", "PROJECT", "OUT", "--frames"};
        QTest::newRow("scale zero") << QStringList{"render", "PROJECT", "OUT", "--scale", "0"};
        QTest::newRow("scale text") << QStringList{"render", "PROJECT", "OUT", "--scale", "big"};
        QTest::newRow("scale huge") << QStringList{"render", "PROJECT", "OUT", "--scale", "1e6"};
        QTest::newRow("unknown option") << QStringList{"render", "PROJECT", "OUT", "--fast"};
        QTest::newRow("convert without output") << QStringList{"convert", "PROJECT"};
    }
    void a_bad_argument_gives_status_64_and_the_usage()
    {
        QFETCH(QStringList, arguments);
        QDir(file("out")).removeRecursively();
        arguments.replaceInStrings("PROJECT", project_file_);
        arguments.replaceInStrings("OUT", file("out"));
        const Run result = run(arguments);
        QCOMPARE(result.status, 64);
        QVERIFY2(result.err.contains("\nusage: velloquin2d-cli info PROJECT | render PROJECT"),
                 result.err);
        QVERIFY(!QFile::exists(file("out")));
    }

    void render_does_not_write_over_the_project()
    {
        QDir().mkpath(file("trap"));
        const QString disguised = file("trap/frame_000002.png");
        QVERIFY(QFile::copy(project_file_, disguised));
        const Run result = run({"render", disguised, file("trap")});
        QCOMPARE(result.status, 64);
        QCOMPARE(file_bytes(disguised), file_bytes(project_file_));
        QCOMPARE(QDir(file("trap")).entryList(QDir::Files), QStringList{"frame_000002.png"});
    }
};

QTEST_GUILESS_MAIN(TestCli)
#include "test_cli.moc"
