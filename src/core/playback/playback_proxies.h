#pragma once

// The proxies that playback shows: reduced-size, opaque frame images built ahead by worker
// threads and kept up to a memory budget. A proxy is found by the look of its frame (source
// keys, their revisions and the layers' settings), so held frames share one, and an edit of a
// key or a layer gives the frames that show it a new look: the old proxy is never shown again
// and ages out. GUI thread.

#include "core/playback/proxy_builder.h"
#include "core/playback/proxy_cache.h"

#include <QImage>
#include <QList>
#include <QObject>

#include <optional>

namespace vq {

class RasterProject;

class PlaybackProxies : public QObject
{
    Q_OBJECT

public:
    explicit PlaybackProxies(RasterProject &project, QObject *parent = nullptr);

    // Forgets every proxy and every request of the previous project.
    void set_project(RasterProject &project);

    // LOW_MEMORY_PROXY_SCALE in low-memory mode, else PROXY_SCALE.
    double scale() const;

    // Requests the proxies of the frames about to be played: the first 5 of the list (3 in
    // low-memory mode) and, outside low-memory mode, the frames after them, as far as two for
    // each worker, so that the workers stay busy.
    void prewarm(const QList<int> &frames);

    // The frame's proxy: from the cache, or waited for when it is being built, or built now.
    QImage image(int frame);

    bool contains(int frame) const;
    std::size_t size() const { return cache_.size(); }
    std::size_t bytes() const { return cache_.bytes(); }
    ProxyCache::Bounds bounds() const { return cache_.bounds(); }
    const ProxyBuilder &builder() const { return builder_; }

    // With no frame every proxy and request goes; with one, the proxy of that frame's look.
    void invalidate(std::optional<int> frame = std::nullopt);

private:
    void _take_finished();
    // The frame range's frame after `frame`, wrapping.
    int _next_frame(int frame) const;

    RasterProject *project_;
    ProxyCache cache_;
    ProxyBuilder builder_;
};

} // namespace vq
