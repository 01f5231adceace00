#include "core/export/range_render.h"

#include "core/constants.h"
#include "core/export/light_png.h"
#include "core/export/video_export.h"
#include "core/layers/compositing.h"
#include "core/layers/frame_render.h"
#include "core/layers/raster_project.h"
#include "core/playback/proxy_look.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFuture>
#include <QImageWriter>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>
#include <deque>
#include <optional>

namespace vq {

namespace {

// Frames being rendered and written, or waiting for it, take this much memory at most by a
// conservative count, so that a 4096-pixel canvas keeps fewer of them in flight than a small one.
constexpr qint64 IN_FLIGHT_BYTES = qint64(512) << 20;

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

// The image as PNG; empty, with the reason in `error`, when it cannot be encoded.
QByteArray png_file_bytes(const QImage &image, PngCompression compression, Opacity opacity,
                          QString &error)
{
    if (image.isNull()) {
        error = QStringLiteral("the frame could not be rendered (out of memory)");
        return {};
    }
    QByteArray bytes;
    if (compression == PngCompression::Light) {
        bytes = light_png_bytes(image, opacity == Opacity::Opaque);
        if (bytes.isEmpty())
            error = QStringLiteral("the frame could not be encoded (out of memory)");
        return bytes;
    }
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    // An opaque frame is written without an alpha channel: the same colours, in a quarter less
    // data and without the writer's unpremultiplying, which makes up much of its time.
    const QImage written =
        opacity == Opacity::Opaque ? image.convertToFormat(QImage::Format_RGB32) : image;
    if (!writer.write(written)) {
        error = writer.errorString();
        return {};
    }
    return bytes;
}

// Written through a file of our own, so that a full disk is seen at the write or the flush
// rather than lost in a writer's close. Empty text when done, else the reason.
QString write_file_bytes(const QByteArray &bytes, const QString &file)
{
    QFile output(file);
    if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        output.write(bytes) != bytes.size() || !output.flush())
        return output.errorString();
    output.close();
    if (output.error() != QFileDevice::NoError)
        return output.errorString();
    return {};
}

// What rendering and writing a frame holds at most: the flattened layers beside one drawing (and,
// for a filtered layer, the filter's copies of it), then the flattened layers beside the frame
// over its background, which is what the write reads. A blank key is drawn from a canvas-sized
// transparent image, so no drawing counts for less than the canvas.
qint64 job_bytes(const ProxyLook &look)
{
    const qint64 output =
        qint64(scaled_length(look.width, look.scale)) * scaled_length(look.height, look.scale) * 4;
    qint64 layer_peak = 0;
    for (const ProxyLayer &layer : look.layers) {
        const qint64 drawing = std::max(qint64(look.width) * look.height * 4,
                                        layer.pixels.isNull() ? decoded_bytes(layer.bytes)
                                                              : layer.pixels.sizeInBytes());
        const int copies = layer.layer.filter_name == QLatin1String("None") ? 1 : 3;
        layer_peak = std::max(layer_peak, copies * drawing);
    }
    return output + std::max(output, layer_peak);
}

// How far a job got: its files written before the one that failed, and why that one failed.
struct WrittenFiles
{
    int count = 0;
    QString error;
};

// Draws the look once and writes it to each file: frames that hold the same picture.
WrittenFiles render_and_write(const ProxyLook &look, const QStringList &files,
                              PngCompression compression, Opacity opacity,
                              const std::atomic<bool> &stopping)
{
    if (stopping)
        return {};
    try {
        WrittenFiles written;
        const QByteArray bytes =
            png_file_bytes(render_proxy(look), compression, opacity, written.error);
        if (bytes.isEmpty())
            return written;
        for (const QString &file : files) {
            written.error = write_file_bytes(bytes, file);
            if (!written.error.isEmpty())
                break;
            ++written.count;
        }
        return written;
    } catch (const std::bad_alloc &) {
        return {0, QStringLiteral("the frame could not be rendered (out of memory)")};
    }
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
    QString error;
    const QByteArray bytes = png_file_bytes(image, compression, opacity, error);
    return bytes.isEmpty() ? error : write_file_bytes(bytes, file);
}

SequenceResult write_png_sequence(RasterProject &project, const PngSequence &sequence,
                                  const std::function<bool(int frame)> &written)
{
    // Consecutive frames that show the same picture, drawn once.
    struct PendingWrite
    {
        std::vector<int> frames;
        QStringList files;
        qint64 bytes = 0;
        QFuture<WrittenFiles> done;
    };
    const QDir folder(sequence.folder);
    const bool with_background =
        sequence.render.force_background || !project.transparent_background;
    const Opacity opacity = with_background ? Opacity::Opaque : Opacity::MayBeTransparent;
    // Frames are rendered on every core from what each one shows (the stored bytes, or the
    // decoded drawings, shared read-only: nothing paints while the sequence is written), so the
    // store is neither read nor trimmed off this thread. Twice as many pictures as workers are
    // handed out, so that the workers keep busy while this thread reports.
    QThreadPool pool;
    pool.setMaxThreadCount(QThread::idealThreadCount());
    const std::size_t limit = std::size_t(2 * pool.maxThreadCount());
    std::atomic<bool> stopping{false};
    std::deque<PendingWrite> pending;
    qint64 in_flight = 0;
    std::optional<SequenceResult> stopped;

    // Reports the frames whose files are written, in order. It waits for the oldest while
    // `needed` more bytes would not fit beside those in flight, while too many pictures are out,
    // or until all are done with `wait_for_all`. False once the sequence has to stop.
    const auto settle = [&](qint64 needed, bool wait_for_all) {
        while (!pending.empty() && (wait_for_all || in_flight + needed > IN_FLIGHT_BYTES ||
                                    pending.size() >= limit || pending.front().done.isFinished())) {
            const PendingWrite oldest = std::move(pending.front());
            pending.pop_front();
            in_flight -= oldest.bytes;
            const WrittenFiles files = oldest.done.result();
            for (int at = 0; at < int(oldest.frames.size()); ++at) {
                if (at == files.count) {
                    stopped = SequenceResult{SequenceResult::Outcome::WriteFailed,
                                             oldest.frames[std::size_t(at)], oldest.files[at],
                                             files.error};
                    return false;
                }
                if (!written(oldest.frames[std::size_t(at)])) {
                    stopped = SequenceResult{SequenceResult::Outcome::Cancelled, 0, {}, {}};
                    return false;
                }
            }
        }
        return true;
    };

    const FrameRender &render = sequence.render;
    const auto file_of = [&](int frame) {
        const int index = frame - render.first + 1;
        return folder.filePath(
            sequence_file_name(sequence.numbering == SequenceNumbering::ByFrame ? frame : index));
    };
    for (int frame = render.first; frame <= render.last;) {
        ProxyLook look = proxy_look(project, frame, render.scale, DecodedPixels::Shared);
        PendingWrite next;
        for (; frame <= render.last &&
               (next.frames.empty() || proxy_key(project, frame, render.scale) == look.key);
             ++frame) {
            next.frames.push_back(frame);
            next.files.append(file_of(frame));
        }
        if (!with_background)
            look.background.reset();
        next.bytes = job_bytes(look);
        if (!settle(next.bytes, false))
            break;
        next.done = QtConcurrent::run(&pool, render_and_write, std::move(look), next.files,
                                      sequence.compression, opacity, std::cref(stopping));
        in_flight += next.bytes;
        pending.push_back(std::move(next));
    }
    if (!stopped)
        settle(0, true);
    // Pictures handed out after a stop are not written; none is still being written on return.
    stopping = true;
    pool.waitForDone();
    return stopped.value_or(SequenceResult{});
}

} // namespace vq
