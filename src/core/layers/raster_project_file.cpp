// The project file: one ZIP archive holding "project.json" and one PNG entry per stored drawing,
// "frames/{frame}/{layer_id}.png".

#include "core/layers/layer_json.h"
#include "core/layers/raster_project.h"

#include "core/constants.h"
#include "core/layers/safe_file_write.h"
#include "core/layers/zip_reader.h"
#include "core/layers/zip_writer.h"

#include <QLocale>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <new>

namespace vq {

namespace {

const char *const DESCRIPTION_ENTRY = "project.json";
constexpr zip_uint32_t DEFLATE_LEVEL = 3;
// Applies to writing and reading alike: a longer waveform loses its tail.
constexpr std::size_t SAVED_WAVEFORM_VALUES = 4096;

QString entry_name(const ImageKey &key)
{
    // Frame 12 of "layer_a" becomes "frames/12/layer_a.png". The id is filled in last, so a "%1"
    // inside it stays plain text. parse_entry_name is the inverse and must change together with
    // this.
    return QStringLiteral("frames/%1/%2.png").arg(key.first).arg(key.second);
}

// ----- writing -------------------------------------------------------------------------------

nlohmann::ordered_json describe(const RasterProject &project)
{
    nlohmann::ordered_json layers = nlohmann::ordered_json::array();
    nlohmann::ordered_json keys = nlohmann::ordered_json::object();
    for (const Layer &each : project.layers) {
        layers.push_back(layer_to_json(each));
        std::vector<int> frames;
        // A layer without an entry is written with an empty array, which read_key_frames turns
        // into a single key at the first frame.
        if (const auto found = project.keys.find(each.id); found != project.keys.end())
            frames.assign(found->second.begin(), found->second.end());
        keys[each.id.toStdString()] = std::move(frames);
    }
    nlohmann::ordered_json waveform = nlohmann::ordered_json::array();
    const std::size_t saved = std::min(project.audio_waveform.size(), SAVED_WAVEFORM_VALUES);
    for (std::size_t i = 0; i < saved; ++i)
        waveform.push_back(clamp(project.audio_waveform[i], 0.0, 1.0)); // no NaN reaches the file

    nlohmann::ordered_json description;
    description["app"] = std::string(APP_NAME);
    description["version"] = std::string(APP_VERSION);
    description["width"] = project.width;
    description["height"] = project.height;
    description["fps"] = project.fps;
    description["frameStart"] = project.frame_start;
    description["frameEnd"] = project.frame_end;
    description["currentFrame"] = project.current_frame;
    description["layers"] = std::move(layers);
    description["activeLayerId"] = project.active_layer_id.toStdString();
    description["keys"] = std::move(keys);
    description["audioPath"] = project.audio_path.toStdString();
    description["audioWaveform"] = std::move(waveform);
    description["audioDurationMs"] = project.audio_duration_ms;
    description["backgroundColor"] = project.background_color.toStdString();
    description["transparentBackground"] = project.transparent_background;
    description["lowMemoryMode"] = project.low_memory_mode;
    return description;
}

// The buffers handed to the writer are read only when it finishes, so they must outlive it.
void write_archive(int descriptor, const QString &file, const std::string &description,
                   const std::map<ImageKey, QByteArray> &images)
{
    ZipWriter writer(descriptor, file, DEFLATE_LEVEL);
    writer.add(DESCRIPTION_ENTRY, description.data(), description.size());
    for (const auto &[key, bytes] : images) {
        // A key without bytes is a blank one. It gets no image entry, but its frame still stands
        // in "keys", so it loads as a blank key again.
        if (!bytes.isEmpty())
            writer.add(entry_name(key).toUtf8(), bytes.constData(), std::size_t(bytes.size()));
    }
    writer.finish();
}

// ----- reading -------------------------------------------------------------------------------

// A project file comes from anywhere: every size it declares is checked before memory is taken
// for it. Saved projects stay far inside these limits (a few megabytes of description, PNG
// entries hardly larger than their own compressed form).
constexpr zip_uint64_t MEBIBYTE = 1024 * 1024;
// These limits apply to the unpacked content, since a small archive can declare entries that
// expand enormously.
constexpr zip_uint64_t MAX_DESCRIPTION_BYTES = 64 * MEBIBYTE;
// Above the PNG of the largest canvas at its worst (4096 x 4096 pixels of noise).
constexpr zip_uint64_t MAX_IMAGE_ENTRY_BYTES = 128 * MEBIBYTE;
constexpr int MAX_JSON_DEPTH = 64;
constexpr std::size_t MAX_JSON_VALUES = 1'000'000;

nlohmann::json read_description(ZipReader &archive)
{
    const std::optional<std::uint64_t> index = archive.find(DESCRIPTION_ENTRY);
    if (!index)
        throw ProjectError(QStringLiteral("project.json is missing"));
    const QByteArray bytes = archive.read(*index, DESCRIPTION_ENTRY, MAX_DESCRIPTION_BYTES);
    if (!bytes.isValidUtf8())
        throw ProjectError(QStringLiteral("project.json is not UTF-8"));
    // Bounds the parsed tree, which takes far more memory per value than the text does.
    std::size_t values = 0;
    // The parser calls this while it builds the tree, so throwing here stops a hostile or damaged
    // file before the tree has grown. Returning true keeps the value.
    const auto bounded = [&values](int depth, nlohmann::json::parse_event_t event,
                                   nlohmann::json &) {
        using Event = nlohmann::json::parse_event_t;
        // The outermost object opens at depth 0, so 64 levels pass and the 65th is refused.
        const bool opens = event == Event::object_start || event == Event::array_start;
        // The depth of an opening object or array counts the ones around it.
        if (opens && depth >= MAX_JSON_DEPTH)
            throw ProjectError(
                QStringLiteral("project.json is nested more than %1 deep").arg(MAX_JSON_DEPTH));
        // Containers and plain values count, member names and closing brackets do not: {"a": [1,
        // 2]} counts 4. Because of the short circuit, `values` grows only for the events that
        // count.
        if ((opens || event == Event::value) && ++values > MAX_JSON_VALUES)
            throw ProjectError(QStringLiteral("project.json holds more than %1 values")
                                   .arg(QLocale(QLocale::English).toString(MAX_JSON_VALUES)));
        return true;
    };
    nlohmann::json description;
    try {
        description = nlohmann::json::parse(bytes.begin(), bytes.end(), bounded);
    } catch (const nlohmann::json::parse_error &error) {
        throw ProjectError(
            QStringLiteral("project.json is not JSON (error at byte %1)").arg(error.byte));
    } catch (const nlohmann::json::out_of_range &) {
        // A number such as 1e999 is valid JSON that no double can hold.
        throw ProjectError(QStringLiteral("project.json holds a number too large to read"));
    }
    // An array or a bare number is valid JSON as well, but the members are looked up by name.
    if (!description.is_object())
        throw ProjectError(QStringLiteral("project.json is not a JSON object"));
    return description;
}

// Integers are truncated toward zero; the limit keeps the conversion defined for any number
// while staying far outside every range that is clamped afterwards.
int whole_number(double value)
{
    // 23.9 gives 23, -0.5 gives 0 and 1e12 gives 1000000000. Converting a double outside the range
    // of int would be undefined behaviour.
    return static_cast<int>(clamp(value, -1e9, 1e9));
}

// Typed access to the members of "project.json". A member that is absent or null takes its
// default; one of another JSON type is refused with an error naming it.
class Description
{
public:
    explicit Description(const nlohmann::json &root) : root_(root) {}

    // The pointer leads into the parsed tree and is valid as long as that tree is.
    const nlohmann::json *member(const char *key) const
    {
        const auto found = root_.find(key);
        return found == root_.end() || found->is_null() ? nullptr : &*found;
    }

    // Integers pass through double too, which is exact up to 2^53.
    std::optional<double> number(const char *key) const
    {
        const nlohmann::json *value = member(key);
        if (!value)
            return std::nullopt;
        if (!value->is_number())
            throw ProjectError(QStringLiteral("%1 is not a number").arg(QLatin1String(key)));
        return value->get<double>();
    }

    // For members without a sensible default. Only the conversion to int is bounded here; the
    // range of the value is left to the caller.
    int required_integer(const char *key) const
    {
        const std::optional<double> value = number(key);
        if (!value)
            throw ProjectError(QStringLiteral("%1 is missing").arg(QLatin1String(key)));
        return whole_number(*value);
    }

    int integer(const char *key, int fallback) const
    {
        const std::optional<double> value = number(key);
        return value ? whole_number(*value) : fallback;
    }

    // An empty string counts as present and is returned as such; only an absent or null member
    // gives none.
    std::optional<QString> text(const char *key) const
    {
        const nlohmann::json *value = member(key);
        if (!value)
            return std::nullopt;
        if (!value->is_string())
            throw ProjectError(QStringLiteral("%1 is not text").arg(QLatin1String(key)));
        return QString::fromStdString(value->get<std::string>());
    }

    bool flag(const char *key, bool fallback) const
    {
        const nlohmann::json *value = member(key);
        if (!value)
            return fallback;
        if (!value->is_boolean())
            throw ProjectError(QStringLiteral("%1 is not true or false").arg(QLatin1String(key)));
        return value->get<bool>();
    }

    // `is_type` is one of the json type tests, such as &nlohmann::json::is_array, and `type_name`
    // completes the error message. A null result means absent, never wrongly typed, so callers
    // need only the one test.
    const nlohmann::json *typed(const char *key, bool (nlohmann::json::*is_type)() const noexcept,
                                const char *type_name) const
    {
        const nlohmann::json *value = member(key);
        if (value && !(value->*is_type)())
            throw ProjectError(
                QStringLiteral("%1 is not %2").arg(QLatin1String(key), QLatin1String(type_name)));
        return value;
    }

private:
    // Only a reference: read_project keeps the tree alive for as long as it uses this object and
    // the pointers taken from it.
    const nlohmann::json &root_;
};

// An id must be usable as the file-name part of "frames/{frame}/{id}.png".
bool usable_as_entry_name(const QString &id)
{
    // Trimming serves the test only, so " .. " is refused while "a b" passes unchanged. A
    // separator or a null character in the id would break the entry name apart or cut it short.
    const QString trimmed = id.trimmed();
    return !trimmed.isEmpty() && trimmed != QLatin1String(".") && trimmed != QLatin1String("..") &&
           !id.contains(QLatin1Char('/')) && !id.contains(QLatin1Char('\\')) &&
           !id.contains(QChar(0));
}

// The layers of the file, with the id each was read under: the keys and images of that id
// belong to the layer even when it had to get a fresh id.
struct LoadedLayers
{
    std::vector<Layer> layers;
    // One file id can belong to several layers. If two layers are both called "a", the first keeps
    // "a", the second gets a fresh id, and the list under "a" holds both, so each receives the
    // keys and drawings stored for "a".
    std::map<QString, std::vector<QString>> ids_by_file_id;
    int layers_beyond_limit = 0;
};

// None for a value that is not an object or has no text id. Such a layer gets no entry in
// ids_by_file_id, so no keys or drawings of the file reach it.
std::optional<QString> file_id_of(const nlohmann::json &object)
{
    const auto id = object.is_object() ? object.find("id") : object.end();
    if (id == object.end() || !id->is_string())
        return std::nullopt;
    return QString::fromStdString(id->get<std::string>());
}

LoadedLayers read_layers(const nlohmann::json *array)
{
    LoadedLayers loaded;
    if (!array)
        return loaded;
    // All ids of the file are collected before any layer is read, so that a fresh id cannot equal
    // the id of a layer further down, which would then be taken for the repeated one.
    std::set<QString> file_ids;
    for (const nlohmann::json &object : *array) {
        if (const std::optional<QString> file_id = file_id_of(object))
            file_ids.insert(*file_id);
    }
    std::set<QString> taken;
    for (const nlohmann::json &object : *array) {
        if (int(loaded.layers.size()) == MAX_LAYERS) {
            // Their ids are not recorded, so unless a loaded layer shares the id, read_images
            // reports their drawings among the other entries.
            ++loaded.layers_beyond_limit;
            continue;
        }
        Layer layer = layer_from_json(object);
        const std::optional<QString> file_id = file_id_of(object);
        // A repeated id would merge two layers' drawings; an unusable one would lose them.
        if (!usable_as_entry_name(layer.id) || taken.count(layer.id)) {
            do {
                // Tried again until the id differs both from those already given out and from
                // every id written in the file.
                layer.id = new_id(QStringLiteral("layer_"));
            } while (taken.count(layer.id) || file_ids.count(layer.id));
        }
        taken.insert(layer.id);
        // Recorded under the id in the file, not the one the layer ended up with, because the keys
        // and entry names still use the former.
        if (file_id)
            loaded.ids_by_file_id[*file_id].push_back(layer.id);
        loaded.layers.push_back(std::move(layer));
    }
    return loaded;
}

// Needs the project's frame range to be settled, since frames outside it move to its ends: with
// frames 1 to 120, [0, 5, 5, 130] gives {1, 5, 120}. Drawings are treated differently: read_images
// drops those outside the range, so a moved key does not bring its drawing along.
std::set<int> read_key_frames(const nlohmann::json &frames, const QString &file_id,
                              const RasterProject &project)
{
    const QString owner = QStringLiteral("keys of layer %1").arg(file_id);
    if (!frames.is_array())
        throw ProjectError(owner + QStringLiteral(" is not an array"));
    std::set<int> result;
    for (const nlohmann::json &frame : frames) {
        if (!frame.is_number())
            throw ProjectError(owner + QStringLiteral(" hold a value that is not a number"));
        result.insert(
            int(clamp(whole_number(frame.get<double>()), project.frame_start, project.frame_end)));
    }
    // Gives each layer listed in "keys" at least one key, even when its array is empty.
    if (result.empty())
        result.insert(project.frame_start);
    return result;
}

// A waveform that is no array counts as absent, unlike the members read through typed(), but an
// array holding anything other than numbers is refused.
std::vector<double> read_waveform(const nlohmann::json *values)
{
    std::vector<double> waveform;
    if (!values || !values->is_array())
        return waveform;
    for (const nlohmann::json &value : *values) {
        // Tested before the value is looked at, so whatever follows the limit is neither checked
        // nor refused.
        if (waveform.size() == SAVED_WAVEFORM_VALUES)
            break;
        if (!value.is_number())
            throw ProjectError(QStringLiteral("audioWaveform holds a value that is not a number"));
        waveform.push_back(clamp(value.get<double>(), 0.0, 1.0));
    }
    return waveform;
}

// "frames/{frame}/{id}.png" gives (frame, id); any other name gives none. The id may itself hold
// "/" here, which only the rewritten ids of a file do; the caller matches ids against the file.
std::optional<std::pair<int, QString>> parse_entry_name(const QString &name)
{
    const QLatin1String folder("frames/");
    const QLatin1String extension(".png");
    if (!name.startsWith(folder) || !name.endsWith(extension))
        return std::nullopt;
    // The first slash after the folder ends the frame number and the rest is the id. In
    // "frames/12/layer_a.png" it is at index 9, which leaves "12" and, of the 21 characters, 21 -
    // 4 - 9 - 1 = 7 for "layer_a".
    const qsizetype slash = name.indexOf(QLatin1Char('/'), folder.size());
    if (slash < 0 || slash + 1 > name.size() - extension.size())
        return std::nullopt;
    const QString frame_text = name.mid(folder.size(), slash - folder.size());
    // toInt alone would also accept a sign, as in "+5", which entry_name does not write for a
    // frame. Leading zeros pass, so "007" is frame 7.
    const bool digits =
        !frame_text.isEmpty() && std::all_of(frame_text.begin(), frame_text.end(), [](QChar c) {
            return c >= QLatin1Char('0') && c <= QLatin1Char('9');
        });
    // Turns false for digits that do not fit an int, such as 99999999999.
    bool in_range = false;
    const int frame = frame_text.toInt(&in_range);
    if (!digits || !in_range)
        return std::nullopt;
    // The id may be empty, as in "frames/12/.png". The caller then looks for a layer whose id in
    // the file was empty too.
    return std::pair(frame, name.mid(slash + 1, name.size() - extension.size() - slash - 1));
}

// What the rules of loading leave out of a file, for a caller that tells the user.
struct LeftOut
{
    int layers = 0;
    int drawings_outside_frames = 0;
    QStringList other_entries;

    // Gives one sentence for each kind that occurred and an empty list when nothing was dropped.
    // It takes the project for its final frame range, so it must run after that has been settled.
    QStringList sentences(const RasterProject &project) const
    {
        constexpr int NAMES_SHOWN = 5;
        QStringList result;
        if (layers > 0)
            result << QStringLiteral("%1 layers beyond the first %2 were left out")
                          .arg(layers)
                          .arg(MAX_LAYERS);
        if (drawings_outside_frames > 0)
            result << QStringLiteral("%1 drawings outside the frames %2-%3 were left out")
                          .arg(drawings_outside_frames)
                          .arg(project.frame_start)
                          .arg(project.frame_end);
        if (!other_entries.isEmpty()) {
            // Seven names show as the first five and "and 2 more", which keeps the message short
            // for an archive full of foreign files.
            QString names = other_entries.mid(0, NAMES_SHOWN).join(QStringLiteral(", "));
            if (other_entries.size() > NAMES_SHOWN)
                names += QStringLiteral(" and %1 more").arg(other_entries.size() - NAMES_SHOWN);
            // The names come from the file and are filled in last, so a percent sign in them is
            // not taken for a placeholder.
            result << QStringLiteral("%1 entries that name no drawing of a loaded layer were left "
                                     "out: %2")
                          .arg(other_entries.size())
                          .arg(names);
        }
        return result;
    }
};

void read_images(ZipReader &archive, const std::map<QString, std::vector<QString>> &ids_by_file_id,
                 RasterProject &project, LeftOut &left_out)
{
    for (std::uint64_t index = 0; index < archive.entry_count(); ++index) {
        const std::optional<QString> name = archive.entry_name(index);
        // Folder entries hold nothing that could be lost.
        if (!name || *name == QLatin1String(DESCRIPTION_ENTRY) || name->endsWith(QLatin1Char('/')))
            continue;
        const std::optional<std::pair<int, QString>> parsed = parse_entry_name(*name);
        // An unparsable name and an id that no loaded layer had both end at end(), so one test
        // covers the two.
        const auto owners = parsed ? ids_by_file_id.find(parsed->second) : ids_by_file_id.end();
        if (owners == ids_by_file_id.end()) {
            left_out.other_entries << *name;
            continue;
        }
        const int frame = parsed->first;
        // Checked before the entry is read, so a drawing that is left out costs no memory.
        if (frame < project.frame_start || frame > project.frame_end) {
            ++left_out.drawings_outside_frames;
            continue;
        }
        const QByteArray bytes = archive.read(index, *name, MAX_IMAGE_ENTRY_BYTES);
        // Layers that shared the id in the file each get the drawing; the QByteArray copies share
        // one buffer. Storing adds no key, so an entry at a frame absent from "keys" does not
        // create one.
        for (const QString &layer_id : owners->second) {
            project.store_file_image(frame, layer_id, bytes);
        }
    }
}

} // namespace

void RasterProject::save(const QString &target)
{
    // file_content takes the encoded bytes as they stand, so every stroke must be encoded first. A
    // key still dirty afterwards would be saved with its earlier drawing, hence the error before
    // the target is touched.
    commit_all();
    if (!dirty_.empty())
        throw ProjectError(QStringLiteral("a drawing could not be encoded as PNG"));
    write_file(target, file_content());
    // Set only once the file has been written: if writing throws, the project keeps its old path
    // and still counts as modified.
    path = target;
    modified = false;
}

ProjectFileContent RasterProject::file_content() const
{
    try {
        // Written without line breaks and with non-ASCII characters escaped. Copying the image map
        // shares the byte buffers, and a later change in the store gives the store its own bytes,
        // so the content stays as it was taken.
        return {describe(*this).dump(-1, ' ', true), encoded_};
    } catch (const std::bad_alloc &) {
        throw ProjectError(QStringLiteral("there is not enough memory to save the project"));
    }
}

void RasterProject::write_file(const QString &target, const ProjectFileContent &content)
{
    try {
        // The archive goes to the temporary file's descriptor; its name is passed along beside it.
        // `content` is only read and holds its own data, so the project may change while this runs
        // on another thread.
        replace_file(target, [&](int descriptor, const QString &temporary) {
            write_archive(descriptor, temporary, content.description, content.images);
        });
    } catch (const std::bad_alloc &) {
        throw ProjectError(QStringLiteral("there is not enough memory to save the project"));
    }
}

namespace {

// The order of the steps matters: the frame range comes first because keys and drawings are
// checked against it, then the layers because keys, active layer and drawings are matched through
// their file ids, and the images last.
std::unique_ptr<RasterProject> read_project(const QString &source, QStringList *left_out)
{
    ZipReader archive(source);
    const nlohmann::json root = read_description(archive);
    const Description description(root);

    auto project = std::make_unique<RasterProject>(description.required_integer("width"),
                                                   description.required_integer("height"),
                                                   description.required_integer("fps"));
    // A start beyond the last allowed frame would leave no frame that editing may use.
    project->frame_start = int(clamp(description.integer("frameStart", 1), 1, MAX_FRAMES));
    // An end before the start is raised to it: frameStart 50 with frameEnd 10 gives the single
    // frame 50.
    project->frame_end =
        std::max(project->frame_start, std::min(MAX_FRAMES, description.integer("frameEnd", 120)));
    project->current_frame = int(
        clamp(description.integer("currentFrame", 1), project->frame_start, project->frame_end));

    LoadedLayers loaded =
        read_layers(description.typed("layers", &nlohmann::json::is_array, "an array"));
    // Covers an absent list as well as an empty one, so the project keeps its minimum of one
    // layer.
    if (loaded.layers.empty())
        loaded.layers.push_back(project->layers.front()); // the constructor's "Drawing 1"
    project->layers = std::move(loaded.layers);

    const std::optional<QString> active = description.text("activeLayerId");
    const auto active_owners =
        active ? loaded.ids_by_file_id.find(*active) : loaded.ids_by_file_id.end();
    // Where several layers shared the id, the first of them becomes active. front() is defined
    // because a list exists only once an id was added to it. An unknown id selects the top layer.
    project->active_layer_id = active_owners != loaded.ids_by_file_id.end()
                                   ? active_owners->second.front()
                                   : project->layers.back().id;

    const nlohmann::json *keys = description.typed("keys", &nlohmann::json::is_object, "an object");
    // The constructor's keys belong to its own layer, which may just have been replaced.
    project->keys.clear();
    // Each layer gets an entry before the file's keys are looked at, so one that "keys" does not
    // mention still has a key.
    for (const Layer &each : project->layers)
        project->keys[each.id] = {project->frame_start};
    if (keys) {
        for (const auto &[file_id, layer_ids] : loaded.ids_by_file_id) {
            // Looked up by the id in the file; the result is then stored under the ids the layers
            // have now.
            const auto frames = keys->find(file_id.toStdString());
            if (frames == keys->end())
                continue;
            const std::set<int> read = read_key_frames(*frames, file_id, *project);
            for (const QString &layer_id : layer_ids)
                project->keys[layer_id] = read;
        }
    }

    project->audio_path = description.text("audioPath").value_or(QString());
    project->audio_waveform = read_waveform(description.member("audioWaveform"));
    const std::optional<double> duration = description.number("audioDurationMs");
    // 9e18 lies just below the largest qint64, about 9.22e18, so the conversion is defined for any
    // large number in the file.
    project->audio_duration_ms = duration ? qint64(clamp(*duration, 0.0, 9e18)) : 0;
    project->background_color = _valid_color(
        description.text("backgroundColor").value_or(QString()), QStringLiteral("#FFFFFF"));
    project->transparent_background = description.flag("transparentBackground", false);
    project->low_memory_mode = description.flag("lowMemoryMode", false);

    LeftOut dropped;
    dropped.layers = loaded.layers_beyond_limit;
    read_images(archive, loaded.ids_by_file_id, *project, dropped);
    // Replaces the caller's list, so it ends up empty when nothing was left out.
    if (left_out)
        *left_out = dropped.sentences(*project);
    project->path = source;
    // Set at the end, so that nothing done while filling the project leaves it marked as changed.
    project->modified = false;
    return project;
}

} // namespace

std::unique_ptr<RasterProject> RasterProject::load(const QString &source, QStringList *left_out)
{
    try {
        // The project is built apart from any open one and released if an error is thrown, so a
        // failed load leaves the caller's current project as it was.
        return read_project(source, left_out);
    } catch (const std::bad_alloc &) {
        throw ProjectError(QStringLiteral("there is not enough memory to load the project"));
    }
}

} // namespace vq
