/*
 * Pipes raw frames into FFmpeg from a worker thread that owns the process. push() adds to a short
 * queue, feed() empties it on the worker, and finish() says whether the stream is whole, waits for
 * the thread and returns its result. The queue and the flags are shared under mutex_, and each
 * change to them is announced through changed_.
 */
#include "core/export/ffmpeg_feed.h"

#include <QProcess>
#include <QThread>

namespace vq {

namespace {

constexpr std::size_t QUEUED_FRAMES = 2;
// Enough error output for the last 5000 characters of any run; progress lines arrive all along.
constexpr qsizetype ERROR_OUTPUT_KEPT = 64 * 1024;

} // namespace

// The thread is only created here and started in the body; thread_ is the last member, so the
// mutex, queue and flags exist before feed() can touch them.
FfmpegFeed::FfmpegFeed(const QStringList &command)
    : thread_(QThread::create([this, command] { feed(command); }))
{
    thread_->start();
}

FfmpegFeed::~FfmpegFeed()
{
    if (thread_->isRunning())
        finish(false);
}

bool FfmpegFeed::push(const QImage &frame)
{
    std::unique_lock lock(mutex_);
    // The frame being piped stays in the queue until it is written, so the limit of two means one
    // in the pipe and one waiting.
    changed_.wait(lock, [this] { return stopped_ || queue_.size() < QUEUED_FRAMES; });
    if (stopped_)
        return false;
    queue_.push_back(frame);
    changed_.notify_all();
    return true;
}

FfmpegRun FfmpegFeed::finish(bool complete)
{
    {
        const std::lock_guard lock(mutex_);
        closing_ = true;
        complete_ = complete;
        changed_.notify_all();
    }
    // Must run without the lock, which feed() needs to end. Once the thread is over, result_ can
    // be read without it.
    thread_->wait();
    return result_;
}

void FfmpegFeed::feed(const QStringList &command)
{
    // The process belongs to this thread from start to end.
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    if (!command.isEmpty())
        process.start(command.front(), command.mid(1));
    if (command.isEmpty() || !process.waitForStarted(-1)) {
        const std::lock_guard lock(mutex_);
        stopped_ = true;
        result_ = {false, QStringLiteral("FFmpeg could not be started: %1").arg(command.value(0))};
        changed_.notify_all();
        return;
    }
    QByteArray error_output;
    bool taking = true;
    while (true) {
        QImage frame;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return closing_ || !queue_.empty(); });
            // After finish(true) the frames still queued are piped first and the empty queue ends
            // the loop; after finish(false) they are dropped.
            if (queue_.empty() || (closing_ && !complete_))
                break;
            frame = queue_.front();
        }
        process.write(reinterpret_cast<const char *>(frame.constBits()), frame.sizeInBytes());
        // Waits until the whole frame has left the buffer, so unsent frames do not pile up in
        // QProcess. A failed wait ends the feeding.
        while (taking && process.bytesToWrite() > 0)
            taking = process.waitForBytesWritten(-1);
        error_output += process.readAllStandardError();
        if (error_output.size() > ERROR_OUTPUT_KEPT)
            error_output = error_output.right(ERROR_OUTPUT_KEPT);
        const std::lock_guard lock(mutex_);
        queue_.pop_front();
        stopped_ = !taking; // FFmpeg has ended; its error output says why
        changed_.notify_all();
        if (!taking)
            break;
    }
    bool complete = false;
    {
        // Also releases a push() still waiting for room.
        const std::lock_guard lock(mutex_);
        complete = complete_ && taking;
        stopped_ = true;
        changed_.notify_all();
    }
    if (complete)
        process.closeWriteChannel();
    else
        process.kill();
    process.waitForFinished(-1);
    error_output += process.readAllStandardError();
    const bool success =
        complete && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    const std::lock_guard lock(mutex_);
    result_ = {success, ffmpeg_error_detail(error_output)};
}

} // namespace vq
