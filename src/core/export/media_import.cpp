/*
 * Turns image files and the frames FFmpeg cuts from a movie into consecutive drawings of the
 * active layer. Paths are sorted by natural_order, which builds one key per path and compares the
 * keys run by run. store_images sorts first, encodes in parallel batches and then stores each
 * batch on the calling thread. A movie goes through movie_frames_command, then extracted_frames,
 * whose list has the form store_images takes.
 */
#include "core/export/media_import.h"

#include "core/constants.h"
#include "core/export/ffmpeg_search.h"
#include "core/layers/raster_project.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QThread>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <optional>

namespace vq {

namespace {

// Needs digits without leading zeros, as _natural_key leaves them: more digits then means a larger
// number, and at equal length text order is numeric order. No conversion to an integer, so long
// numbers cannot overflow.
bool number_less(const QString &a, const QString &b)
{
    if (a.size() != b.size())
        return a.size() < b.size();
    return a < b;
}

// A project without any drawing: its range end is the default, not the user's choice.
bool holds_no_drawing(const RasterProject &project)
{
    return project.nonempty().empty() &&
           std::all_of(project.encoded().begin(), project.encoded().end(),
                       [](const auto &entry) { return entry.second.isEmpty(); });
}

} // namespace

bool NaturalKey::operator<(const NaturalKey &other) const
{
    const std::size_t common = std::min(runs.size(), other.runs.size());
    for (std::size_t index = 0; index < common; ++index) {
        const QString &a = runs[index];
        const QString &b = other.runs[index];
        if (a == b)
            continue;
        // Both keys start with a text run, so an index holds the same kind of run in each. For
        // shot2 and shot10, index 1 decides: "2" has fewer digits than "10".
        return index % 2 ? number_less(a, b) : a < b;
    }
    return runs.size() < other.runs.size();
}

NaturalKey _natural_key(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    NaturalKey key;
    QString run;
    bool in_digits = false;
    const auto close_run = [&] {
        if (in_digits) {
            qsizetype zeros = 0;
            while (zeros < run.size() && run[zeros] == QLatin1Char('0'))
                ++zeros;
            // "007" becomes "7"; "000" becomes empty, which is shorter than any other number and
            // so sorts first.
            run.remove(0, zeros);
        }
        key.runs.push_back(in_digits ? run : run.toLower());
        run.clear();
    };
    for (const QChar character : name) {
        const bool digit = character >= QLatin1Char('0') && character <= QLatin1Char('9');
        // A name that starts with a digit closes an empty text run here, which keeps digits at odd
        // positions: 12.png gives "", "12", ".png".
        if (digit != in_digits) {
            close_run();
            in_digits = digit;
        }
        run.append(character);
    }
    close_run();
    if (in_digits)
        key.runs.push_back({}); // the empty text run that ends every name
    return key;
}

QStringList natural_order(QStringList paths)
{
    std::vector<std::pair<NaturalKey, QString>> keyed;
    keyed.reserve(std::size_t(paths.size()));
    for (const QString &path : paths)
        keyed.emplace_back(_natural_key(path), path);
    // a1.png and a01.png have equal keys, so the sort has to be stable to keep their given order.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    paths.clear();
    for (const auto &[key, path] : keyed)
        paths.append(path);
    return paths;
}

int store_images(RasterProject &project, const QStringList &paths, int start_frame,
                 const std::function<bool(int done, int total)> &progress)
{
    const int remaining = MAX_FRAMES - start_frame + 1;
    if (remaining <= 0 || paths.isEmpty())
        return 0;
    // Sorted before it is cut, so the files left out are the last in natural order.
    const QStringList ordered = natural_order(paths).mid(0, remaining);
    // Has to be read before the first set_frame_png, after which the project does hold a drawing.
    const bool was_blank = holds_no_drawing(project);
    const QString layer_id = project.active_layer_id;
    int count = 0;
    int imported_end = start_frame;
    // Reading a file and encoding its drawing is nearly all of an import, a second or more for a
    // frame of footage: a batch of files is made on every core at once, then stored in order.
    const int batch = std::max(1, QThread::idealThreadCount());
    // Runs on several threads at once and may only read the project; it is changed below, after
    // blockingMapped has returned.
    const auto make_drawing = [&project](const QString &path) -> std::optional<QByteArray> {
        QImageReader reader(path);
        const QImage image = reader.read();
        if (image.isNull())
            return std::nullopt;
        return project.frame_png(image);
    };
    bool going = true;
    for (int first = 0; going && first < ordered.size(); first += batch) {
        const QList<std::optional<QByteArray>> drawings =
            QtConcurrent::blockingMapped(ordered.mid(first, batch), make_drawing);
        for (int offset = 0; going && offset < drawings.size(); ++offset) {
            // Results keep the order of their inputs, and a file that fails still uses up its
            // frame: from frame 10, with the second of three unreadable, 10 and 12 are stored.
            const int index = first + offset;
            if (drawings[offset]) {
                project.set_frame_png(start_frame + index, layer_id, *drawings[offset]);
                imported_end = start_frame + index;
                ++count;
            }
            // Counts files tried, not stored. False ends both loops; drawings already stored stay.
            going = progress(index + 1, int(ordered.size()));
        }
    }
    if (count > 0) {
        project.current_frame = start_frame;
        project.frame_end = was_blank ? imported_end : std::max(project.frame_end, imported_end);
        project.evict_around(start_frame);
    }
    return count;
}

QStringList movie_frames_command(const QString &ffmpeg, const QString &movie, int fps,
                                 int frame_limit, const QString &folder)
{
    return {ffmpeg,
            QStringLiteral("-y"),
            QStringLiteral("-loglevel"),
            QStringLiteral("error"),
            QStringLiteral("-i"),
            ffmpeg_file_argument(movie),
            QStringLiteral("-vf"),
            QStringLiteral("fps=%1").arg(fps),
            QStringLiteral("-frames:v"),
            QString::number(std::max(1, frame_limit)),
            ffmpeg_file_argument(QDir(folder).filePath(QStringLiteral("frame_%06d.png")))};
}

QStringList extracted_frames(const QString &folder)
{
    const QDir dir(folder);
    QStringList files;
    for (const QString &name :
         dir.entryList({QStringLiteral("frame_*.png")}, QDir::Files, QDir::Name))
        files.append(dir.filePath(name));
    // Numbers past 999999 outgrow the six-digit padding, where sorting by text would put
    // frame_1000000 before frame_999999.
    return natural_order(files);
}

void use_movie_sound(RasterProject &project, const QString &movie)
{
    project.audio_path = movie;
    project.audio_waveform.clear();
    project.modified = true;
}

} // namespace vq
