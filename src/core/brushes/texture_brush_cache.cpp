/*
 * Keeps textured brushes in a list ordered by use, searched linearly: hits and inserts go to the
 * front, evictions come off the back.
 */
#include "core/brushes/texture_brush_cache.h"

#include <algorithm>

namespace vq {

const QBrush *TextureBrushCache::find(const TextureBrushKey &key)
{
    const auto found = std::find_if(entries_.begin(), entries_.end(),
                                    [&key](const Entry &entry) { return entry.key == key; });
    if (found == entries_.end())
        return nullptr;
    // Splicing relinks the node without copying it, so pointers to its brush stay valid until
    // eviction or clear().
    entries_.splice(entries_.begin(), entries_, found);
    return &entries_.front().brush;
}

const QBrush &TextureBrushCache::insert(const TextureBrushKey &key, const QBrush &brush)
{
    entries_.push_front({key, brush});
    while (entries_.size() > CAPACITY)
        entries_.pop_back();
    return entries_.front().brush;
}

void TextureBrushCache::clear()
{
    entries_.clear();
}

} // namespace vq
