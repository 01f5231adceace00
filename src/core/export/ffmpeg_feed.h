#pragma once

// FFmpeg reading raw frames on its standard input, fed from a thread of its own: the caller hands
// over a frame and goes on rendering the next while this one is piped. No widgets.

#include "core/export/ffmpeg_process.h"

#include <QByteArray>
#include <QImage>
#include <QStringList>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

class QThread;

namespace vq {

class FfmpegFeed
{
public:
    // Starts command[0] with the rest as its arguments (never through a shell).
    explicit FfmpegFeed(const QStringList &command);
    // Ends FFmpeg as cut short when finish was not called.
    ~FfmpegFeed();
    FfmpegFeed(const FfmpegFeed &) = delete;
    FfmpegFeed &operator=(const FfmpegFeed &) = delete;

    // Queues the frame's bytes, waiting while two frames are still to be piped. False once
    // FFmpeg takes no more (it has ended or could not start).
    bool push(const QImage &frame);

    // With `complete`, closes FFmpeg's input and waits for it to end; otherwise ends it, since a
    // stream cut short would end in a shorter video that FFmpeg calls a success.
    FfmpegRun finish(bool complete);

private:
    void feed(const QStringList &command);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<QImage> queue_;
    bool closing_ = false;
    bool complete_ = false;
    bool stopped_ = false; // FFmpeg takes no more frames
    FfmpegRun result_;
    std::unique_ptr<QThread> thread_;
};

} // namespace vq
