// Import of footage: 24 frames of a 1920 x 1080 movie (a test picture with grain, as FFmpeg cuts
// a movie into PNG files) stored as drawings of a 1920 x 1080 project by store_images, against
// the same files read and stored one after another on this thread (the baseline).

#include "core/export/ffmpeg_search.h"
#include "core/export/media_import.h"
#include "core/layers/raster_project.h"

#include <QDir>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace vq;

namespace {

constexpr int FRAMES = 24;

// The movie's frames, cut once by FFmpeg into a folder that lives as long as the program.
const QStringList &footage()
{
    static QTemporaryDir folder;
    static const QStringList files = [] {
        QProcess ffmpeg;
        ffmpeg.start(find_ffmpeg(),
                     {"-v", "error", "-f", "lavfi", "-i",
                      "testsrc2=size=1920x1080:rate=24,noise=alls=20:allf=t", "-frames:v",
                      QString::number(FRAMES), QDir(folder.path()).filePath("frame_%06d.png")});
        ffmpeg.waitForFinished(-1);
        return extracted_frames(folder.path());
    }();
    return files;
}

void BM_StoreImages(benchmark::State &state)
{
    if (footage().size() != FRAMES) {
        state.SkipWithError("FFmpeg could not make the footage");
        return;
    }
    for (auto _ : state) {
        RasterProject project(1920, 1080, 24);
        benchmark::DoNotOptimize(
            store_images(project, footage(), 1, [](int, int) { return true; }));
    }
}

void BM_OneAfterAnother(benchmark::State &state)
{
    if (footage().size() != FRAMES) {
        state.SkipWithError("FFmpeg could not make the footage");
        return;
    }
    for (auto _ : state) {
        RasterProject project(1920, 1080, 24);
        for (int index = 0; index < FRAMES; ++index) {
            QImageReader reader(footage()[index]);
            project.set_frame_image(index + 1, project.active_layer_id, reader.read());
        }
    }
}

} // namespace

BENCHMARK(BM_OneAfterAnother)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_StoreImages)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
