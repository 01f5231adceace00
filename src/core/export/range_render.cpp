#include "core/export/range_render.h"

#include "core/constants.h"
#include "core/export/video_export.h"
#include "core/layers/frame_render.h"
#include "core/layers/raster_project.h"

#include <QBuffer>
#include <QCoreApplication>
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
constexpr qint64 IN_FLIGHT_BYTES = qint64(96) << 20;

// Frames whose drawings are decoded ahead of the one being rendered.
constexpr int DECODE_AHEAD = 2;

// Background decodes report back through posted events, and what is done is released only once
// they are delivered. A render loop runs without returning to an event loop, so it delivers them
// itself after each frame; otherwise finished decodes would pile up for the whole range. (What
// they leave for deletion was posted while being delivered, so the next delivery deletes it; no
// object the caller left for deletion goes early.) Without an application object nothing can
// deliver them, and nothing is decoded ahead.
void deliver_finished_background_work()
{
    QCoreApplication::sendPostedEvents();
}

// The pixels a stored drawing takes once decoded, read from its PNG header (a drawing may be far
// larger than the canvas when a file says so).
qint64 decoded_bytes(const QByteArray &png)
{
    static constexpr char SIGNATURE[] = "\x89PNG\r\n\x1a\n";
    if (png.size() < 24 || !png.startsWith(QByteArray::fromRawData(SIGNATURE, 8)))
        return 0;
    const auto read_u32 = [&png](int at) {
        return qint64(quint8(png[at])) << 24 | qint64(quint8(png[at + 1])) << 16 |
               qint64(quint8(png[at + 2])) << 8 | qint64(quint8(png[at + 3]));
    };
    return read_u32(16) * read_u32(20) * 4;
}

// A frame whose drawings would not fit in memory side by side is composited one drawing at a
// time from its stored bytes; the others go through the store, which decodes a frame's drawings
// at once on all cores.
bool renders_layer_by_layer(const RasterProject &project, int frame)
{
    qint64 total = 0;
    for (const Layer &layer : project.layers) {
        const std::optional<int> source = project.source_frame(layer.id, frame);
        if (!source)
            continue;
        const ImageKey key{*source, layer.id};
        if (const auto image = project.decoded().find(key); image != project.decoded().end())
            total += image->second.sizeInBytes();
        else if (const auto bytes = project.encoded().find(key); bytes != project.encoded().end())
            total += decoded_bytes(bytes->second);
    }
    return total > LAYER_BY_LAYER_RENDER_BYTES;
}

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
        const bool layer_by_layer = renders_layer_by_layer(project, frame);
        const QImage image =
            layer_by_layer ? render_frame(project, frame, render.scale, render.force_background)
                           : project.frame_image(frame, render.scale, render.force_background);
        // The drawings of the next frames decode on the other cores while this one is handed on;
        // everything outside the window around this frame goes, so memory stays that of a few
        // frames whatever the length of the range.
        std::vector<int> ahead;
        for (int next = frame + 1; next <= std::min(render.last, frame + DECODE_AHEAD); ++next)
            ahead.push_back(next);
        if (QCoreApplication::instance())
            project.prefetch(layer_by_layer ? std::vector<int>{} : ahead);
        project.evict_around(frame);
        deliver_finished_background_work();
        if (!take(frame, index, image)) {
            complete = false;
            break;
        }
    }
    project.prefetch({});
    project.evict_around(project.current_frame);
    deliver_finished_background_work();
    return complete;
}

QString write_png_file(const QImage &image, const QString &file, PngCompression compression,
                       Opacity opacity)
{
    if (image.isNull())
        return QStringLiteral("the frame could not be rendered (out of memory)");
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (compression == PngCompression::Light)
        writer.setQuality(LIGHT_PNG_QUALITY);
    // An opaque frame is written without an alpha channel: the same colours, in a quarter less
    // data and without the writer's unpremultiplying, which makes up much of its time.
    const QImage written =
        opacity == Opacity::Opaque ? image.convertToFormat(QImage::Format_RGB32) : image;
    if (!writer.write(written))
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
    const Opacity opacity = sequence.render.force_background || !project.transparent_background
                                ? Opacity::Opaque
                                : Opacity::MayBeTransparent;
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
            {frame, file,
             QtConcurrent::run(write_png_file, image, file, sequence.compression, opacity)});
        return settle(false);
    });
    if (!stopped)
        settle(true);
    for (PendingWrite &each : pending)
        each.error.waitForFinished();
    return stopped.value_or(SequenceResult{});
}

} // namespace vq
