// Feeds arbitrary bytes to RasterProject::load as a project file, then decodes a few of the
// drawings it took, as the canvas would.

#include "core/layers/raster_project.h"

#include <zip.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

extern "C" size_t LLVMFuzzerMutate(uint8_t *data, size_t size, size_t max_size);

namespace {

// load takes a path: the input goes to a file in memory that is rewritten for every run.
int memory_file = -1;
QString memory_path;

// Each decode of a large canvas allocates and fills its full image; a few show the decoding path
// without making every run slow.
constexpr std::size_t DECODED_PER_RUN = 4;

using Entries = std::vector<std::pair<std::string, std::string>>;

// The entries of an archive made by the mutator or found in the corpus; none when the bytes are
// no archive or an entry is larger than a mutation could have made it.
Entries unpack(const uint8_t *data, size_t size, size_t max_size)
{
    Entries entries;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *source = zip_source_buffer_create(data, size, 0, &error);
    zip_t *archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    zip_error_fini(&error);
    if (!archive) {
        zip_source_free(source);
        return entries;
    }
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t index = 0; index < count; ++index) {
        zip_stat_t status;
        zip_file_t *entry = nullptr;
        if (zip_stat_index(archive, zip_uint64_t(index), 0, &status) != 0 ||
            !(status.valid & ZIP_STAT_NAME) || !(status.valid & ZIP_STAT_SIZE) ||
            status.size > max_size || !(entry = zip_fopen_index(archive, zip_uint64_t(index), 0))) {
            entries.clear();
            break;
        }
        std::string bytes(status.size, '\0');
        const zip_int64_t read = zip_fread(entry, bytes.data(), bytes.size());
        zip_fclose(entry);
        if (read < 0) {
            entries.clear();
            break;
        }
        bytes.resize(std::size_t(read));
        entries.emplace_back(status.name, std::move(bytes));
    }
    zip_discard(archive);
    return entries;
}

std::string pack(const Entries &entries)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *target = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t *archive = target ? zip_open_from_source(target, ZIP_TRUNCATE, &error) : nullptr;
    zip_error_fini(&error);
    if (!archive) {
        zip_source_free(target);
        return {};
    }
    zip_source_keep(target);
    for (const auto &[name, bytes] : entries) {
        zip_source_t *source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        if (source && zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0)
            zip_source_free(source);
    }
    std::string packed;
    zip_stat_t status;
    if (zip_close(archive) != 0) {
        zip_discard(archive);
    } else if (zip_source_stat(target, &status) == 0 && zip_source_open(target) == 0) {
        packed.resize(status.size);
        const zip_int64_t read = zip_source_read(target, packed.data(), packed.size());
        packed.resize(read < 0 ? 0 : std::size_t(read));
        zip_source_close(target);
    }
    zip_source_free(target);
    return packed;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    memory_file = memfd_create("project", MFD_CLOEXEC);
    if (memory_file < 0)
        std::abort();
    memory_path = QStringLiteral("/proc/self/fd/%1").arg(memory_file);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (::ftruncate(memory_file, 0) != 0 ||
        ::pwrite(memory_file, data, size, 0) != static_cast<ssize_t>(size))
        std::abort();
    try {
        const auto project = vq::RasterProject::load(memory_path);
        std::size_t decoded = 0;
        for (const auto &[key, bytes] : project->encoded()) {
            if (decoded++ == DECODED_PER_RUN)
                break;
            project->decode(key.first, key.second);
        }
    } catch (const vq::ProjectError &) {
    }
    return 0;
}

// A mutation of the raw bytes almost always breaks an entry's checksum, so the description and
// the drawings behind it would hardly be reached. Half of the mutations therefore unpack the
// archive, change one entry's bytes or name (or copy an entry) and pack it with fresh checksums.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t max_size,
                                          unsigned int seed)
{
    std::minstd_rand random(seed);
    if (random() % 2)
        return LLVMFuzzerMutate(data, size, max_size);
    Entries entries = unpack(data, size, max_size);
    if (entries.empty())
        return LLVMFuzzerMutate(data, size, max_size);
    auto &chosen = entries[random() % entries.size()];
    switch (random() % 8) {
    case 0:
        entries.push_back(chosen);
        break;
    case 1: {
        std::string &name = chosen.first;
        const std::size_t original = name.size();
        name.resize(original + 16);
        name.resize(
            LLVMFuzzerMutate(reinterpret_cast<uint8_t *>(name.data()), original, name.size()));
        break;
    }
    default: {
        std::string &bytes = chosen.second;
        const std::size_t original = bytes.size();
        bytes.resize(original + 64 + original / 8);
        bytes.resize(
            LLVMFuzzerMutate(reinterpret_cast<uint8_t *>(bytes.data()), original, bytes.size()));
        break;
    }
    }
    const std::string packed = pack(entries);
    if (packed.empty() || packed.size() > max_size)
        return LLVMFuzzerMutate(data, size, max_size);
    std::memcpy(data, packed.data(), packed.size());
    return packed.size();
}
