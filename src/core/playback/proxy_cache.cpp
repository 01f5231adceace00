/*
 * Keeps images in a list ordered by use, with a hash from key to list position for quick lookup.
 * Both containers and the byte count must change together; insert() and set_bounds() end in
 * trim(), which evicts from the front.
 */
#include "core/playback/proxy_cache.h"

#include "core/constants.h"
#include "core/machine_memory.h"

namespace vq {

namespace {

std::size_t image_bytes(const QImage &image)
{
    return std::size_t(image.sizeInBytes());
}

} // namespace

ProxyCache::Bounds ProxyCache::bounds_for(bool low_memory_mode)
{
    Bounds bounds;
    bounds.bytes = std::size_t(double(physical_memory()) * PROXY_CACHE_MEMORY_SHARE);
    if (low_memory_mode)
        bounds.entries = LOW_MEMORY_PROXY_CACHE_SIZE;
    return bounds;
}

void ProxyCache::set_bounds(Bounds bounds)
{
    bounds_ = bounds;
    trim();
}

const QImage *ProxyCache::find(const QByteArray &key)
{
    const auto found = index_.constFind(key);
    if (found == index_.constEnd())
        return nullptr;
    // Splicing moves the node without invalidating iterators, so index_ stays right.
    entries_.splice(entries_.end(), entries_, *found);
    return &entries_.back().image;
}

void ProxyCache::insert(const QByteArray &key, const QImage &image)
{
    // Removing the old entry first keeps its bytes from being counted twice.
    erase(key);
    if (image_bytes(image) > bounds_.bytes)
        return;
    entries_.push_back({key, image});
    index_.insert(key, std::prev(entries_.end()));
    bytes_ += image_bytes(image);
    trim();
}

void ProxyCache::erase(const QByteArray &key)
{
    const auto found = index_.find(key);
    if (found == index_.end())
        return;
    bytes_ -= image_bytes((*found)->image);
    // The list node goes first, while found still holds its position.
    entries_.erase(*found);
    index_.erase(found);
}

void ProxyCache::clear()
{
    entries_.clear();
    index_.clear();
    bytes_ = 0;
}

void ProxyCache::trim()
{
    while (!entries_.empty() &&
           (bytes_ > bounds_.bytes || (bounds_.entries && entries_.size() > *bounds_.entries))) {
        bytes_ -= image_bytes(entries_.front().image);
        // The key lives in the entry, so the index is updated before the pop.
        index_.remove(entries_.front().key);
        entries_.pop_front();
    }
}

} // namespace vq
