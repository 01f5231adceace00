// The project file: one ZIP archive holding "project.json" and one PNG entry per stored drawing,
// "frames/{frame}/{layer_id}.png".

#include "core/layers/layer_json.h"
#include "core/layers/raster_project.h"

#include "core/constants.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <nlohmann/json.hpp>
#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace vq {

namespace {

const char *const DESCRIPTION_ENTRY = "project.json";
constexpr zip_uint32_t DEFLATE_LEVEL = 3;
constexpr std::size_t SAVED_WAVEFORM_VALUES = 4096;

QString system_reason(int error_number)
{
    return QString::fromLocal8Bit(std::strerror(error_number));
}

QString zip_reason(int zip_code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, zip_code);
    const QString reason = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    return reason;
}

QString entry_name(const ImageKey &key)
{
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

void add_entry(zip_t *archive, const QByteArray &name, const char *data, std::size_t size)
{
    zip_source_t *source = zip_source_buffer(archive, data, size, 0);
    if (!source)
        throw ProjectError(QString::fromUtf8(zip_strerror(archive)));
    const zip_int64_t index = zip_file_add(archive, name.constData(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        throw ProjectError(QString::fromUtf8(zip_strerror(archive)));
    }
    if (zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, DEFLATE_LEVEL) != 0)
        throw ProjectError(QString::fromUtf8(zip_strerror(archive)));
}

// The buffers handed to libzip are read only inside zip_close, so they must outlive it.
void write_archive(const QString &file, const std::string &description,
                   const std::map<ImageKey, QByteArray> &images)
{
    int code = 0;
    zip_t *archive =
        zip_open(QFile::encodeName(file).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive)
        throw ProjectError(QStringLiteral("cannot write %1: %2").arg(file, zip_reason(code)));
    try {
        add_entry(archive, DESCRIPTION_ENTRY, description.data(), description.size());
        for (const auto &[key, bytes] : images) {
            if (!bytes.isEmpty())
                add_entry(archive, entry_name(key).toUtf8(), bytes.constData(),
                          std::size_t(bytes.size()));
        }
    } catch (const ProjectError &error) {
        zip_discard(archive);
        throw ProjectError(QStringLiteral("cannot write %1: %2").arg(file, error.message()));
    }
    if (zip_close(archive) != 0) {
        const QString reason = QString::fromUtf8(zip_strerror(archive));
        zip_discard(archive);
        throw ProjectError(QStringLiteral("cannot write %1: %2").arg(file, reason));
    }
}

// Until the data is on the disk, a crash after the rename could leave an empty target.
void flush_to_disk(const QString &file)
{
    const int descriptor = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0 || ::fsync(descriptor) != 0) {
        const int error_number = errno;
        if (descriptor >= 0)
            ::close(descriptor);
        throw ProjectError(
            QStringLiteral("cannot write %1: %2").arg(file, system_reason(error_number)));
    }
    ::close(descriptor);
}

// Makes the rename itself durable. The target is already replaced when this runs, so a folder
// that cannot be synced (some file systems refuse) is no reason to report the save as failed.
void sync_folder(const QString &folder)
{
    const int descriptor =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return;
    ::fsync(descriptor);
    ::close(descriptor);
}

// ----- reading -------------------------------------------------------------------------------

// A project file comes from anywhere: every size it declares is checked before memory is taken
// for it. Saved projects stay far inside these limits (at most 1 + 32 x 2400 entries, a few
// megabytes of description, PNG entries hardly larger than their own compressed form).
constexpr zip_int64_t MAX_ARCHIVE_ENTRIES = 100'000;
constexpr zip_uint64_t MEBIBYTE = 1024 * 1024;
constexpr zip_uint64_t MAX_DESCRIPTION_BYTES = 64 * MEBIBYTE;
// Above the PNG of the largest canvas at its worst (4096 x 4096 pixels of noise).
constexpr zip_uint64_t MAX_IMAGE_ENTRY_BYTES = 128 * MEBIBYTE;
// What all entries together may unpack to: a fixed allowance plus a multiple of the file's size,
// so that a small file cannot unpack to gigabytes while a large project still loads.
constexpr zip_uint64_t UNPACK_ALLOWANCE = 256 * MEBIBYTE;
constexpr zip_uint64_t UNPACK_RATIO = 4;
constexpr int MAX_JSON_DEPTH = 64;
constexpr std::size_t MAX_JSON_VALUES = 1'000'000;

struct ZipDiscard
{
    void operator()(zip_t *archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ZipDiscard>;

// The open archive with what its entries may still unpack to.
struct OpenedArchive
{
    Archive archive;
    zip_uint64_t unpack_budget = 0;
};

OpenedArchive open_archive(const QString &file)
{
    const auto cannot_open = [](int error_number) {
        return ProjectError(
            QStringLiteral("the file cannot be opened: %1").arg(system_reason(error_number)));
    };
    const int descriptor = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        throw cannot_open(errno);
    struct stat status;
    if (::fstat(descriptor, &status) != 0) {
        const int error_number = errno;
        ::close(descriptor);
        throw cannot_open(error_number);
    }
    if (S_ISDIR(status.st_mode)) {
        ::close(descriptor);
        throw cannot_open(EISDIR);
    }
    // libzip reads an empty file as an empty archive; for a project file it is no archive at all.
    if (status.st_size == 0) {
        ::close(descriptor);
        throw ProjectError(QStringLiteral("not a ZIP archive"));
    }
    int code = 0;
    zip_t *archive = zip_fdopen(descriptor, 0, &code); // takes the descriptor only on success
    if (!archive) {
        ::close(descriptor);
        if (code == ZIP_ER_NOZIP || code == ZIP_ER_INCONS)
            throw ProjectError(QStringLiteral("not a ZIP archive"));
        throw ProjectError(QStringLiteral("the file cannot be read: %1").arg(zip_reason(code)));
    }
    OpenedArchive opened{Archive(archive),
                         UNPACK_ALLOWANCE + UNPACK_RATIO * zip_uint64_t(status.st_size)};
    if (zip_get_num_entries(archive, 0) > MAX_ARCHIVE_ENTRIES)
        throw ProjectError(QStringLiteral("the archive holds more than %1 entries")
                               .arg(QLocale(QLocale::English).toString(MAX_ARCHIVE_ENTRIES)));
    return opened;
}

QByteArray read_entry(OpenedArchive &opened, zip_uint64_t index, const QString &name,
                      zip_uint64_t limit)
{
    zip_t *archive = opened.archive.get();
    zip_stat_t status;
    zip_stat_init(&status);
    if (zip_stat_index(archive, index, 0, &status) != 0 || !(status.valid & ZIP_STAT_SIZE))
        throw ProjectError(QStringLiteral("%1 cannot be read: %2")
                               .arg(name, QString::fromUtf8(zip_strerror(archive))));
    if (status.size > limit)
        throw ProjectError(
            QStringLiteral("%1 is larger than %2 MiB").arg(name).arg(limit / MEBIBYTE));
    if (status.size > opened.unpack_budget)
        throw ProjectError(QStringLiteral("the archive unpacks to far more data than its size"));
    opened.unpack_budget -= status.size;
    zip_file_t *entry = zip_fopen_index(archive, index, 0);
    if (!entry)
        throw ProjectError(QStringLiteral("%1 cannot be read: %2")
                               .arg(name, QString::fromUtf8(zip_strerror(archive))));
    QByteArray bytes(qsizetype(status.size), Qt::Uninitialized);
    const zip_int64_t read = zip_fread(entry, bytes.data(), status.size);
    // One read past the end lets libzip compare the checksum, and shows data beyond the size
    // that the archive declares.
    char past_end = 0;
    const zip_int64_t beyond =
        read == zip_int64_t(status.size) ? zip_fread(entry, &past_end, 1) : 0;
    const QString reason = read < 0 || beyond < 0
                               ? QString::fromUtf8(zip_file_strerror(entry))
                               : QStringLiteral("its size differs from the size in the archive");
    zip_fclose(entry);
    if (read != zip_int64_t(status.size) || beyond != 0)
        throw ProjectError(QStringLiteral("%1 cannot be read: %2").arg(name, reason));
    return bytes;
}

nlohmann::json read_description(OpenedArchive &opened)
{
    const zip_int64_t index = zip_name_locate(opened.archive.get(), DESCRIPTION_ENTRY, 0);
    if (index < 0)
        throw ProjectError(QStringLiteral("project.json is missing"));
    const QByteArray bytes =
        read_entry(opened, zip_uint64_t(index), DESCRIPTION_ENTRY, MAX_DESCRIPTION_BYTES);
    if (!bytes.isValidUtf8())
        throw ProjectError(QStringLiteral("project.json is not UTF-8"));
    // Bounds the parsed tree, which takes far more memory per value than the text does.
    std::size_t values = 0;
    const auto bounded = [&values](int depth, nlohmann::json::parse_event_t event,
                                   nlohmann::json &) {
        using Event = nlohmann::json::parse_event_t;
        const bool opens = event == Event::object_start || event == Event::array_start;
        // The depth of an opening object or array counts the ones around it.
        if (opens && depth >= MAX_JSON_DEPTH)
            throw ProjectError(
                QStringLiteral("project.json is nested more than %1 deep").arg(MAX_JSON_DEPTH));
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
    if (!description.is_object())
        throw ProjectError(QStringLiteral("project.json is not a JSON object"));
    return description;
}

// Integers are truncated toward zero; the limit keeps the conversion defined for any number
// while staying far outside every range that is clamped afterwards.
int whole_number(double value)
{
    return static_cast<int>(clamp(value, -1e9, 1e9));
}

// Typed access to the members of "project.json". A member that is absent or null takes its
// default; one of another JSON type is refused with an error naming it.
class Description
{
public:
    explicit Description(const nlohmann::json &root) : root_(root) {}

    const nlohmann::json *member(const char *key) const
    {
        const auto found = root_.find(key);
        return found == root_.end() || found->is_null() ? nullptr : &*found;
    }

    std::optional<double> number(const char *key) const
    {
        const nlohmann::json *value = member(key);
        if (!value)
            return std::nullopt;
        if (!value->is_number())
            throw ProjectError(QStringLiteral("%1 is not a number").arg(QLatin1String(key)));
        return value->get<double>();
    }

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
    const nlohmann::json &root_;
};

// An id must be usable as the file-name part of "frames/{frame}/{id}.png".
bool usable_as_entry_name(const QString &id)
{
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
    std::map<QString, std::vector<QString>> ids_by_file_id;
};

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
    std::set<QString> file_ids;
    for (const nlohmann::json &object : *array) {
        if (const std::optional<QString> file_id = file_id_of(object))
            file_ids.insert(*file_id);
    }
    std::set<QString> taken;
    for (const nlohmann::json &object : *array) {
        if (int(loaded.layers.size()) == MAX_LAYERS)
            break;
        Layer layer = layer_from_json(object);
        const std::optional<QString> file_id = file_id_of(object);
        // A repeated id would merge two layers' drawings; an unusable one would lose them.
        if (!usable_as_entry_name(layer.id) || taken.count(layer.id)) {
            do {
                layer.id = new_id(QStringLiteral("layer_"));
            } while (taken.count(layer.id) || file_ids.count(layer.id));
        }
        taken.insert(layer.id);
        if (file_id)
            loaded.ids_by_file_id[*file_id].push_back(layer.id);
        loaded.layers.push_back(std::move(layer));
    }
    return loaded;
}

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
    if (result.empty())
        result.insert(project.frame_start);
    return result;
}

std::vector<double> read_waveform(const nlohmann::json *values)
{
    std::vector<double> waveform;
    if (!values || !values->is_array())
        return waveform;
    for (const nlohmann::json &value : *values) {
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
    const qsizetype slash = name.indexOf(QLatin1Char('/'), folder.size());
    if (slash < 0 || slash + 1 > name.size() - extension.size())
        return std::nullopt;
    const QString frame_text = name.mid(folder.size(), slash - folder.size());
    const bool digits =
        !frame_text.isEmpty() && std::all_of(frame_text.begin(), frame_text.end(), [](QChar c) {
            return c >= QLatin1Char('0') && c <= QLatin1Char('9');
        });
    bool in_range = false;
    const int frame = frame_text.toInt(&in_range);
    if (!digits || !in_range)
        return std::nullopt;
    return std::pair(frame, name.mid(slash + 1, name.size() - extension.size() - slash - 1));
}

void read_images(OpenedArchive &opened,
                 const std::map<QString, std::vector<QString>> &ids_by_file_id,
                 RasterProject &project)
{
    zip_t *archive = opened.archive.get();
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t index = 0; index < count; ++index) {
        const char *raw_name = zip_get_name(archive, zip_uint64_t(index), 0);
        if (!raw_name)
            continue;
        const QString name = QString::fromUtf8(raw_name);
        const std::optional<std::pair<int, QString>> parsed = parse_entry_name(name);
        if (!parsed)
            continue;
        const auto &[frame, file_id] = *parsed;
        const auto owners = ids_by_file_id.find(file_id);
        if (owners == ids_by_file_id.end() || frame < project.frame_start ||
            frame > project.frame_end)
            continue;
        const QByteArray bytes =
            read_entry(opened, zip_uint64_t(index), name, MAX_IMAGE_ENTRY_BYTES);
        for (const QString &layer_id : owners->second) {
            project.encoded[{frame, layer_id}] = bytes;
            project.nonempty.insert({frame, layer_id});
        }
    }
}

} // namespace

void RasterProject::save(const QString &target)
{
    commit_all();
    if (!dirty.empty())
        throw ProjectError(QStringLiteral("a drawing could not be encoded as PNG"));
    write_file(target, file_content());
    path = target;
    modified = false;
}

ProjectFileContent RasterProject::file_content() const
{
    return {describe(*this).dump(-1, ' ', true), encoded};
}

void RasterProject::write_file(const QString &target, const ProjectFileContent &content)
{
    const QString folder = QFileInfo(target).absolutePath();
    std::error_code error;
    std::filesystem::create_directories(QFile::encodeName(folder).toStdString(), error);
    if (error)
        throw ProjectError(QStringLiteral("cannot create the folder %1: %2")
                               .arg(folder, QString::fromLocal8Bit(error.message())));

    const QString temporary = target + QStringLiteral(".tmp");
    write_archive(temporary, content.description, content.images);
    flush_to_disk(temporary);
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) !=
        0) {
        const int error_number = errno;
        ::unlink(QFile::encodeName(temporary).constData());
        throw ProjectError(
            QStringLiteral("cannot replace %1: %2").arg(target, system_reason(error_number)));
    }
    sync_folder(folder);
}

std::unique_ptr<RasterProject> RasterProject::load(const QString &source)
{
    OpenedArchive archive = open_archive(source);
    const nlohmann::json root = read_description(archive);
    const Description description(root);

    auto project = std::make_unique<RasterProject>(description.required_integer("width"),
                                                   description.required_integer("height"),
                                                   description.required_integer("fps"));
    // A start beyond the last allowed frame would leave no frame that editing may use.
    project->frame_start = int(clamp(description.integer("frameStart", 1), 1, MAX_FRAMES));
    project->frame_end =
        std::max(project->frame_start, std::min(MAX_FRAMES, description.integer("frameEnd", 120)));
    project->current_frame = int(
        clamp(description.integer("currentFrame", 1), project->frame_start, project->frame_end));

    LoadedLayers loaded =
        read_layers(description.typed("layers", &nlohmann::json::is_array, "an array"));
    if (loaded.layers.empty())
        loaded.layers.push_back(project->layers.front()); // the constructor's "Drawing 1"
    project->layers = std::move(loaded.layers);

    const std::optional<QString> active = description.text("activeLayerId");
    const auto active_owners =
        active ? loaded.ids_by_file_id.find(*active) : loaded.ids_by_file_id.end();
    project->active_layer_id = active_owners != loaded.ids_by_file_id.end()
                                   ? active_owners->second.front()
                                   : project->layers.back().id;

    const nlohmann::json *keys = description.typed("keys", &nlohmann::json::is_object, "an object");
    project->keys.clear();
    for (const Layer &each : project->layers)
        project->keys[each.id] = {project->frame_start};
    if (keys) {
        for (const auto &[file_id, layer_ids] : loaded.ids_by_file_id) {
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
    project->audio_duration_ms = duration ? qint64(clamp(*duration, 0.0, 9e18)) : 0;
    project->background_color = _valid_color(
        description.text("backgroundColor").value_or(QString()), QStringLiteral("#FFFFFF"));
    project->transparent_background = description.flag("transparentBackground", false);
    project->low_memory_mode = description.flag("lowMemoryMode", false);

    read_images(archive, loaded.ids_by_file_id, *project);
    project->path = source;
    project->modified = false;
    return project;
}

} // namespace vq
