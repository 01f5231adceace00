// Project files from anywhere: forged sizes, counts and names give a clear error or a safe
// reading, never a crash or a huge allocation.

#include "core/constants.h"
#include "core/layers/raster_project.h"
#include "support/pixel_compare.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <zip.h>

#include <functional>

using namespace vq;

namespace {

// One archive member for write_zip, which hands libzip pointers into name and bytes, so the
// Entries must stay alive and unchanged until the archive is closed.
struct Entry
{
    QByteArray name;
    QByteArray bytes;
    // Stored data takes as many bytes in the archive as in memory. The size arithmetic of the
    // forged rows counts on that, so they keep this default.
    zip_int32_t method = ZIP_CM_STORE;
};
using Entries = std::vector<Entry>;

// The Qt Test macros return from this helper only, not from the test that called it, so a caller
// has to ask QTest::currentTestFailed() before it uses the file.
void write_zip(const QString &file, const Entries &entries)
{
    int code = 0;
    zip_t *archive =
        zip_open(QFile::encodeName(file).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    QVERIFY(archive);
    for (const Entry &entry : entries) {
        // The final 0 leaves the buffer with the caller: libzip neither copies nor frees it, and
        // reads it only when the archive is closed.
        zip_source_t *source =
            zip_source_buffer(archive, entry.bytes.constData(), entry.bytes.size(), 0);
        const zip_int64_t index = zip_file_add(archive, entry.name.constData(), source, 0);
        QVERIFY2(index >= 0, zip_strerror(archive));
        // Level 1 is deflate's fastest setting, which matters for the rows that pack 64 MiB or
        // more.
        zip_set_file_compression(archive, zip_uint64_t(index), entry.method, 1);
    }
    // Packing and writing happen in zip_close, so a failure to read a source or write the file
    // shows up here rather than in the loop.
    QCOMPARE(zip_close(archive), 0);
}

// Gives an empty array for an unreadable file as well as for an empty one. In forge_sizes either
// case ends at the check that two headers were found.
QByteArray file_bytes(const QString &file)
{
    QFile opened(file);
    return opened.open(QIODevice::ReadOnly) ? opened.readAll() : QByteArray();
}

void write_file(const QString &file, const QByteArray &bytes)
{
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(bytes);
}

// Rewrites the sizes that the local and the central header of the named entry declare, so that
// they no longer match its data.
void forge_sizes(const QString &file, const QByteArray &name, quint32 compressed,
                 quint32 uncompressed)
{
    QByteArray bytes = file_bytes(file);
    struct Header
    {
        QByteArray signature;
        // Offsets in bytes from the start of the signature. The uncompressed size follows the
        // compressed one directly, hence the + 4 below.
        int name_length_at, name_at, compressed_at;
    };
    int forged = 0;
    for (const Header &header :
         {Header{"PK\x03\x04", 26, 30, 18}, Header{"PK\x01\x02", 28, 46, 20}}) {
        // The signature may also turn up in another entry's header or inside packed data, so a hit
        // counts only if the name stored behind it matches too.
        for (qsizetype at = bytes.indexOf(header.signature); at >= 0;
             at = bytes.indexOf(header.signature, at + 1)) {
            const auto *base = reinterpret_cast<const uchar *>(bytes.constData() + at);
            const quint16 length = qFromLittleEndian<quint16>(base + header.name_length_at);
            if (bytes.mid(at + header.name_at, length) != name)
                continue;
            auto *writable = reinterpret_cast<uchar *>(bytes.data() + at);
            // Both fields are overwritten in place, so no offset in the archive moves. The stored
            // CRC keeps its value and still describes the real data.
            qToLittleEndian<quint32>(compressed, writable + header.compressed_at);
            qToLittleEndian<quint32>(uncompressed, writable + header.compressed_at + 4);
            ++forged;
        }
    }
    // One local and one central header must have matched. Fewer would leave the two disagreeing,
    // and the row would then test something else.
    QCOMPARE(forged, 2);
    write_file(file, bytes);
}

// The bitwise CRC-32 that PNG chunks carry, starting from all ones and inverted at the end, so
// empty input gives 0.
quint32 crc32(const QByteArray &bytes)
{
    quint32 crc = 0xffffffffu;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        // Subtracting the low bit from 0 gives a mask of all ones or all zeros, so the polynomial
        // is mixed in only when the bit shifted out was 1.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// The length field counts the data alone, while the CRC covers type and data. An empty IEND chunk
// thus takes 12 bytes: 4 of length, 4 of type and 4 of CRC.
QByteArray png_chunk(const QByteArray &type, const QByteArray &data)
{
    QByteArray chunk(4, '\0');
    qToBigEndian<quint32>(quint32(data.size()), chunk.data());
    const QByteArray body = type + data;
    QByteArray crc(4, '\0');
    qToBigEndian<quint32>(crc32(body), crc.data());
    return chunk + body + crc;
}

// A PNG that announces width x height pixels of 8-bit RGBA and holds a few bytes of pixel data.
QByteArray png_declaring(quint32 width, quint32 height)
{
    // The three bytes not set below stay 0, which PNG reads as the standard compression and filter
    // methods and no interlacing.
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(width, header.data());
    qToBigEndian<quint32>(height, header.data() + 4);
    header[8] = 8; // bit depth
    header[9] = 6; // RGBA
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", header) +
           png_chunk("IDAT", QByteArray::fromHex("789c636000000000010001")) + png_chunk("IEND", {});
}

// The members are raw JSON text for the outer object, given without a leading comma. They are not
// checked, so a row can insert nesting or lists of any size.
QByteArray description(const QByteArray &members = {})
{
    // The outer object is left open here; the return statement adds the members and the closing
    // brace.
    QByteArray json = R"({"width":64,"height":64,"fps":24,"layers":[{"id":"L"}])";
    return json + (members.isEmpty() ? "" : "," + members) + "}";
}

// As large as the project in description() and filled with one colour, so outcome() reports it as
// 64x64 and drawn.
QByteArray green_png()
{
    return png_bytes(test::filled_image(64, 64, Qt::green));
}

// What a user gets from the file: the error, or each stored drawing as frame:layer index:size
// and whether it shows anything, with the layer ids (a rewritten one shows as "fresh").
QString outcome(const QString &file)
{
    std::unique_ptr<RasterProject> project;
    // Only ProjectError becomes text. Another exception type leaves this function, so it cannot
    // pass for a clear error.
    try {
        project = RasterProject::load(file);
    } catch (const ProjectError &error) {
        return QStringLiteral("error: ") + error.message();
    }
    // A rewritten id is not known beforehand, so its shape is matched and a fixed word put in its
    // place. That lets a row expect an exact text.
    const QRegularExpression fresh(QStringLiteral("^layer_[0-9a-f]{12}$"));
    QStringList ids;
    for (const Layer &each : project->layers)
        ids << (fresh.match(each.id).hasMatch() ? QStringLiteral("fresh") : each.id);
    QStringList drawings;
    // The loop runs over a map held here, whatever decode does to the project meanwhile, and the
    // map's key order keeps the text the same from run to run.
    const std::map<ImageKey, QByteArray> stored = project->encoded();
    for (const auto &[key, bytes] : stored) {
        const QImage &image = project->decode(key.first, key.second);
        // An empty text from first_difference means that the images match, so blank stands for a
        // fully empty drawing of the project's size.
        const bool blank = test::first_difference(image, empty_image(64, 64)).isEmpty();
        drawings << QStringLiteral("%1:%2:%3x%4:%5")
                        .arg(key.first)
                        .arg(project->layer_index(key.second))
                        .arg(image.width())
                        .arg(image.height())
                        .arg(blank ? QStringLiteral("blank") : QStringLiteral("drawn"));
    }
    // The two-argument form of arg fills both places in one pass, so a %2 inside a layer id from
    // the file is not replaced. Without drawings the text ends in a space, as some rows expect.
    return QStringLiteral("loaded: ids %1; drawings %2")
        .arg(ids.join(QLatin1Char(',')), drawings.join(QLatin1Char(' ')));
}

using Builder = std::function<void(const QString &file)>;

// The contents are captured by value because the builder runs in the test function, long after the
// list written in the row has gone.
Builder entries(const Entries &contents)
{
    return [contents](const QString &file) { write_zip(file, contents); };
}

} // namespace

// Lets the builder be a column type for addColumn and QFETCH. The macro specialises a Qt template,
// so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Builder)

class TestUntrustedFiles : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir folder_;

private slots:
    void initTestCase() { QVERIFY(folder_.isValid()); }

    // Rows hold builders rather than finished files, so each archive is written only when its row
    // runs, and all rows can reuse one file name.
    void a_hostile_file_is_refused_or_read_safely_data()
    {
        QTest::addColumn<Builder>("build");
        QTest::addColumn<QString>("expected");

        const qsizetype limit = 64 * 1024 * 1024;
        QByteArray padded = description();
        // JSON allows spaces after the closing brace, so the text stays valid and only its length,
        // 67,108,865 bytes, is beyond the limit.
        padded.append(limit + 1 - padded.size(), ' ');
        QTest::newRow("project.json of 64 MiB and one byte")
            << entries({{"project.json", padded, ZIP_CM_DEFLATE}})
            << "error: project.json is larger than 64 MiB";
        // One byte less is exactly 64 MiB and must load. The previous row keeps its own longer
        // text, since chop detaches the shared array first.
        padded.chop(1);
        QTest::newRow("project.json of 64 MiB")
            << entries({{"project.json", padded, ZIP_CM_DEFLATE}}) << "loaded: ids L; drawings ";
        padded.clear();

        QTest::newRow("100,001 entries") << Builder([](const QString &file) {
            Entries many{{"project.json", description()}};
            // project.json is already in the list, so 100,000 more make 100,001, one above the
            // limit.
            for (int i = 0; i < 100'000; ++i)
                many.push_back({"n/" + QByteArray::number(i), {}});
            write_zip(file, many);
        }) << "error: the archive holds more than 100,000 entries";

        // The changes are added to the real size and then cut to 32 bits. They are signed 64-bit
        // values so that a row can shrink a size or aim at one near 4 GiB.
        const auto forged = [](const QByteArray &name, const QByteArray &bytes,
                               qint64 compressed_change, qint64 uncompressed_change) {
            return Builder([=](const QString &file) {
                write_zip(file, {{"project.json", description()}, {name, bytes}});
                forge_sizes(file, name, quint32(bytes.size() + compressed_change),
                            quint32(bytes.size() + uncompressed_change));
            });
        };
        const QByteArray json = description();
        // 0xfffffff0 lies 16 bytes below 4 GiB. The value 0xffffffff would not do, as it tells a
        // ZIP reader to look for a ZIP64 size instead.
        QTest::newRow("project.json declares 4 GiB") << Builder([json](const QString &file) {
            write_zip(file, {{"project.json", json}});
            forge_sizes(file, "project.json", quint32(json.size()), 0xfffffff0u);
        }) << "error: project.json is larger than 64 MiB";
        // Subtracting the real size cancels the one that forged adds, so the header declares
        // exactly 0xfffffff0 bytes.
        QTest::newRow("drawing declares 4 GiB")
            << forged("frames/1/L.png", green_png(), 0, 0xfffffff0ll - green_png().size())
            << "error: frames/1/L.png is larger than 128 MiB";
        QTest::newRow("drawing declares more than it holds")
            << forged("frames/1/L.png", green_png(), 0, 100)
            << "error: frames/1/L.png cannot be read: its size differs from the size in the "
               "archive";
        QTest::newRow("drawing declares less than it holds")
            << forged("frames/1/L.png", green_png(), 0, -10)
            << "error: frames/1/L.png cannot be read: its size differs from the size in the "
               "archive";
        // Both sizes grow alike and so agree with each other. The entry then takes in 30 bytes of
        // the header behind it, and only the checksum gives that away.
        QTest::newRow("drawing reaches into the next header")
            << forged("frames/1/L.png", green_png(), 30, 30)
            << "error: frames/1/L.png cannot be read: CRC error";

        // Each drawing unpacks to 100 MiB, under the 128 MiB allowed for one, so the refusal has
        // to come from comparing the total of 300 MiB with the small archive.
        QTest::newRow("drawings unpack to gigabytes") << Builder([](const QString &file) {
            const QByteArray zeros(100 * 1024 * 1024, '\0');
            Entries bomb{{"project.json", description(R"("keys":{"L":[1,2,3]})")}};
            for (int frame = 1; frame <= 3; ++frame)
                bomb.push_back(
                    {"frames/" + QByteArray::number(frame) + "/L.png", zeros, ZIP_CM_DEFLATE});
            write_zip(file, bomb);
        }) << "error: the archive unpacks to far more data than its size";

        // At 4 bytes a pixel this would need 40 GB. The project still loads, and the drawing reads
        // as an empty one of the project's size.
        QTest::newRow("drawing declares 100,000 x 100,000 pixels")
            << entries({{"project.json", description()},
                        {"frames/1/L.png", png_declaring(100'000, 100'000)}})
            << "loaded: ids L; drawings 1:0:64x64:blank";
        // One column more than 4096 x 4096, which makes 16,781,312 pixels instead of 16,777,216.
        QTest::newRow("drawing declares 4097 x 4096 pixels")
            << entries(
                   {{"project.json", description()}, {"frames/1/L.png", png_declaring(4097, 4096)}})
            << "loaded: ids L; drawings 1:0:64x64:blank";
        QTest::newRow("drawing of its own size")
            << entries({{"project.json", description()},
                        {"frames/1/L.png", png_bytes(test::filled_image(80, 48, Qt::red))}})
            << "loaded: ids L; drawings 1:0:80x48:drawn";

        QTest::newRow("JSON nested 10,000 deep")
            << entries({{"project.json", description("\"x\":" + QByteArray(10'000, '[') +
                                                     QByteArray(10'000, ']'))}})
            << "error: project.json is nested more than 64 deep";
        // The outer object is the first level, so 64 brackets reach depth 65 and the 63 of the
        // next row reach exactly 64.
        QTest::newRow("JSON nested 65 deep")
            << entries({{"project.json",
                         description("\"x\":" + QByteArray(64, '[') + QByteArray(64, ']'))}})
            << "error: project.json is nested more than 64 deep";
        QTest::newRow("JSON nested 64 deep")
            << entries({{"project.json",
                         description("\"x\":" + QByteArray(63, '[') + QByteArray(63, ']'))}})
            << "loaded: ids L; drawings ";
        // A million zeros with commas and one more at the end make 1,000,001 elements, over the
        // limit even before the other values are counted.
        QTest::newRow("JSON of a million values")
            << entries({{"project.json",
                         description("\"audioWaveform\":[" + QByteArray("0,").repeated(1'000'000) +
                                     "0]"),
                         ZIP_CM_DEFLATE}})
            << "error: project.json holds more than 1,000,000 values";
        QTest::newRow("number beyond a double")
            << entries({{"project.json", R"({"width":1e999,"height":64,"fps":24})"}})
            << "error: project.json holds a number too large to read";

        // The drawing is offered under the name built from the raw id and under the shorter path
        // that its dots lead to. Only one drawing may result, on frame 1 of the renamed layer.
        QTest::newRow("layer id ../x")
            << entries(
                   {{"project.json", R"({"width":64,"height":64,"fps":24,"layers":[{"id":"../x"}],)"
                                     R"("keys":{"../x":[1]}})"},
                    {"frames/1/../x.png", green_png()},
                    {"frames/../x.png", green_png()}})
            << "loaded: ids fresh; drawings 1:0:64x64:drawn";
        // Just the last entry has a frame number and a layer name as well as the .png ending; the
        // others must add no drawing and cause no error.
        QTest::newRow("frame entries with empty names")
            << entries({{"project.json", description()},
                        {"frames/1/", {}},
                        {"frames/1/.png", green_png()},
                        {"frames//L.png", green_png()},
                        {"frames/2", green_png()},
                        {"frames/", {}},
                        {"frames/3/L.png", green_png()}})
            << "loaded: ids L; drawings 3:0:64x64:drawn";
    }
    void a_hostile_file_is_refused_or_read_safely()
    {
        QFETCH(Builder, build);
        QFETCH(QString, expected);
        const QString file = folder_.filePath(QStringLiteral("hostile.velloquin2d"));
        build(file);
        // A failed check inside the builder returns only from that helper, so without this test
        // outcome() would go on to read an incomplete file.
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(outcome(file), expected);
        // Skipped when the comparison fails, which does no harm: write_zip truncates the file for
        // the next row, and folder_ deletes what is left at the end.
        QFile::remove(file);
    }

    // Inputs that once crashed the fuzz target, each with what it gives now.
    void a_fuzz_finding_gives_a_clear_outcome_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("expected");
        QTest::newRow("number overflow in a layer")
            << "number_overflow.velloquin2d"
            << "error: project.json holds a number too large to read";
    }
    void a_fuzz_finding_gives_a_clear_outcome()
    {
        QFETCH(QString, fixture);
        QFETCH(QString, expected);
        // The variable must name the source tree. If it is unset, the path becomes relative to the
        // working folder, and the check below reports the path it tried.
        const QString file = QDir(qEnvironmentVariable("VELLOQUIN_SOURCE_DIR"))
                                 .filePath(QStringLiteral("tests/fixtures/untrusted/") + fixture);
        QVERIFY2(QFile::exists(file), qPrintable(file));
        QCOMPARE(outcome(file), expected);
    }

    // The saved form of a drawing whose id had to be rewritten keeps it inside "frames/".
    void a_rewritten_id_is_saved_under_its_new_name()
    {
        const QString file = folder_.filePath(QStringLiteral("dots.velloquin2d"));
        write_zip(file, {{"project.json", R"({"width":64,"height":64,"fps":24,)"
                                          R"("layers":[{"id":"../x"}]})"},
                         {"frames/1/../x.png", green_png()}});
        const auto loaded = RasterProject::load(file);
        // The new id differs from the one in the file, so it is read back here to build the
        // expected entry name.
        const QString id = loaded->layers.front().id;
        const QString again = folder_.filePath(QStringLiteral("again.velloquin2d"));
        loaded->save(again);

        // The saved archive is read with libzip rather than RasterProject, so the entry names are
        // seen exactly as stored.
        zip_t *archive = zip_open(QFile::encodeName(again).constData(), ZIP_RDONLY, nullptr);
        QVERIFY(archive);
        QStringList names;
        for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i)
            names << QString::fromUtf8(zip_get_name(archive, zip_uint64_t(i), 0));
        // Closes the archive without writing. The names were copied into QStrings before, as
        // libzip's own strings go with the archive.
        zip_discard(archive);
        QCOMPARE(names, (QStringList{"project.json", "frames/1/" + id + ".png"}));
        QVERIFY(!QFile::exists(folder_.filePath(QStringLiteral("x.png"))));
    }
};

QTEST_GUILESS_MAIN(TestUntrustedFiles)
#include "test_untrusted_files.moc"
