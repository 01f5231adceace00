#include "core/brushes/texture_brush_cache.h"

#include <algorithm>

namespace vq {

const QBrush *TextureBrushCache::find(const TextureBrushKey &key)
{
    const auto found = std::find_if(entries.begin(), entries.end(),
                                    [&key](const Entry &entry) { return entry.key == key; });
    if (found == entries.end())
        return nullptr;
    entries.splice(entries.begin(), entries, found);
    return &entries.front().brush;
}

const QBrush &TextureBrushCache::insert(const TextureBrushKey &key, const QBrush &brush)
{
    entries.push_front({key, brush});
    while (entries.size() > CAPACITY)
        entries.pop_back();
    return entries.front().brush;
}

void TextureBrushCache::clear()
{
    entries.clear();
}

} // namespace vq
