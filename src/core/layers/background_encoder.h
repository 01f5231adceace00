#pragma once

// Encodes drawings to PNG on the global thread pool so that the GUI thread never waits for zlib
// unless it needs the bytes at once. Results come back on the GUI thread through `deliver`; the
// receiver decides whether they are still current.

#include "core/layers/raster_project_types.h"

#include <QByteArray>
#include <QFuture>
#include <QImage>
#include <QObject>

#include <cstdint>
#include <functional>
#include <map>

namespace vq {

class BackgroundEncoder : public QObject
{
public:
    // Called with the key, the cache key of the image that was encoded (Qt changes it whenever
    // the image is painted, so it serves as the drawing's generation) and the PNG bytes.
    using Delivery = std::function<void(const ImageKey &, qint64, const QByteArray &)>;

    explicit BackgroundEncoder(Delivery deliver);
    ~BackgroundEncoder() override;

    // Starts encoding this image of the key, unless that very image is already being encoded.
    void submit(const ImageKey &key, const QImage &image);
    // Waits for the key's encode, running it on this thread when no worker has taken it yet, and
    // delivers it now.
    void finish(const ImageKey &key);
    void finish_oldest();
    std::size_t pending_count() const { return pending.size(); }

private:
    struct Pending
    {
        std::uint64_t serial = 0;
        qint64 image_cache_key = 0;
        QFuture<QByteArray> bytes;
    };

    // Takes the key by value: callers may name it through the entry that delivery removes.
    void deliver_finished(ImageKey key, std::uint64_t serial);

    Delivery deliver;
    std::map<ImageKey, Pending> pending;
    std::uint64_t next_serial = 1;
};

} // namespace vq
