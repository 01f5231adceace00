// Saving and loading a long drawn scene against libzip doing the same archive work alone.

#include "core/layers/raster_project.h"
#include "support/random_drawing.h"

#include <QFile>
#include <QPainter>
#include <QPainterPath>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <zip.h>

#include <random>

using namespace vq;

namespace {

// Both the scene length and the key count: every frame from 1 to 240 gets a key, so each of the 8
// drawings is stored 30 times.
constexpr int KEYS = 240;
constexpr int DRAWINGS = 8;

// A few distinct 1920 x 1080 drawings of random strokes, encoded once: PNG at quality 3 is far
// slower than the file work measured here.
const std::vector<QByteArray> &drawings()
{
    // Encoded on the first call, which drawn_project makes before either timed loop starts, so no
    // PNG encoding is measured.
    static const std::vector<QByteArray> encoded = [] {
        std::vector<QByteArray> result;
        // The fixed seed gives the same strokes on every run, which keeps archive sizes
        // comparable.
        std::mt19937 random(7);
        for (int i = 0; i < DRAWINGS; ++i)
            result.push_back(png_bytes(bench::random_strokes(random, 1920, 1080)));
        return result;
    }();
    return encoded;
}

std::unique_ptr<RasterProject> drawn_project()
{
    auto project = std::make_unique<RasterProject>(1920, 1080, 24);
    project->frame_end = KEYS;
    const QString id = project->layers.front().id;
    for (int frame = 1; frame <= KEYS; ++frame) {
        project->keys[id].insert(frame);
        // Neighbouring frames get different drawings: frame 1 takes drawing 1, frame 7 takes 7,
        // and frame 8 wraps round to 0.
        project->store_file_image(frame, id, drawings()[std::size_t(frame % DRAWINGS)]);
    }
    return project;
}

std::int64_t archive_bytes(const QString &file)
{
    return QFile(file).size();
}

void BM_SaveThenLoad(benchmark::State &state)
{
    QTemporaryDir folder;
    const QString file = folder.filePath("scene.velloquin2d");
    const auto project = drawn_project();
    for (auto _ : state) {
        project->save(file);
        const auto loaded = RasterProject::load(file);
        benchmark::DoNotOptimize(loaded->encoded().size());
    }
    // Every iteration rewrites the same path, so the size of the last archive serves for all; it
    // counts once per iteration although it is both written and read. This must run before folder
    // goes out of scope and deletes the file.
    state.SetBytesProcessed(state.iterations() * archive_bytes(file));
    state.counters["archive_MB"] = double(archive_bytes(file)) / 1e6;
}

// The same entries, names and Deflate level written and read back by libzip with nothing else.
void BM_LibzipZipThenUnzip(benchmark::State &state)
{
    QTemporaryDir folder;
    const QByteArray file = QFile::encodeName(folder.filePath("plain.zip"));
    const auto project = drawn_project();
    const std::string description(2000, ' ');
    for (auto _ : state) {
        zip_t *archive = zip_open(file.constData(), ZIP_CREATE | ZIP_TRUNCATE, nullptr);
        const auto add = [&](const QByteArray &name, const char *data, std::size_t size) {
            // The final 0 leaves the buffer with the caller: libzip neither copies nor frees it,
            // and reads it only in zip_close. The description and the project's bytes therefore
            // have to outlive that call.
            zip_source_t *source = zip_source_buffer(archive, data, size, 0);
            const zip_int64_t index = zip_file_add(archive, name.constData(), source, 0);
            zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 3);
        };
        add("project.json", description.data(), description.size());
        for (const auto &[key, bytes] : project->encoded())
            add(QStringLiteral("frames/%1/%2.png").arg(key.first).arg(key.second).toUtf8(),
                bytes.constData(), std::size_t(bytes.size()));
        // Compression and writing happen here; the calls above only queue entries.
        zip_close(archive);

        archive = zip_open(file.constData(), ZIP_RDONLY, nullptr);
        std::vector<QByteArray> read;
        for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
            zip_stat_t status;
            zip_stat_index(archive, zip_uint64_t(i), 0, &status);
            // The entry's uncompressed size, left unfilled because zip_fread overwrites it.
            QByteArray bytes(qsizetype(status.size), Qt::Uninitialized);
            zip_file_t *entry = zip_fopen_index(archive, zip_uint64_t(i), 0);
            zip_fread(entry, bytes.data(), status.size);
            zip_fclose(entry);
            read.push_back(std::move(bytes));
        }
        // Nothing was changed, so the archive is released without any writing.
        zip_discard(archive);
        benchmark::DoNotOptimize(read.size());
    }
    state.SetBytesProcessed(state.iterations() * archive_bytes(QFile::decodeName(file)));
    state.counters["archive_MB"] = double(archive_bytes(QFile::decodeName(file))) / 1e6;
}

// Wall-clock time includes waiting for the disk, which CPU time would leave out.
BENCHMARK(BM_LibzipZipThenUnzip)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveThenLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
