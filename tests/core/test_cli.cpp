/*
 * Runs the command-line program as a separate process and checks its exit status, its output and
 * the files it leaves. The first slot saves a small scene that most tests read, so they must leave
 * that file unchanged; further projects are made in the same temporary folder. The expected
 * statuses are 0 for success, 1 for a frame that cannot be rendered, 2 for a project that cannot
 * be loaded and 64 for bad arguments. Hand-built archives and a cap on address space bring out the
 * memory limits.
 */
#include "core/constants.h"
#include "core/layers/raster_project.h"
#include "support/pixel_compare.h"
#include "support/raw_zip.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <nlohmann/json.hpp>

#include <sys/resource.h>
#include <sys/stat.h>

// The runs under an address-space cap cannot work with AddressSanitizer, whose own reservations
// are far larger than any cap; the ordinary build runs them.
#ifdef __SANITIZE_ADDRESS__
#define SKIP_UNDER_ADDRESS_SANITIZER()                                                             \
    QSKIP("AddressSanitizer's own reservations do not fit under an address-space cap")
#else
// An empty loop body keeps the macro a single statement that takes a semicolon, like QSKIP in the
// other branch.
#define SKIP_UNDER_ADDRESS_SANITIZER()                                                             \
    do {                                                                                           \
    } while (false)
#endif

using namespace vq;

namespace {

constexpr qint64 MEBIBYTE = 1024 * 1024;

// The default status of -1 stands for a run without an exit code: one that crashed, did not start
// or ran out of time. It cannot equal a status that a test expects.
struct Run
{
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// A file that cannot be opened reads as empty.
QByteArray file_bytes(const QString &file)
{
    QFile opened(file);
    return opened.open(QIODevice::ReadOnly) ? opened.readAll() : QByteArray();
}

// A transparent RGBA PNG whose row `at` starts with the given pixels, made with fast Deflate:
// Qt's writer takes seconds for a large image.
QByteArray rgba_png(int width, int height, int at, const QByteArray &pixels)
{
    // A PNG chunk is length, type, data and checksum. The length counts the data alone, while the
    // checksum covers type and data; both numbers are big-endian.
    const auto chunk = [](const QByteArray &type, const QByteArray &data) {
        QByteArray bytes(4, '\0');
        qToBigEndian<quint32>(quint32(data.size()), bytes.data());
        QByteArray crc(4, '\0');
        qToBigEndian<quint32>(test::crc32(type + data), crc.data());
        return bytes + type + data + crc;
    };
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(quint32(width), header.data());
    qToBigEndian<quint32>(quint32(height), header.data() + 4);
    header[8] = 8;                                     // bits per channel
    header[9] = 6;                                     // RGBA
    const qsizetype stride = 1 + 4 * qsizetype(width); // each row starts with its filter byte
    QByteArray rows(stride * height, '\0');
    // The 1 steps over the filter byte, which stays 0 for "no filter", so the pixels are stored as
    // they are. For a width of 4096 a row takes 16385 bytes, and the pixels of row 2 start at byte
    // 32771.
    rows.replace(stride * at + 1, pixels.size(), pixels);
    // qCompress puts the length in front of the zlib stream that PNG wants.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) +
           chunk("IDAT", qCompress(rows, 1).mid(4)) + chunk("IEND", {});
}

} // namespace

class TestCli : public QObject
{
    Q_OBJECT

private:
    // Shared by all tests and removed with the test object. Names in it must therefore differ
    // between tests, or a test must first remove what an earlier row left.
    QTemporaryDir folder_;
    QString project_file_;
    // The ids are set while the scene is built, so that tests can find its layers in the output
    // and in saved copies.
    QString bottom_id_;
    QString top_id_;

    QString file(const QString &name) const { return folder_.filePath(name); }

    // The program as a render machine runs it: no display, and a platform asked for that would
    // need one. A memory cap (bytes of address space) makes allocations fail beyond it.
    Run run(const QStringList &arguments, qint64 memory_cap = 0, const QByteArray &input = {}) const
    {
        QProcess process;
        if (memory_cap > 0) {
            // Runs in the child between fork and exec, so the cap binds the program and not this
            // test process. Only async-signal-safe work belongs here.
            process.setChildProcessModifier([memory_cap] {
                const rlimit limit{rlim_t(memory_cap), rlim_t(memory_cap)};
                ::setrlimit(RLIMIT_AS, &limit);
            });
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        environment.insert("QT_QPA_PLATFORM", "xcb");
        // Each thread's malloc arena reserves 64 MiB of address space: under a cap, the few
        // arenas leave the cap to what the program really allocates.
        if (memory_cap > 0)
            environment.insert("MALLOC_ARENA_MAX", "2");
        process.setProcessEnvironment(environment);
        process.start(QCoreApplication::applicationDirPath() + "/velloquin2d-cli", arguments);
        // Closing the channel after the data lets a reader of standard input reach its end.
        if (!input.isEmpty()) {
            process.write(input);
            process.closeWriteChannel();
        }
        // A program that hangs is given up after two minutes; the process object then kills it as
        // it is destroyed, and the caller sees status -1 and no output.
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
        // Frame 2 gets a key but no drawing. The render test needs this blank: the red below must
        // show through there, while frame 3 is covered by blue.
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
        // The ordered variant keeps the members as printed; the plain json type would sort them by
        // name and the check of their order would mean nothing.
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
        // The layer added last is the active one.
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
        // 0xC3 is the first byte of "ü" in UTF-8. The name compared above shows that the escape
        // still reads back as the same letter.
        QVERIFY(!result.out.contains("\xc3")); // non-ASCII is escaped
    }

    void render_writes_each_frame_of_the_range()
    {
        const QString out = file("frames");
        const Run result = run({"render", project_file_, out, "--frames", "2-3", "--scale", "0.5"});
        QCOMPARE(result.status, 0);
        // The full list also shows that frame 1, which is outside the range, was not written and
        // that no temporary file was left behind.
        QCOMPARE(QDir(out).entryList(QDir::Files),
                 (QStringList{"frame_000002.png", "frame_000003.png"}));
        // The progress counts places within the range, not frame numbers: frame 2 is the first of
        // two.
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
        // With no drawing in the project, each pixel shows the background alone: alpha 0 by
        // default, the project's colour with the option.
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
        // Nothing has made the folder "copies" yet, so convert has to create it.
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
        // The output is first written under its own name with ".tmp" added, so an input of that
        // name would be destroyed although the two arguments differ.
        QTest::newRow("input is the temporary file") << "new.velloquin2d.tmp"
                                                     << "new.velloquin2d";
    }
    void convert_never_writes_over_its_input()
    {
        QFETCH(QString, input);
        QFETCH(QString, output);
        // The folder has to exist for the path "./sub/../" to resolve to the same file.
        QDir().mkpath(file("sub"));
        // QFile::copy does not replace an existing file, and two rows use the same input name.
        QFile::remove(file(input));
        // The input is a sound project, so the refusal can only come from the two paths and not
        // from a failed load.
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
        // The rows hold placeholders that are replaced inside each argument, so
        // "OUT/x.velloquin2d" becomes a path in the output folder.
        arguments.replaceInStrings("BROKEN", broken);
        arguments.replaceInStrings("OUT", file("out"));

        const Run result = run(arguments);
        QCOMPARE(result.status, 2);
        QVERIFY2(result.err.contains(broken.toUtf8() + ": not a ZIP archive"), result.err);
        QCOMPARE(file_bytes(broken), QByteArray("no archive"));
        // Also true when the folder does not exist: what counts is that no output file appears.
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
        // The project ends at frame 3, so this range can be judged only against the loaded
        // project. It is still a bad argument with status 64, not a load error with status 2.
        QTest::newRow("frames outside the project")
            << QStringList{"render", "PROJECT", "OUT", "--frames", "2-9"};
        QTest::newRow("frames without value")
            << QStringList{"render", "PROJECT", "OUT", "--frames"};
        QTest::newRow("scale zero") << QStringList{"render", "PROJECT", "OUT", "--scale", "0"};
        QTest::newRow("scale text") << QStringList{"render", "PROJECT", "OUT", "--scale", "big"};
        // Unlike "big", this reads as a number and has to be refused for its value.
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
        // The line break in front means that the usage follows a message on a line of its own.
        QVERIFY2(result.err.contains("\nusage: velloquin2d-cli info PROJECT | render PROJECT"),
                 result.err);
        // Stricter than an empty folder: the arguments must be refused before the output folder is
        // made.
        QVERIFY(!QFile::exists(file("out")));
    }

    // Nothing may wait on the path: a pipe, a FIFO without a writer, a device without an end.
    void a_path_that_is_no_regular_file_gives_status_2_at_once_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("piped");
        QTest::newRow("project piped to /dev/stdin") << "/dev/stdin" << true;
        QTest::newRow("FIFO without a writer") << "FIFO" << false;
        QTest::newRow("device") << "/dev/zero" << false;
    }
    void a_path_that_is_no_regular_file_gives_status_2_at_once()
    {
        QFETCH(QString, path);
        QFETCH(bool, piped);
        if (path == "FIFO") {
            path = file("fifo");
            QFile::remove(path);
            // Opening a FIFO for reading normally blocks until a writer comes, and none does here.
            // mkfifo fails if the name exists, hence the removal above.
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        }
        // The piped bytes are a valid project, so the refusal must rest on the kind of file and
        // not on its contents. A program that waited on the path would come back from the run with
        // status -1.
        const Run result = run({"info", path}, 0, piped ? file_bytes(project_file_) : QByteArray());
        QCOMPARE(result.status, 2);
        QVERIFY2(result.err.contains(path.toUtf8() + ": not a regular file"), result.err);
    }

    // 66 drawing records share one stream of 128 MiB of zeros in a sparse file of 2 GiB; unpacked
    // once per record, that was 8.5 GB.
    void entries_sharing_one_stream_are_refused_within_ordinary_memory()
    {
        SKIP_UNDER_ADDRESS_SANITIZER();
        const QString bomb = file("shared.velloquin2d");
        test::write_shared_stream_bomb(bomb);
        QElapsedTimer clock;
        clock.start();
        const Run result = run({"info", bomb}, 512 * MEBIBYTE);
        // The time is only logged; the test sets no bound on it beyond the limit of the run
        // itself.
        qInfo("refused after %lld ms", clock.elapsed());
        // Removed before the checks, because a failing check returns at once and would leave the
        // huge file until the folder goes.
        QFile::remove(bomb);
        QCOMPARE(result.status, 2);
        QVERIFY2(result.err.contains(": damaged ZIP archive: the entries frames/1/L.png and "
                                     "frames/2/L.png overlap"),
                 result.err);
    }

    // Five stored drawings of 128 MiB each (holes of a sparse file) cannot all be held under a
    // cap of 512 MiB: that is an error of the load, not an abort.
    void a_load_beyond_the_memory_cap_gives_status_2()
    {
        SKIP_UNDER_ADDRESS_SANITIZER();
        const QString large = file("large.velloquin2d");
        // The zeros are made once. Each drawing below copies this entry and changes its name, and
        // the copies share the bytes, so the test itself does not hold 5 * 128 = 640 MiB.
        const test::RawEntry zeros =
            test::stored_entry("frames/1/L.png", QByteArray(128 * MEBIBYTE, '\0'));
        const test::RawEntry json =
            test::stored_entry("project.json", "{\"width\":64,\"height\":64,\"fps\":24,\"layers\":["
                                               "{\"id\":\"L\"}],\"keys\":{\"L\":[1,2,3,4,5]}}");
        {
            // The block closes the file, and so flushes it, before the program reads it.
            QFile out(large);
            QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QByteArray directory = test::central_record(json, 0);
            out.write(test::local_header(json) + json.packed);
            for (int frame = 1; frame <= 5; ++frame) {
                test::RawEntry drawing = zeros;
                drawing.name = "frames/" + QByteArray::number(frame) + "/L.png";
                // The central record needs the offset of the local header, so it must be made
                // before that header is written and the position moves on.
                directory += test::central_record(drawing, quint32(out.pos()));
                out.write(test::local_header(drawing));
                // Seeking past the end writes nothing; the gap becomes part of the file with the
                // next write, which after the last drawing is the directory.
                QVERIFY(out.seek(out.pos() + drawing.packed.size())); // a hole of zeros
            }
            const auto directory_at = quint32(out.pos());
            out.write(directory);
            // Six entries: project.json and the five drawings.
            out.write(test::end_record(6, quint32(directory.size()), directory_at));
        }
        const Run result = run({"info", large}, 512 * MEBIBYTE);
        QFile::remove(large);
        QCOMPARE(result.status, 2);
        QVERIFY2(result.err.contains(large.toUtf8() +
                                     ": there is not enough memory to load the project"),
                 result.err);
    }

    // A 4096 x 4096 canvas at scale 4 is a frame of 1 GiB, which the cap does not allow.
    void a_frame_beyond_the_memory_cap_fails_the_render_naming_it()
    {
        SKIP_UNDER_ADDRESS_SANITIZER();
        RasterProject project(4096, 4096, 24);
        project.frame_end = 2;
        project.save(file("huge_canvas.velloquin2d"));
        const QString out = file("huge_frames");
        const Run result =
            run({"render", file("huge_canvas.velloquin2d"), out, "--scale", "4"}, 512 * MEBIBYTE);
        // Status 1 and not 2, since the project itself loads and only the rendering fails.
        QCOMPARE(result.status, 1);
        QVERIFY2(result.err.contains(
                     "frame_000001.png: the frame could not be rendered (out of memory)"),
                 result.err);
        // No partly written frame may stay behind.
        QVERIFY(QDir(out).isEmpty());
    }

    // 32 layers of 4096 x 4096 drawings on a 64 x 64 canvas: decoded all at once they take 2 GiB,
    // one at a time they fit in 1 GiB of address space, and every layer shows in the frame.
    void many_large_drawings_render_within_a_memory_cap()
    {
        SKIP_UNDER_ADDRESS_SANITIZER();
        std::vector<test::RawEntry> entries;
        QByteArray layers;
        QByteArray keys;
        for (int index = 0; index < MAX_LAYERS; ++index) {
            // Layer k paints row 2k of the canvas in its own colour.
            const QRgb color = QColor::fromHsv(index * 11, 255, 255).rgba();
            const char pixel[4] = {char(qRed(color)), char(qGreen(color)), char(qBlue(color)),
                                   char(255)};
            // 64 pixels span the whole width of the canvas, and the last layer's row, 2 * 31 = 62,
            // still lies inside its height of 64.
            const QByteArray row = QByteArray(pixel, 4).repeated(64);
            const QByteArray id = "L" + QByteArray::number(index);
            entries.push_back(test::stored_entry("frames/1/" + id + ".png",
                                                 rgba_png(4096, 4096, 2 * index, row)));
            layers += QByteArray(index ? "," : "") + "{\"id\":\"" + id + "\"}";
            keys += QByteArray(index ? "," : "") + "\"" + id + "\":[1]";
        }
        entries.insert(entries.begin(),
                       test::stored_entry("project.json",
                                          "{\"width\":64,\"height\":64,\"fps\":24,\"frameEnd\":1,"
                                          "\"layers\":[" +
                                              layers + "],\"keys\":{" + keys + "}}"));
        const QString tall = file("tall.velloquin2d");
        QFile out(tall);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(test::archive_of(entries));
        out.close();
        const Run result = run({"render", tall, file("tall_frames")}, 1024 * MEBIBYTE);
        QVERIFY2(result.status == 0, result.err);
        const QImage frame(file("tall_frames/frame_000001.png"));
        QCOMPARE(frame.size(), QSize(64, 64));
        // The drawings are transparent outside their own rows, so no layer hides another, and a
        // layer that was dropped to save memory would show as a wrong pixel in its row.
        for (int index = 0; index < MAX_LAYERS; ++index)
            QCOMPARE(frame.pixel(7, 2 * index), QColor::fromHsv(index * 11, 255, 255).rgba());
    }

    void convert_warns_about_what_loading_left_out()
    {
        QByteArray layers;
        // 34 layers, L0 to L33, of which L32 and L33 are over the limit.
        for (int index = 0; index < MAX_LAYERS + 2; ++index)
            layers +=
                QByteArray(index ? "," : "") + "{\"id\":\"L" + QByteArray::number(index) + "\"}";
        const QByteArray png = png_bytes(test::filled_image(64, 64, Qt::red));
        const QString input = file("crowded.velloquin2d");
        QFile out(input);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Just one of these drawings can be kept, frame 1 of L0. Frames 7 and 9 lie outside the
        // range 1-5. L33 is a layer left out above, so its drawing counts with the entries that
        // name no loaded layer, as do the text file and the frame "abc".
        out.write(test::archive_of(
            {test::stored_entry("project.json", "{\"width\":64,\"height\":64,\"fps\":24,"
                                                "\"frameEnd\":5,\"layers\":[" +
                                                    layers + "]}"),
             test::stored_entry("frames/1/L0.png", png), test::stored_entry("frames/7/L0.png", png),
             test::stored_entry("frames/9/L1.png", png),
             test::stored_entry("frames/1/L33.png", png), test::stored_entry("notes.txt", "x"),
             test::stored_entry("frames/abc/L0.png", png)}));
        out.close();
        const Run result = run({"convert", input, file("crowded_copy.velloquin2d")});
        QCOMPARE(result.status, 0);
        const QString prefix = "velloquin2d-cli: warning: " + input + ": ";
        // Comparing the whole output line by line also rules out further warnings and fixes their
        // order.
        QCOMPARE(QString::fromUtf8(result.err).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
                 (QStringList{prefix + "2 layers beyond the first 32 were left out",
                              prefix + "2 drawings outside the frames 1-5 were left out",
                              prefix + "3 entries that name no drawing of a loaded layer were left "
                                       "out: frames/1/L33.png, notes.txt, frames/abc/L0.png"}));
        // The copy holds the one drawing that was loaded; what was left out does not come back.
        QCOMPARE(RasterProject::load(file("crowded_copy.velloquin2d"))->encoded().size(),
                 std::size_t(1));
    }

    void render_does_not_write_over_the_project()
    {
        QDir().mkpath(file("trap"));
        // The project bears the name that its own second frame would be written to.
        const QString disguised = file("trap/frame_000002.png");
        QVERIFY(QFile::copy(project_file_, disguised));
        const Run result = run({"render", disguised, file("trap")});
        QCOMPARE(result.status, 64);
        QCOMPARE(file_bytes(disguised), file_bytes(project_file_));
        // Frame 1 is missing too, so the clash must be found before the first frame is written and
        // not on reaching frame 2.
        QCOMPARE(QDir(file("trap")).entryList(QDir::Files), QStringList{"frame_000002.png"});
    }
};

QTEST_GUILESS_MAIN(TestCli)
#include "test_cli.moc"
