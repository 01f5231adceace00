#include "core/export/frame_render.h"

#include "core/export/video_export.h"
#include "core/layers/raster_project.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFuture>
#include <QImageWriter>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <deque>
#include <optional>

namespace vq {

namespace {

// Qt's PNG quality 85 is zlib level 1: a fraction of the default level's time for files a little
// larger.
constexpr int LIGHT_PNG_QUALITY = 85;
// Frames waiting for or being written share this much memory at most, so a 4096-pixel canvas
// keeps fewer of them in flight than a small one.
constexpr qint64 IN_FLIGHT_BYTES = qint64(256) << 20;

std::size_t in_flight_limit(const RasterProject &project)
{
    const qint64 frame_bytes = std::max<qint64>(1, qint64(project.width) * project.height * 4);
    const qint64 by_memory = std::max<qint64>(2, IN_FLIGHT_BYTES / frame_bytes);
    return std::size_t(std::min<qint64>(by_memory, QThread::idealThreadCount() + 1));
}

} // namespace

bool render_frames(RasterProject &project, const FrameRender &render,
                   const std::function<bool(int frame, int index, const QImage &image)> &take)
{
    bool complete = true;
    int index = 1;
    for (int frame = render.first; frame <= render.last; ++frame, ++index) {
        const QImage image = project.frame_image(frame, render.scale, render.force_background);
        // Everything outside the window around this frame goes, so memory stays that of a few
        // frames whatever the length of the range.
        project.evict_around(frame);
        if (!take(frame, index, image)) {
            complete = false;
            break;
        }
    }
    project.evict_around(project.current_frame);
    return complete;
}

QString write_png_file(const QImage &image, const QString &file, PngCompression compression)
{
    if (image.isNull())
        return QStringLiteral("the frame could not be rendered (out of memory)");
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (compression == PngCompression::Light)
        writer.setQuality(LIGHT_PNG_QUALITY);
    if (!writer.write(image))
        return writer.errorString();
    // Written through a file of our own, so that a full disk is seen at the write or the flush
    // rather than lost in the writer's close.
    QFile output(file);
    if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        output.write(bytes) != bytes.size() || !output.flush())
        return output.errorString();
    output.close();
    if (output.error() != QFileDevice::NoError)
        return output.errorString();
    return {};
}

SequenceResult write_png_sequence(RasterProject &project, const PngSequence &sequence,
                                  const std::function<bool(int frame)> &written)
{
    struct PendingWrite
    {
        int frame = 0;
        QString file;
        QFuture<QString> error;
    };
    const QDir folder(sequence.folder);
    const std::size_t limit = in_flight_limit(project);
    std::deque<PendingWrite> pending;
    std::optional<SequenceResult> stopped;

    // Reports the writes that are done, in order; with `wait_for_all`, or while too many are in
    // flight, it waits for the oldest. False once the sequence has to stop.
    const auto settle = [&](bool wait_for_all) {
        while (!pending.empty() &&
               (wait_for_all || pending.size() >= limit || pending.front().error.isFinished())) {
            const PendingWrite done = std::move(pending.front());
            pending.pop_front();
            const QString error = done.error.result();
            if (!error.isEmpty()) {
                stopped = SequenceResult{SequenceResult::Outcome::WriteFailed, done.frame,
                                         done.file, error};
                return false;
            }
            if (!written(done.frame)) {
                stopped = SequenceResult{SequenceResult::Outcome::Cancelled, 0, {}, {}};
                return false;
            }
        }
        return true;
    };

    render_frames(project, sequence.render, [&](int frame, int index, const QImage &image) {
        const int number = sequence.numbering == SequenceNumbering::ByFrame ? frame : index;
        const QString file = folder.filePath(sequence_file_name(number));
        pending.push_back(
            {frame, file, QtConcurrent::run(write_png_file, image, file, sequence.compression)});
        return settle(false);
    });
    if (!stopped)
        settle(true);
    for (PendingWrite &each : pending)
        each.error.waitForFinished();
    return stopped.value_or(SequenceResult{});
}

} // namespace vq
