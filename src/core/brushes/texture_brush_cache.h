#pragma once

#include "core/constants.h"

#include <QBrush>
#include <QString>

#include <cstddef>
#include <list>

namespace vq {

// What a textured pen brush is built from: its colour (#rrggbb), tile edge and opacity byte.
struct TextureBrushKey
{
    QString color_name;
    int tile_size = 0;
    int opacity = 0;
    bool operator==(const TextureBrushKey &) const = default;
};

// Least recently used cache of textured pen brushes.
class TextureBrushCache
{
public:
    static constexpr std::size_t CAPACITY = TEXTURE_BRUSH_CACHE_SIZE;

    // The brush for `key`, which becomes the most recently used, or null when absent.
    const QBrush *find(const TextureBrushKey &key);
    // Stores the brush as the most recently used and drops the least recently used beyond CAPACITY.
    const QBrush &insert(const TextureBrushKey &key, const QBrush &brush);
    void clear();
    std::size_t size() const { return entries.size(); }

private:
    struct Entry
    {
        TextureBrushKey key;
        QBrush brush;
    };

    std::list<Entry> entries; // most recently used first
};

} // namespace vq
