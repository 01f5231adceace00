/*
 * Checks how a RasterProject is saved to and loaded from its ZIP archive, which holds project.json
 * and one PNG per drawing under frames/<frame>/<layer id>.png. Most load tests write JSON by hand,
 * pack it with write_zip() and compare the loaded values or the exact text of the ProjectError.
 * Save tests look at the archive itself through read_zip() or load it again. The test functions
 * share one temporary folder and reuse some file names, so a test has to replace or clear what an
 * earlier one may have left there.
 */
#include "core/constants.h"
#include "core/layers/layer_json.h"
#include "core/layers/raster_project.h"
#include "support/pixel_compare.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <zip.h>

using namespace vq;

namespace {

using Entries = std::vector<std::pair<QByteArray, QByteArray>>;

// An archive of the given entries in order, stored without compression so that tests can find
// and damage an entry's bytes in the file.
void write_zip(const QString &file, const Entries &entries)
{
    // QVERIFY and QCOMPARE return from the function they stand in, which is why this helper
    // returns void. A failure here marks the test as failed but does not stop the caller.
    int code = 0;
    // Truncating drops the entries of an archive written earlier under the same name; otherwise
    // the new ones would be added to the old.
    zip_t *archive =
        zip_open(QFile::encodeName(file).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    QVERIFY(archive);
    for (const auto &[name, bytes] : entries) {
        // The last argument leaves the memory with the caller, and libzip reads it only on
        // closing. The entries therefore have to stay alive and unchanged until zip_close() below.
        zip_source_t *source = zip_source_buffer(archive, bytes.constData(), bytes.size(), 0);
        const zip_int64_t index = zip_file_add(archive, name.constData(), source, 0);
        QVERIFY(index >= 0);
        zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0);
    }
    // The file is written here and not while entries are added, so this is where a write error
    // shows.
    QCOMPARE(zip_close(archive), 0);
}

// One archive entry as found in a file: its name, its unpacked contents and the compression method
// it was stored with.
struct Entry
{
    QByteArray name;
    QByteArray bytes;
    zip_uint16_t method = 0;
};

// Lists the entries in the order of the archive, which the tests compare too. A file that cannot
// be opened gives an empty list.
std::vector<Entry> read_zip(const QString &file)
{
    std::vector<Entry> entries;
    zip_t *archive = zip_open(QFile::encodeName(file).constData(), ZIP_RDONLY, nullptr);
    if (!archive)
        return entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t status;
        zip_stat_index(archive, zip_uint64_t(i), 0, &status);
        // The name belongs to the archive, and QByteArray copies it, so it stays valid after the
        // archive is closed. The size is that of the unpacked contents, which is what zip_fread()
        // delivers.
        Entry entry{status.name, QByteArray(qsizetype(status.size), '\0'), status.comp_method};
        zip_file_t *opened = zip_fopen_index(archive, zip_uint64_t(i), 0);
        zip_fread(opened, entry.bytes.data(), status.size);
        zip_fclose(opened);
        entries.push_back(entry);
    }
    // Closes the archive without writing anything back, since it was only read.
    zip_discard(archive);
    return entries;
}

// JSON fixtures are written with ' for " to keep them readable.
QByteArray q(const char *text)
{
    // Every apostrophe is replaced, so a fixture cannot hold one as text. Backslashes pass through
    // unchanged and reach the JSON parser as escapes.
    return QByteArray(text).replace('\'', '"');
}

// An unreadable file and an empty one both give an empty array.
QByteArray file_bytes(const QString &file)
{
    QFile opened(file);
    return opened.open(QIODevice::ReadOnly) ? opened.readAll() : QByteArray();
}

// Width, height and fps are the members a project cannot do without, so this is the smallest JSON
// that loads. Further members go in without a leading comma, which is added here only if there are
// any.
QByteArray minimal_json(const QByteArray &members)
{
    return q("{'width':64,'height':64,'fps':24") + (members.isEmpty() ? "" : "," + members) + "}";
}

// A set is sorted, so the text lists the frames in rising order whatever their order in the file.
QString join(const std::set<int> &frames)
{
    QStringList parts;
    for (int frame : frames)
        parts << QString::number(frame);
    return parts.join(QLatin1Char(','));
}

// The loaded value that one row of the clamp table looks at, as text.
QString loaded_value(RasterProject &project, const QString &field)
{
    // Size and frame rate in one text, as in 64x4096@12.
    if (field == "size")
        return QStringLiteral("%1x%2@%3").arg(project.width).arg(project.height).arg(project.fps);
    if (field == "range")
        return QStringLiteral("%1-%2 at %3")
            .arg(project.frame_start)
            .arg(project.frame_end)
            .arg(project.current_frame);
    // Looks at the first layer only. The index operator of the map may add an entry, which is why
    // the project is passed without const.
    if (field == "keys")
        return join(project.keys[project.layers.front().id]);
    // The count with the first and last name shows both how many layers were kept and from which
    // end the list was cut.
    if (field == "layers") {
        QStringList names;
        for (const Layer &each : project.layers)
            names << each.name;
        return QStringLiteral("%1: %2 .. %3")
            .arg(project.layers.size())
            .arg(names.front(), names.back());
    }
    if (field == "active")
        return project.active_layer().name;
    if (field == "waveform") {
        QStringList values;
        for (double value : project.audio_waveform)
            values << QString::number(value);
        // The count comes from the whole list, but only the first three values are written out, so
        // a row with 4096 values stays readable.
        return QStringLiteral("%1: %2").arg(values.size()).arg(values.mid(0, 3).join(','));
    }
    if (field == "sound")
        return QStringLiteral("%1 %2").arg(project.audio_path).arg(project.audio_duration_ms);
    if (field == "background")
        return QStringLiteral("%1 %2 %3")
            .arg(project.background_color,
                 project.transparent_background ? "transparent" : "opaque",
                 project.low_memory_mode ? "low-memory" : "normal");
    // This text matches no expected value, so a mistyped field name in the table fails its row.
    return QStringLiteral("unknown field ") + field;
}

QByteArray layers_json(int count)
{
    QStringList layers;
    // The ids run from L1 and the names from N1. A single arg() call replaces both places marked
    // %1, so the id and name of a layer carry the same number.
    for (int i = 1; i <= count; ++i)
        layers << QString::fromLatin1(q("{'id':'L%1','name':'N%1'}")).arg(i);
    return "\"layers\":[" + layers.join(',').toUtf8() + "]";
}

} // namespace

class TestProjectFile : public QObject
{
    Q_OBJECT

private:
    // Exists as long as the test object and is removed with its contents at the end, so files
    // persist from one test function to the next.
    QTemporaryDir folder_;
    QString file(const QString &name) const { return folder_.filePath(name); }

    // Packs the JSON as project.json, followed by the given entries, and loads the result. Errors
    // of load() pass through as exceptions, and a test that does not catch them fails.
    std::unique_ptr<RasterProject> load_json(const QByteArray &json, const Entries &images = {})
    {
        Entries entries{{"project.json", json}};
        entries.insert(entries.end(), images.begin(), images.end());
        write_zip(file("hand.velloquin2d"), entries);
        return RasterProject::load(file("hand.velloquin2d"));
    }

private slots:
    void a_new_project_is_written_in_the_fixed_byte_form()
    {
        // The first layer gets its id at run time, so the id is read here and put into the
        // expected text at each place where it occurs.
        RasterProject project;
        const QString id = project.layers.front().id;
        project.save(file("new.velloquin2d"));

        const std::vector<Entry> entries = read_zip(file("new.velloquin2d"));
        // A new project has a key at frame 1 but no drawing there, so the archive holds nothing
        // except the JSON.
        QCOMPARE(entries.size(), std::size_t(1));
        QCOMPARE(entries[0].name, QByteArray("project.json"));
        QCOMPARE(entries[0].method, zip_uint16_t(ZIP_CM_DEFLATE));
        // The comparison is byte for byte, so the order of the members, the lack of blanks and the
        // form of numbers such as 1.0 all count. A new or moved member has to be changed here as
        // well.
        const QByteArray expected =
            q("{'app':'Velloquin 2D','version':'3.4.197','width':1920,'height':1080,'fps':24,"
              "'frameStart':1,'frameEnd':120,'currentFrame':1,'layers':[{'id':'") +
            id.toLatin1() +
            q("','name':'Drawing 1','visible':true,'opacity':1.0,'locked':false,"
              "'reference':false,'blendMode':'Normal','filterName':'None','filterStrength':0.5,"
              "'filterColor':'#F3B43F'}],'activeLayerId':'") +
            id.toLatin1() + q("','keys':{'") + id.toLatin1() +
            q("':[1]},'audioPath':'','audioWaveform':[],'audioDurationMs':0,"
              "'backgroundColor':'#FFFFFF','transparentBackground':false,'lowMemoryMode':false}");
        QCOMPARE(entries[0].bytes, expected);

        const auto loaded = RasterProject::load(file("new.velloquin2d"));
        QCOMPARE(loaded->layers.size(), std::size_t(1));
        QCOMPARE(loaded->keys[id], std::set<int>{1});
        // The key without a drawing must not turn into stored image bytes on the way through the
        // file.
        QVERIFY(loaded->encoded().empty());
    }

    void non_ascii_names_are_escaped_and_read_back()
    {
        RasterProject project;
        const QString name = QString::fromUtf8("Zeichnung äö 描画 😀");
        project.layers.front().name = name;
        project.audio_path = QString::fromUtf8("/töne/spur.wav");
        project.save(file("names.velloquin2d"));

        const QByteArray json = read_zip(file("names.velloquin2d")).front().bytes;
        // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it
        // is unsigned they fail the second. Either way only ASCII passes.
        QVERIFY(std::all_of(json.begin(), json.end(), [](char c) { return c > 0 && c < 0x7f; }));
        // The emoji lies beyond the 16-bit range, so JSON writes it as the surrogate pair d83d and
        // de00. The digits are expected in lower case.
        QVERIFY(
            json.contains(q("'name':'Zeichnung \\u00e4\\u00f6 \\u63cf\\u753b \\ud83d\\ude00'")));
        const auto loaded = RasterProject::load(file("names.velloquin2d"));
        QCOMPARE(loaded->layers.front().name, name);
        QCOMPARE(loaded->audio_path, project.audio_path);
    }

    void everything_saved_reads_back()
    {
        RasterProject project(320, 200, 12);
        project.frame_end = 48;
        project.add_layer();
        // A reference into the project's layers, used again after the save. No layer may be added
        // after this point, as that could move them and leave the reference dangling.
        Layer &top = project.layers.back();
        top.opacity = 0.3;
        top.blend_mode = QStringLiteral("Screen");
        top.filter_name = QStringLiteral("Glow");
        top.filter_strength = 0.1;
        top.filter_color = QStringLiteral("#102030");
        top.reference = true;
        top.locked = true;
        top.visible = false;
        const QString bottom = project.layers.front().id;
        // Frames 1 and 30 are keys that get no drawing. Frame 5 is a key with a drawing, and frame
        // 9 below has a drawing without being a key.
        project.keys[bottom] = {1, 5, 30};
        project.current_frame = 7;
        project.active_layer_id = bottom;
        project.audio_path = QStringLiteral("/sound.wav");
        // A third has no short decimal form, so the file must carry enough digits to give the same
        // number back.
        project.audio_waveform = {0.1, 0.25, 1.0 / 3.0};
        project.audio_duration_ms = 123456;
        project.background_color = QStringLiteral("#336699");
        project.transparent_background = true;
        project.low_memory_mode = true;
        // A stroke still pending in the decoded image must reach the file.
        project.edit_image(5, bottom).fill(Qt::red);
        project.mark_dirty(5, bottom);
        // A drawing at a frame that is no key is kept and written back.
        project.store_file_image(9, bottom, png_bytes(test::filled_image(320, 200, Qt::blue)));
        project.save(file("all.velloquin2d"));
        // A successful save clears the modified mark, takes over the path and leaves no temporary
        // file behind.
        QVERIFY(!project.modified);
        QCOMPARE(project.path, file("all.velloquin2d"));
        QVERIFY(!QFile::exists(file("all.velloquin2d.tmp")));

        const auto loaded = RasterProject::load(file("all.velloquin2d"));
        QCOMPARE(loaded->width, 320);
        QCOMPARE(loaded->fps, 12);
        QCOMPARE(loaded->frame_end, 48);
        QCOMPARE(loaded->current_frame, 7);
        QCOMPARE(loaded->active_layer_id, bottom);
        QCOMPARE(loaded->keys, project.keys);
        QCOMPARE(loaded->layers.size(), std::size_t(2));
        const Layer &read = loaded->layers.back();
        // Comparing the JSON of the two layers covers every member the file format writes in one
        // step, and a member added to the format later is included without a change here.
        QCOMPARE(layer_to_json(read).dump(), layer_to_json(top).dump());
        QCOMPARE(loaded->audio_waveform, project.audio_waveform);
        QCOMPARE(loaded->audio_duration_ms, 123456);
        QCOMPARE(loaded_value(*loaded, "background"),
                 QStringLiteral("#336699 transparent low-memory"));
        // The encoded bytes themselves must agree, so drawings are neither decoded nor compressed
        // anew on their way through the file.
        QCOMPARE(loaded->encoded(), project.encoded());
        // The keys 1 and 30 have no drawing and must not appear, while frame 9 must, although it
        // is no key.
        QCOMPARE(loaded->nonempty(), (std::set<ImageKey>{{5, bottom}, {9, bottom}}));
        VQ_COMPARE_IMAGES(loaded->decode(5, bottom), test::filled_image(320, 200, Qt::red));
        // Loading sets many values but does not count as a change, so a project just opened has
        // nothing to save.
        QVERIFY(!loaded->modified);
        QCOMPARE(loaded->path, file("all.velloquin2d"));
    }

    void values_are_clamped_and_defaulted_on_load_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("expected");
        // 10.9 is raised to the smallest side, 64, and 99999 is lowered to the largest, 4096,
        // while 12.7 loses its fraction instead of being rounded to 13.
        QTest::newRow("size clamped, fps truncated")
            << QByteArray(q("{'width':10.9,'height':99999,'fps':12.7}")) << "size"
            << "64x4096@12";
        QTest::newRow("fps above 60")
            << QByteArray(q("{'width':100,'height':100,'fps':240}")) << "size"
            << "100x100@60";
        QTest::newRow("defaults") << minimal_json("") << "range"
                                  << "1-120 at 1";
        QTest::newRow("frameEnd 5000") << minimal_json(q("'frameEnd':5000")) << "range"
                                       << "1-2400 at 1";
        // The end is raised to the start first, which leaves the range 10 to 10, and the current
        // frame 50 is then brought into that range. Limiting it before the end is settled could
        // leave it outside.
        QTest::newRow("frameEnd below start")
            << minimal_json(q("'frameStart':10,'frameEnd':3,'currentFrame':50")) << "range"
            << "10-10 at 10";
        QTest::newRow("currentFrame 0")
            << minimal_json(q("'frameStart':4,'currentFrame':0")) << "range"
            << "4-120 at 4";
        // 1e300 fits no integer type, and converting it would be undefined behaviour, so the value
        // has to be limited while it is still a double.
        QTest::newRow("currentFrame huge") << minimal_json(q("'currentFrame':1e300")) << "range"
                                           << "1-120 at 120";
        // 0 is raised to 1, the two 3s become one key and 900 is lowered to the end, 120, so four
        // entries leave three keys.
        QTest::newRow("keys clamped and merged")
            << minimal_json(q("'layers':[{'id':'L'}],'keys':{'L':[0,3,3,900]}")) << "keys"
            << "1,3,120";
        QTest::newRow("keys truncated")
            << minimal_json(q("'layers':[{'id':'L'}],'keys':{'L':[2.9]}")) << "keys"
            << "2";
        // The only key list belongs to an id that no layer has. Layer L is left without one and
        // gets a single key at the start frame, 3. An empty list, in the next row, is treated the
        // same way.
        QTest::newRow("no keys entry")
            << minimal_json(q("'frameStart':3,'layers':[{'id':'L'}],'keys':{'other':[7]}"))
            << "keys"
            << "3";
        QTest::newRow("empty keys")
            << minimal_json(q("'layers':[{'id':'L'}],'keys':{'L':[]}")) << "keys"
            << "1";
        // Only the first 32 layers are kept, so N33 to N40 are dropped.
        QTest::newRow("40 layers") << minimal_json(layers_json(40)) << "layers"
                                   << "32: N1 .. N32";
        // A project has at least one layer, so an empty list is filled with the default one.
        QTest::newRow("no layers") << minimal_json(q("'layers':[]")) << "layers"
                                   << "1: Drawing 1 .. Drawing 1";
        QTest::newRow("active layer named")
            << minimal_json(layers_json(3) + q(",'activeLayerId':'L2'")) << "active"
            << "N2";
        // An id that no layer has falls back to the last layer, not the first.
        QTest::newRow("active layer unknown")
            << minimal_json(layers_json(3) + q(",'activeLayerId':'L9'")) << "active"
            << "N3";
        // The waveform is lenient here: a value of another type gives an empty list, whereas
        // layers or keys of the wrong type refuse the file. A bad value inside the array is still
        // refused.
        QTest::newRow("waveform not an array")
            << minimal_json(q("'audioWaveform':{'a':1}")) << "waveform"
            << "0: ";
        // Values are limited to 0 to 1 one by one, so 2 becomes 1 and -1 becomes 0, and the list
        // keeps its length.
        QTest::newRow("waveform clamped")
            << minimal_json(q("'audioWaveform':[0.5,2,-1]")) << "waveform"
            << "3: 0.5,1,0";
        // 5000 repeated values and the last one make 5001, of which the first 4096 are kept. The
        // last stands apart because JSON allows no comma before the closing bracket.
        QTest::newRow("waveform cut at 4096")
            << minimal_json("\"audioWaveform\":[" + QByteArray("0.25,").repeated(5000) + "0.25]")
            << "waveform"
            << "4096: 0.25,0.25,0.25";
        QTest::newRow("negative duration")
            << minimal_json(q("'audioDurationMs':-5,'audioPath':'a'")) << "sound"
            << "a 0";
        // The short form doubles each digit, and the result is stored in capitals.
        QTest::newRow("colour forms") << minimal_json(q("'backgroundColor':'#abc'")) << "background"
                                      << "#AABBCC opaque normal";
        // Text that is no colour gives the default white, while a value that is not text at all
        // refuses the file.
        QTest::newRow("colour unusable")
            << minimal_json(q("'backgroundColor':'fog'")) << "background"
            << "#FFFFFF opaque normal";
        // Null would be the wrong type for each of these members, yet it must act like a missing
        // member and not raise an error.
        QTest::newRow("null means absent")
            << minimal_json(q("'frameEnd':null,'backgroundColor':null,'layers':null")) << "range"
            << "1-120 at 1";
    }
    void values_are_clamped_and_defaulted_on_load()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, field);
        QFETCH(QString, expected);
        const auto loaded = load_json(json);
        QCOMPARE(loaded_value(*loaded, field), expected);
        // Even when values were corrected, the project does not count as modified, so opening such
        // a file does not ask for a save.
        QVERIFY(!loaded->modified);
    }

    void only_frame_entries_of_loaded_layers_in_range_are_taken()
    {
        // The second layer is called sub so that the entries below with sub in their path name a
        // real layer. They must be dropped for their form or folder, not for an unknown id.
        const QByteArray json = minimal_json(
            q("'frameEnd':10,'layers':[{'id':'a'},{'id':'sub'}],'keys':{'a':[1,3],'sub':[1]}"));
        // Two of the eleven entries may be taken: the one at key 3 and the one at frame 5, which
        // is in range without being a key. The others are passed over without an error.
        const auto loaded = load_json(json, {{"frames/3/a.png", "three"},
                                             {"frames/5/a.png", "not a key"},
                                             {"frames/abc/a.png", "frame not a number"},
                                             {"frames/-1/a.png", "negative"},
                                             {"frames/7/sub/a.png", "four parts"},
                                             {"frames/3/nobody.png", "no such layer"},
                                             {"frames/11/a.png", "after the end"},
                                             {"frames/3/sub.txt", "not png"},
                                             {"other/3/sub.png", "other folder"},
                                             {"frames/3/", "folder"},
                                             {"notes.txt", "text"}});
        const std::map<ImageKey, QByteArray> expected{{{3, "a"}, "three"}, {{5, "a"}, "not a key"}};
        QCOMPARE(loaded->encoded(), expected);
        QCOMPARE(loaded->nonempty(), (std::set<ImageKey>{{3, "a"}, {5, "a"}}));

        // Bytes that are no PNG read as a blank key and go back to the file unchanged.
        VQ_COMPARE_IMAGES(loaded->decode(3, "a"), empty_image(64, 64));
        loaded->save(file("again.velloquin2d"));
        std::vector<Entry> entries = read_zip(file("again.velloquin2d"));
        // The entries that were passed over on loading are not carried along, so the JSON and the
        // two drawings remain.
        QCOMPARE(entries.size(), std::size_t(3));
        // The JSON comes first and the drawings follow in the order of their frames.
        QCOMPARE(entries[0].name, QByteArray("project.json"));
        QCOMPARE(entries[1].name, QByteArray("frames/3/a.png"));
        QCOMPARE(entries[1].bytes, QByteArray("three"));
        QCOMPARE(entries[2].name, QByteArray("frames/5/a.png"));
        // write_zip() stored this entry without compression, so saving has packed it anew with
        // deflate while its contents stayed the same.
        QCOMPARE(entries[2].method, zip_uint16_t(ZIP_CM_DEFLATE));
    }

    // Each row gives an id as JSON text and the entry name that this raw id would lead to, so that
    // the drawing can be found under the old name and moved to the new id.
    void an_id_unusable_as_entry_name_is_replaced_data()
    {
        QTest::addColumn<QByteArray>("id_json");
        QTest::addColumn<QByteArray>("entry");
        QTest::newRow("slash") << QByteArray(q("'a/b'")) << QByteArray("frames/2/a/b.png");
        QTest::newRow("empty") << QByteArray(q("''")) << QByteArray("frames/2/.png");
        QTest::newRow("blanks") << QByteArray(q("'  '")) << QByteArray("frames/2/  .png");
        QTest::newRow("dot") << QByteArray(q("'.'")) << QByteArray("frames/2/..png");
        QTest::newRow("dot dot") << QByteArray(q("'..'")) << QByteArray("frames/2/...png");
        // C++ turns the four backslashes into two, and JSON turns those into one, so the id is a,
        // a backslash and b. The entry name passes through C++ only and needs just two.
        QTest::newRow("backslash") << QByteArray(q("'a\\\\b'")) << QByteArray("frames/2/a\\b.png");
        // An entry name is a C string and would end at the zero character, so no drawing can be
        // supplied for this id.
        QTest::newRow("nul") << QByteArray(q("'a\\u0000b'")) << QByteArray();
    }
    void an_id_unusable_as_entry_name_is_replaced()
    {
        QFETCH(QByteArray, id_json);
        QFETCH(QByteArray, entry);
        // The odd id stands in three places: the layer, the active layer and the keys. All three
        // have to follow when the id is replaced, while the layer called plain must stay as it is.
        const QByteArray json = minimal_json(q("'layers':[{'id':'plain'},{'id':") + id_json +
                                             q(",'name':'odd'}],'activeLayerId':") + id_json +
                                             q(",'keys':{'plain':[4],") + id_json + ":[2,6]}");
        Entries images;
        if (!entry.isEmpty())
            images.push_back({entry, png_bytes(test::filled_image(64, 64, Qt::green))});
        const auto loaded = load_json(json, images);

        const Layer &odd = loaded->layers.back();
        QCOMPARE(odd.name, QStringLiteral("odd"));
        // The new id is random, so its form is checked and not its value: the prefix and twelve
        // hexadecimal digits in lower case.
        QVERIFY(QRegularExpression("^layer_[0-9a-f]{12}$").match(odd.id).hasMatch());
        // The active layer and the keys must point to the new id. Had they kept the old one, the
        // keys 2 and 6 would be lost and another layer might become active.
        QCOMPARE(loaded->active_layer_id, odd.id);
        QCOMPARE(loaded->keys[odd.id], (std::set<int>{2, 6}));
        QCOMPARE(loaded->keys["plain"], std::set<int>{4});

        // The drawing survives the next save and load under the new id.
        loaded->save(file("renamed.velloquin2d"));
        const auto again = RasterProject::load(file("renamed.velloquin2d"));
        // The new id is usable as an entry name, so the second load has to keep it and not replace
        // it again.
        QCOMPARE(again->layers.back().id, odd.id);
        QCOMPARE(again->keys[odd.id], (std::set<int>{2, 6}));
        if (!entry.isEmpty())
            VQ_COMPARE_IMAGES(again->decode(2, odd.id), test::filled_image(64, 64, Qt::green));
    }

    void a_repeated_id_gets_a_fresh_one_with_the_same_drawings()
    {
        // Both layers claim the same keys and the same drawing, as the file cannot tell them
        // apart. The first keeps the id, and the second gets its own id and its own copy of both.
        const QByteArray json = minimal_json(q(
            "'layers':[{'id':'L','name':'first'},{'id':'L','name':'second'}],'keys':{'L':[1,2]}"));
        const auto loaded = load_json(json, {{"frames/2/L.png", "drawing"}});
        QCOMPARE(loaded->layers.front().id, QStringLiteral("L"));
        const QString second = loaded->layers.back().id;
        // Two layers with one id would share a single entry in the maps for keys and drawings, so
        // an edit in one would change the other.
        QVERIFY(second != QStringLiteral("L"));
        QCOMPARE(loaded->keys[second], (std::set<int>{1, 2}));
        QCOMPARE(loaded->encoded().at(ImageKey(2, second)), QByteArray("drawing"));
        QCOMPARE(loaded->encoded().at(ImageKey(2, "L")), QByteArray("drawing"));
    }

    void a_broken_file_is_refused_with_its_cause_data()
    {
        QTest::addColumn<QByteArray>("contents"); // raw file bytes, or a project.json
        QTest::addColumn<bool>("archive");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty file") << QByteArray() << false << "not a ZIP archive";
        QTest::newRow("text file") << QByteArray("just some text") << false << "not a ZIP archive";
        QTest::newRow("cut archive")
            << QByteArray("PK\x03\x04\x14\x00\x00\x00") << false << "not a ZIP archive";
        // Empty contents with the archive flag set mean an archive that lacks project.json, not
        // one with an empty project.json.
        QTest::newRow("no project.json") << QByteArray() << true << "project.json is missing";
        // The byte 0xff occurs in no valid UTF-8 text, so this is caught before the JSON is
        // parsed.
        QTest::newRow("not UTF-8")
            << QByteArray("{\"width\":\"\xff\"}") << true << "project.json is not UTF-8";
        // The text has 9 bytes and stops where a value is due, so the error is reported at byte
        // 10, just past the end.
        QTest::newRow("not JSON") << QByteArray("{\"width\":") << true
                                  << "project.json is not JSON (error at byte 10)";
        QTest::newRow("not an object")
            << QByteArray("[1]") << true << "project.json is not a JSON object";
        QTest::newRow("width missing")
            << QByteArray(q("{'height':64,'fps':1}")) << true << "width is missing";
        QTest::newRow("height missing")
            << QByteArray(q("{'width':64,'fps':1}")) << true << "height is missing";
        QTest::newRow("fps missing")
            << QByteArray(q("{'width':64,'height':64}")) << true << "fps is missing";
        // Here the type is wrong, which refuses the file. A number out of range is corrected
        // instead, as the table of clamped values shows, so the two cases must stay apart.
        QTest::newRow("width as text") << QByteArray(q("{'width':'64','height':64,'fps':1}"))
                                       << true << "width is not a number";
        QTest::newRow("frameEnd as text")
            << minimal_json(q("'frameEnd':'9'")) << true << "frameEnd is not a number";
        QTest::newRow("layers not an array")
            << minimal_json(q("'layers':{}")) << true << "layers is not an array";
        QTest::newRow("layer not an object")
            << minimal_json(q("'layers':[3]")) << true << "a layer is not an object";
        QTest::newRow("layer opacity as text") << minimal_json(q("'layers':[{'opacity':'half'}]"))
                                               << true << "layer opacity is not a number";
        QTest::newRow("keys not an object")
            << minimal_json(q("'keys':[1]")) << true << "keys is not an object";
        // The message names the layer by its id, so a user can tell which of several key lists is
        // broken.
        QTest::newRow("key list not an array")
            << minimal_json(q("'layers':[{'id':'L'}],'keys':{'L':5}")) << true
            << "keys of layer L is not an array";
        QTest::newRow("key not a number")
            << minimal_json(q("'layers':[{'id':'L'}],'keys':{'L':[1,'2']}")) << true
            << "keys of layer L hold a value that is not a number";
        QTest::newRow("activeLayerId not text")
            << minimal_json(q("'activeLayerId':1")) << true << "activeLayerId is not text";
        QTest::newRow("waveform value not a number")
            << minimal_json(q("'audioWaveform':[0.5,'loud']")) << true
            << "audioWaveform holds a value that is not a number";
        QTest::newRow("duration as text") << minimal_json(q("'audioDurationMs':'9'")) << true
                                          << "audioDurationMs is not a number";
        QTest::newRow("background not text") << minimal_json(q("'backgroundColor':16777215"))
                                             << true << "backgroundColor is not text";
        // The number 1 is not accepted as true.
        QTest::newRow("flag not a boolean") << minimal_json(q("'transparentBackground':1")) << true
                                            << "transparentBackground is not true or false";
    }
    void a_broken_file_is_refused_with_its_cause()
    {
        QFETCH(QByteArray, contents);
        QFETCH(bool, archive);
        QFETCH(QString, message);
        const QString broken = file("broken.velloquin2d");
        if (archive) {
            // The substitute entry is needed because libzip writes no file at all for an archive
            // without entries.
            write_zip(broken, contents.isEmpty() ? Entries{{"other.txt", "x"}}
                                                 : Entries{{"project.json", contents}});
        } else {
            QFile out(broken);
            QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(contents);
        }
        try {
            // QFAIL is reached only if load() returns. An exception of another type is not caught
            // here and fails the test as well.
            RasterProject::load(broken);
            QFAIL("the file loaded");
        } catch (const ProjectError &error) {
            QCOMPARE(error.message(), message);
        }
    }

    void a_damaged_drawing_entry_is_refused()
    {
        // The entry is stored uncompressed, so these 280 bytes appear unchanged in the file and
        // can be searched for. The text is long enough not to be found elsewhere by chance.
        const QByteArray drawing = QByteArray("drawing bytes ").repeated(20);
        write_zip(file("damaged.velloquin2d"),
                  {{"project.json", minimal_json(q("'layers':[{'id':'L'}]"))},
                   {"frames/1/L.png", drawing}});
        QByteArray bytes = file_bytes(file("damaged.velloquin2d"));
        const qsizetype at = bytes.indexOf(drawing);
        // A match at 0 is impossible in a sound archive, since the entry's header comes before its
        // contents.
        QVERIFY(at > 0);
        // One letter changes and the length stays, so the archive still opens and only the entry's
        // recorded CRC gives the damage away.
        bytes[at + 3] = 'X';
        QFile out(file("damaged.velloquin2d"));
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bytes);
        // Closing flushes the bytes to disk. Without it load() could see a file that is still
        // empty or incomplete.
        out.close();
        try {
            RasterProject::load(file("damaged.velloquin2d"));
            QFAIL("the file loaded");
        } catch (const ProjectError &error) {
            // One damaged drawing refuses the whole project, unlike an entry that reads well but
            // is no PNG, which loads as a blank key.
            QCOMPARE(error.message(), QStringLiteral("frames/1/L.png cannot be read: CRC error"));
        }
    }

    void a_file_that_cannot_be_opened_names_the_reason()
    {
        // Gives the text of the error, or an empty string if the load succeeded, which matches
        // neither of the expected messages.
        const auto message = [](const QString &path) {
            try {
                RasterProject::load(path);
            } catch (const ProjectError &error) {
                return error.message();
            }
            return QString();
        };
        // The part after the colon is the system's own error text, so the wording depends on the
        // platform and its language.
        QCOMPARE(message(file("absent.velloquin2d")),
                 QStringLiteral("the file cannot be opened: No such file or directory"));
        QCOMPARE(message(folder_.path()),
                 QStringLiteral("the file cannot be opened: Is a directory"));
    }

    void saving_creates_missing_folders_and_replaces_the_old_file()
    {
        // Neither folder exists yet, so the save has to create two levels.
        const QString target = file("deep/er/scene.velloquin2d");
        RasterProject first;
        first.save(target);
        RasterProject second(128, 128, 8);
        second.save(target);
        // A new project is 1920 wide, so 128 shows that the second project has replaced the first.
        QCOMPARE(RasterProject::load(target)->width, 128);
        QVERIFY(!QFile::exists(target + ".tmp"));
    }

    void a_failed_save_leaves_the_old_file_data()
    {
        // The obstacle selects a branch in the test below, and %1 in a message stands for the path
        // of the target file.
        QTest::addColumn<QString>("obstacle");
        QTest::addColumn<QString>("message");
        QTest::newRow("temporary name taken by a folder")
            << "tmp folder"
            << "cannot write %1.tmp: Operation not supported";
        QTest::newRow("target is a folder") << "target folder"
                                            << "cannot replace %1: Is a directory";
        QTest::newRow("drawing cannot be encoded") << "null drawing"
                                                   << "a drawing could not be encoded as PNG";
    }
    void a_failed_save_leaves_the_old_file()
    {
        QFETCH(QString, obstacle);
        QFETCH(QString, message);
        const QString target = file("kept.velloquin2d");
        // The rows share one folder, and an earlier row may have left a file or a folder at either
        // path. QFile::remove() handles the file and removeRecursively() the folder; each does
        // nothing useful to the other kind, so both are called.
        QFile::remove(target);
        QDir(target).removeRecursively();
        QDir(target + ".tmp").removeRecursively();
        RasterProject old_project;
        old_project.save(target);
        const QByteArray old_bytes = file_bytes(target);

        RasterProject project(100, 100, 10);
        // Set by hand so that the check after the failed save can tell whether the mark was
        // cleared too early.
        project.modified = true;
        if (obstacle == "tmp folder") {
            // The inner folder makes the obstacle a folder that is not empty, so it cannot simply
            // be removed or replaced by a file.
            QVERIFY(QDir().mkpath(target + ".tmp/inside"));
        } else if (obstacle == "target folder") {
            // The old file has to give way before a folder can take its name, so this row has no
            // old contents to compare at the end.
            QFile::remove(target);
            QVERIFY(QDir().mkpath(target + "/inside"));
        } else {
            // The PNG writer refuses images wider than a million pixels.
            const QString id = project.layers.front().id;
            QImage &image = project.edit_image(1, id);
            // The image is replaced as a whole through the reference, at a width one pixel past
            // the limit. Its height of 1 keeps it to about 4 MB.
            image = QImage(1000001, 1, argb32());
            image.fill(Qt::red);
            // Marks the drawing as changed, so that the save has to encode it and meets the
            // refusal.
            project.mark_dirty(1, id);
        }
        try {
            project.save(target);
            QFAIL("the save succeeded");
        } catch (const ProjectError &error) {
            QCOMPARE(error.message(), message.arg(target));
        }
        // The project must look unsaved after a failure: still modified, and with no path taken
        // over from the attempt.
        QVERIFY(project.modified);
        QVERIFY(project.path.isEmpty());
        // Where the old file still exists it must be the same byte for byte. Where a folder stands
        // in its place, the failure comes at the last step, after the temporary file was written,
        // so that file has to be cleaned up.
        if (obstacle != "target folder")
            QCOMPARE(file_bytes(target), old_bytes);
        else
            QVERIFY(!QFile::exists(target + ".tmp"));
    }

    void a_save_into_a_file_instead_of_a_folder_reports_why()
    {
        // An empty plain file takes the name that the save needs for a folder, so creating the
        // folder fails before any project data is written.
        QFile blocker(file("blocker"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        RasterProject project;
        try {
            project.save(file("blocker/scene.velloquin2d"));
            QFAIL("the save succeeded");
        } catch (const ProjectError &error) {
            // The message names the folder that could not be created, not the project file inside
            // it.
            QCOMPARE(error.message(), QStringLiteral("cannot create the folder %1: Not a directory")
                                          .arg(file("blocker")));
        }
    }
};

// Images are filled, encoded and decoded without a window system, so the tests also run on a
// machine without a display.
QTEST_GUILESS_MAIN(TestProjectFile)
#include "test_project_file.moc"
