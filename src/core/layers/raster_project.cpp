/*
 * Keeps the layers of a drawing project, the frames at which each layer has a drawing, and which
 * layer is active. Layers are stored from bottom to top, and at least one remains, which the
 * choice of an active layer relies on. Images live in maps keyed by frame and layer id, so
 * removing a layer also means clearing its entries there. Changes to the layer list or the
 * background set the modified flag, while refused ones return false and leave the project as it
 * was.
 */
#include "core/layers/raster_project.h"

#include "core/constants.h"

#include <algorithm>

namespace vq {

// A frame rate of 75.9 becomes 60, and 29.97 becomes 29.
RasterProject::RasterProject(double width_, double height_, double fps_)
    // Clamped before the truncation, which the integer bounds make the same as after it, so that
    // no value is too large to convert.
    : width(int(clamp(width_, MIN_CANVAS_DIMENSION, MAX_CANVAS_DIMENSION))),
      height(int(clamp(height_, MIN_CANVAS_DIMENSION, MAX_CANVAS_DIMENSION))),
      fps(int(clamp(fps_, 1, 60))),
      encoder_(std::make_unique<BackgroundJobs<QByteArray>>(
          [this](const ImageKey &key, std::uint64_t revision, const QByteArray &bytes) {
              _store_encoded(key, revision, bytes);
          })),
      decoder_(std::make_unique<BackgroundJobs<QImage>>(
          [this](const ImageKey &key, std::uint64_t revision, const QImage &image) {
              // A result is kept only if no decoded image is present and the revision is still the
              // one the job started from; otherwise an outdated picture could replace a newer one.
              if (!decoded_.count(key) && _revision(key) == revision)
                  prefetched_[key] = {revision, image};
          }))
{
    Layer first;
    first.id = new_id(QStringLiteral("layer_"));
    first.name = QStringLiteral("Drawing 1");
    active_layer_id = first.id;
    keys[first.id] = {1};
    layers.push_back(first);
}

Layer &RasterProject::active_layer()
{
    if (Layer *found = layer(active_layer_id))
        return *found;
    // An id that matches no layer is repaired here to the topmost layer, so callers get a valid
    // layer and a matching active_layer_id.
    active_layer_id = layers.back().id;
    return layers.back();
}

Layer *RasterProject::layer(const QString &layer_id)
{
    const int index = layer_index(layer_id);
    return index < 0 ? nullptr : &layers[std::size_t(index)];
}

const Layer *RasterProject::layer(const QString &layer_id) const
{
    const int index = layer_index(layer_id);
    return index < 0 ? nullptr : &layers[std::size_t(index)];
}

int RasterProject::layer_index(const QString &layer_id) const
{
    for (std::size_t i = 0; i < layers.size(); ++i) {
        if (layers[i].id == layer_id)
            return int(i);
    }
    return -1;
}

void RasterProject::touch_layer(const QString &layer_id)
{
    if (Layer *found = layer(layer_id))
        found->touch();
    // Runs even if the layer no longer exists; delete_layer() relies on that to clear the cache
    // after erasing it.
    filter_cache.remove_if(
        [&](const FilterCacheEntry &entry) { return entry.key.layer_id == layer_id; });
}

std::optional<int> RasterProject::source_frame(const QString &layer_id, int frame) const
{
    const auto found = keys.find(layer_id);
    if (found == keys.end())
        return std::nullopt;
    const std::set<int> &frames = found->second;
    // A drawing holds until the next key. With keys 1, 5 and 9, frame 7 finds 9 as the first later
    // key and steps back to 5; a frame before the first key has no drawing.
    auto after = frames.upper_bound(frame);
    if (after == frames.begin())
        return std::nullopt;
    return *std::prev(after);
}

bool RasterProject::exact(const QString &layer_id, int frame) const
{
    const auto found = keys.find(layer_id);
    return found != keys.end() && found->second.count(frame) > 0;
}

std::vector<int> RasterProject::union_keys() const
{
    // The set both sorts the frames and merges those shared by several layers.
    std::set<int> all;
    for (const auto &[layer_id, frames] : keys)
        all.insert(frames.begin(), frames.end());
    return {all.begin(), all.end()};
}

bool RasterProject::add_layer()
{
    if (int(layers.size()) >= MAX_LAYERS)
        return false;
    Layer added;
    added.id = new_id(QStringLiteral("layer_"));
    added.name = QStringLiteral("Drawing %1").arg(layers.size() + 1);
    // The new layer's first key is the current frame, so it shows nothing on earlier frames.
    keys[added.id] = {current_frame};
    active_layer_id = added.id;
    layers.push_back(added);
    modified = true;
    return true;
}

bool RasterProject::delete_layer()
{
    if (layers.size() <= 1)
        return false;
    // active_layer() is called for its repair of a stale id, so the index cannot be -1.
    const int index = layer_index(active_layer().id);
    // Copied, because the erase below destroys the layer that holds it.
    const QString removed_id = layers[std::size_t(index)].id;
    layers.erase(layers.begin() + index);
    keys.erase(removed_id);
    const auto of_removed = [&](const ImageKey &key) { return key.second == removed_id; };
    std::erase_if(encoded_, [&](const auto &entry) { return of_removed(entry.first); });
    std::erase_if(decoded_, [&](const auto &entry) { return of_removed(entry.first); });
    std::erase_if(dirty_, of_removed);
    std::erase_if(nonempty_, of_removed);
    std::erase_if(revisions_, [&](const auto &entry) { return of_removed(entry.first); });
    touch_layer(removed_id);
    const int count = int(layers.size());
    // The layer below the removed one becomes active, or the new bottom one if the lowest was
    // removed: index 2 gives 1, and index 0 gives 0.
    active_layer_id = layers[std::size_t(std::max(0, std::min(index - 1, count - 1)))].id;
    modified = true;
    return true;
}

bool RasterProject::move_layer(int direction)
{
    const int index = layer_index(active_layer_id);
    const int target = index + direction;
    if (index < 0 || target < 0 || target >= int(layers.size()))
        return false;
    std::swap(layers[std::size_t(index)], layers[std::size_t(target)]);
    modified = true;
    return true;
}

bool RasterProject::reorder_layers(const QStringList &top_to_bottom_ids)
{
    if (top_to_bottom_ids.size() != qsizetype(layers.size()))
        return false;
    std::vector<Layer> reordered;
    std::set<QString> seen;
    // The list runs from top to bottom but layers are stored the other way, so it is read
    // backwards.
    for (auto id = top_to_bottom_ids.crbegin(); id != top_to_bottom_ids.crend(); ++id) {
        const Layer *found = layer(*id);
        // With the sizes equal, refusing unknown and repeated ids guarantees that each layer
        // appears exactly once.
        if (!found || !seen.insert(*id).second)
            return false;
        reordered.push_back(*found);
    }
    // Replaced only after the whole list has passed, so a bad list leaves the order untouched.
    layers = std::move(reordered);
    modified = true;
    return true;
}

void RasterProject::set_background(const QColor &color, std::optional<bool> transparent)
{
    // An invalid colour keeps the current one, so the transparency can be changed alone.
    if (color.isValid())
        background_color = color.name(QColor::HexRgb).toUpper();
    if (transparent)
        transparent_background = *transparent;
    modified = true;
}

} // namespace vq
