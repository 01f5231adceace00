/*
 * Serves playback images by the key of a frame's look. prewarm() asks the builder for looks that
 * are neither cached nor pending, finished ones move into the cache through _take_finished(), and
 * image() falls back to waiting or drawing on the calling thread. Keys are computed afresh from
 * the project at each call, so edits need no notice here.
 */
#include "core/playback/playback_proxies.h"

#include "core/constants.h"
#include "core/layers/raster_project.h"

#include <QSet>

#include <algorithm>

namespace vq {

namespace {

constexpr qsizetype PREWARMED = 5;
constexpr qsizetype LOW_MEMORY_PREWARMED = 3;

} // namespace

PlaybackProxies::PlaybackProxies(RasterProject &project, QObject *parent)
    : QObject(parent), project_(&project), cache_(ProxyCache::bounds_for(project.low_memory_mode))
{
    connect(&builder_, &ProxyBuilder::finished, this, &PlaybackProxies::_take_finished);
}

// The project is held by pointer and must outlive its use here.
void PlaybackProxies::set_project(RasterProject &project)
{
    project_ = &project;
    invalidate();
    cache_.set_bounds(ProxyCache::bounds_for(project.low_memory_mode));
}

double PlaybackProxies::scale() const
{
    return project_->low_memory_mode ? LOW_MEMORY_PROXY_SCALE : PROXY_SCALE;
}

int PlaybackProxies::_next_frame(int frame) const
{
    return frame >= project_->frame_end || frame < project_->frame_start ? project_->frame_start
                                                                         : frame + 1;
}

void PlaybackProxies::prewarm(const QList<int> &frames)
{
    // The low-memory setting may have changed since the last call.
    cache_.set_bounds(ProxyCache::bounds_for(project_->low_memory_mode));
    _take_finished();
    if (frames.isEmpty())
        return;
    const bool low_memory = project_->low_memory_mode;
    QList<int> wanted =
        frames.first(std::min(low_memory ? LOW_MEMORY_PREWARMED : PREWARMED, frames.size()));
    if (!low_memory) {
        const int span = project_->frame_end - project_->frame_start + 1;
        // Capped at the range length so that a short loop is not listed twice. With 8 workers, 4
        // given frames grow to 16, or to 10 in a range of 10.
        const qsizetype ahead = std::min<qsizetype>(
            span, std::max<qsizetype>(wanted.size(), 2 * builder_.thread_count()));
        while (wanted.size() < ahead)
            wanted << _next_frame(wanted.back());
    }
    const double at = scale();
    QSet<QByteArray> keys;
    for (const int frame : std::as_const(wanted)) {
        const QByteArray key = proxy_key(*project_, frame, at);
        // Cached and pending looks are recorded too; otherwise keep_only() would drop builds that
        // are still wanted.
        keys.insert(key);
        if (!cache_.contains(key) && !builder_.pending(key))
            builder_.request(proxy_look(*project_, frame, at));
    }
    // What was asked for earlier and is not wanted now shows an edited key or setting.
    builder_.keep_only(keys);
}

QImage PlaybackProxies::image(int frame)
{
    _take_finished();
    const double at = scale();
    const QByteArray key = proxy_key(*project_, frame, at);
    if (const QImage *cached = cache_.find(key))
        return *cached;
    const QImage image =
        builder_.pending(key) ? builder_.wait(key) : render_proxy(proxy_look(*project_, frame, at));
    cache_.insert(key, image);
    return image;
}

// Does not collect finished builds first, so a proxy still in the builder's mailbox counts as
// absent.
bool PlaybackProxies::contains(int frame) const
{
    return cache_.contains(proxy_key(*project_, frame, scale()));
}

void PlaybackProxies::invalidate(std::optional<int> frame)
{
    if (!frame) {
        // Clearing comes last, because taking the finished proxies inserts them into the cache.
        builder_.cancel();
        _take_finished(); // what was finished before goes too
        cache_.clear();
        return;
    }
    cache_.erase(proxy_key(*project_, *frame, scale()));
}

void PlaybackProxies::_take_finished()
{
    for (auto &[key, image] : builder_.take_finished())
        cache_.insert(key, image);
}

} // namespace vq
