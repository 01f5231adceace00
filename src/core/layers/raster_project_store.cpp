// The frame image store: PNG bytes for every drawn key, decoded images only inside the memory
// window around the current frame.

#include "core/layers/raster_project.h"

#include "core/constants.h"

#include <QPainter>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>

#include <unistd.h>

namespace vq {

int RasterProject::cache_radius() const
{
    return low_memory_mode ? LOW_MEMORY_FRAME_WINDOW_RADIUS : FRAME_WINDOW_RADIUS;
}

QImage &RasterProject::decode(int frame, const QString &layer_id)
{
    const ImageKey key{frame, layer_id};
    auto found = decoded.find(key);
    if (found == decoded.end()) {
        std::optional<QImage> image = _take_prefetched(key);
        if (!image) {
            const auto bytes = encoded.find(key);
            image = image_from_png(bytes == encoded.end() ? QByteArray() : bytes->second, width,
                                   height);
        }
        found = decoded.emplace(key, std::move(*image)).first;
    }
    return found->second;
}

bool RasterProject::_holds_bytes(const ImageKey &key, const QByteArray &bytes) const
{
    // The result holds its bytes alive, so equal data pointers mean the very same bytes.
    const auto stored = encoded.find(key);
    return stored != encoded.end() && stored->second.constData() == bytes.constData();
}

std::optional<QImage> RasterProject::_take_prefetched(const ImageKey &key)
{
    _decoder->finish(key); // a decode still in flight lands now
    const auto found = _prefetched.find(key);
    if (found == _prefetched.end())
        return std::nullopt;
    PrefetchedImage prefetched = std::move(found->second);
    _prefetched.erase(found);
    if (!_holds_bytes(key, prefetched.bytes))
        return std::nullopt;
    return std::move(prefetched.image);
}

void RasterProject::prefetch(const std::vector<int> &frames)
{
    std::set<ImageKey> wanted;
    for (int frame : frames) {
        for (const Layer &each : layers) {
            const std::optional<int> source = source_frame(each.id, frame);
            if (!source)
                continue;
            const ImageKey key{*source, each.id};
            const auto bytes = encoded.find(key);
            if (decoded.count(key) || bytes == encoded.end() || bytes->second.isEmpty())
                continue;
            wanted.insert(key);
            if (_prefetched.count(key))
                continue;
            _decoder->submit(key, 0, [bytes = bytes->second, w = width, h = height] {
                return PrefetchedImage{bytes, image_from_png(bytes, w, h)};
            });
        }
    }
    std::erase_if(_prefetched, [&](const auto &entry) { return !wanted.count(entry.first); });
}

void RasterProject::decode_all(const std::vector<ImageKey> &wanted)
{
    struct Job
    {
        ImageKey key;
        QByteArray bytes;
        QImage image;
    };
    std::vector<Job> jobs;
    for (const ImageKey &key : wanted) {
        if (decoded.count(key))
            continue;
        if (std::optional<QImage> prefetched = _take_prefetched(key)) {
            decoded.emplace(key, std::move(*prefetched));
            continue;
        }
        const auto bytes = encoded.find(key);
        if (bytes != encoded.end() && !bytes->second.isEmpty())
            jobs.push_back({key, bytes->second, {}});
    }
    if (jobs.size() < 2)
        return; // one image decodes as fast on this thread
    const int canvas_width = width;
    const int canvas_height = height;
    QtConcurrent::blockingMap(jobs, [canvas_width, canvas_height](Job &job) {
        job.image = image_from_png(job.bytes, canvas_width, canvas_height);
    });
    for (Job &job : jobs)
        decoded.emplace(job.key, std::move(job.image));
}

const QImage *RasterProject::display_image(int frame, const QString &layer_id)
{
    const std::optional<int> source = source_frame(layer_id, frame);
    if (!source)
        return nullptr;
    return &decode(*source, layer_id);
}

QImage &RasterProject::edit_image(int frame, const QString &layer_id, bool duplicate_held)
{
    const Layer *target = layer(layer_id);
    if (!target)
        throw ProjectError(QStringLiteral("Unknown layer"));
    if (target->locked)
        throw ProjectError(QStringLiteral("The active layer is locked"));
    if (!exact(layer_id, frame)) {
        const std::optional<int> held = source_frame(layer_id, frame - 1);
        keys[layer_id].insert(frame);
        const ImageKey key{frame, layer_id};
        if (duplicate_held && held) {
            decoded[key] = decode(*held, layer_id).copy();
            if (_has_drawing_data({*held, layer_id}))
                nonempty.insert(key);
        } else {
            decoded[key] = empty_image(width, height);
        }
    }
    return decode(frame, layer_id);
}

bool RasterProject::_has_drawing_data(const ImageKey &key)
{
    if (nonempty.count(key))
        return true;
    // A drawing that left the window has its bytes in a store that encodes at once; the answer
    // must not depend on whether the background encode has landed yet.
    _encoder->finish(key);
    const auto bytes = encoded.find(key);
    return bytes != encoded.end() && !bytes->second.isEmpty();
}

void RasterProject::mark_dirty(int frame, const QString &layer_id, bool nonempty_)
{
    const ImageKey key{frame, layer_id};
    dirty.insert(key);
    if (nonempty_)
        nonempty.insert(key);
    touch_layer(layer_id);
    modified = true;
}

RasterProject::~RasterProject() = default;

namespace {

std::size_t physical_memory()
{
    static const std::size_t bytes =
        std::size_t(std::max(0L, sysconf(_SC_PHYS_PAGES))) * std::size_t(sysconf(_SC_PAGE_SIZE));
    return bytes;
}

} // namespace

std::size_t RasterProject::_waiting_bytes_bound() const
{
    return low_memory_mode ? 0
                           : std::size_t(double(physical_memory()) * PENDING_ENCODE_MEMORY_SHARE);
}

std::size_t RasterProject::_waiting_bytes() const
{
    std::size_t bytes = 0;
    for (const auto &[key, cache_key] : _leaving) {
        const auto image = decoded.find(key);
        if (image != decoded.end())
            bytes += std::size_t(image->second.sizeInBytes());
    }
    return bytes;
}

void RasterProject::_start_encode(const ImageKey &key)
{
    const auto image = decoded.find(key);
    // The job shares the pixels; painting on the GUI thread detaches its own copy first.
    if (dirty.count(key) && image != decoded.end())
        _encoder->submit(key, image->second.cacheKey(),
                         [pixels = image->second] { return png_bytes(pixels); });
}

void RasterProject::_store_encoded(const ImageKey &key, qint64 image_cache_key,
                                   const QByteArray &bytes)
{
    const auto image = decoded.find(key);
    const bool current =
        dirty.count(key) && image != decoded.end() && image->second.cacheKey() == image_cache_key;
    // An encode that yields nothing (out of memory, a writer failure) must not cost the drawing:
    // the key stays dirty and keeps its decoded image for the next attempt. A result for an image
    // that was painted, moved, replaced or removed since is stale and dropped.
    if (!current || bytes.isEmpty())
        return;
    encoded[key] = bytes;
    dirty.erase(key);
    const auto leaving = _leaving.find(key);
    if (leaving != _leaving.end() && leaving->second == image_cache_key) {
        _leaving.erase(leaving);
        decoded.erase(image);
    }
}

void RasterProject::commit(const ImageKey &key)
{
    _start_encode(key);
    _encoder->finish(key);
}

void RasterProject::commit_all()
{
    const std::set<ImageKey> pending = dirty;
    for (const ImageKey &key : pending)
        _start_encode(key); // all at once, so that the pool encodes them side by side
    for (const ImageKey &key : pending)
        _encoder->finish(key);
}

std::set<ImageKey> RasterProject::allowed_keys(int centre) const
{
    const int radius = cache_radius();
    std::set<ImageKey> allowed;
    const int first = std::max(frame_start, centre - radius);
    const int last = std::min(frame_end, centre + radius);
    for (int frame = first; frame <= last; ++frame) {
        for (const Layer &each : layers) {
            if (const std::optional<int> source = source_frame(each.id, frame))
                allowed.insert({*source, each.id});
        }
    }
    return allowed;
}

void RasterProject::evict_around(int centre)
{
    const std::set<ImageKey> allowed = allowed_keys(centre);
    _leaving.clear();
    for (auto entry = decoded.begin(); entry != decoded.end();) {
        if (allowed.count(entry->first)) {
            ++entry;
        } else if (dirty.count(entry->first)) {
            _leaving[entry->first] = entry->second.cacheKey();
            _start_encode(entry->first);
            ++entry;
        } else {
            entry = decoded.erase(entry);
        }
    }
    // Dirty drawings outside the window wait for their bytes only while they hold little memory;
    // beyond that the eviction waits for the oldest.
    while (_encoder->pending_count() > 0 && _waiting_bytes() > _waiting_bytes_bound())
        _encoder->finish_oldest();
    trim_filter_cache(filter_cache_bound());
}

void RasterProject::cleanup_memory(std::optional<int> centre)
{
    evict_around(centre.value_or(current_frame));
    if (low_memory_mode)
        filter_cache.clear();
}

std::size_t RasterProject::filter_cache_bound() const
{
    return low_memory_mode ? LOW_MEMORY_FILTER_CACHE_SIZE : FILTER_CACHE_SIZE;
}

void RasterProject::trim_filter_cache(std::size_t bound)
{
    while (filter_cache.size() > bound)
        filter_cache.pop_front();
}

void RasterProject::set_frame_image(int frame, const QString &layer_id, const QImage &image)
{
    frame = int(clamp(frame, frame_start, MAX_FRAMES));
    if (!layer(layer_id))
        throw ProjectError(QStringLiteral("Unknown layer"));
    QImage fitted = image.convertToFormat(argb32());
    if (fitted.size() != QSize(width, height)) {
        const QImage scaled =
            fitted.scaled(width, height, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        fitted = empty_image(width, height);
        QPainter painter(&fitted);
        painter.drawImage(QPoint((width - scaled.width()) / 2, (height - scaled.height()) / 2),
                          scaled);
    }
    const ImageKey key{frame, layer_id};
    keys[layer_id].insert(frame);
    encoded[key] = png_bytes(fitted);
    decoded.erase(key);
    dirty.erase(key);
    if (encoded[key].isEmpty())
        nonempty.erase(key);
    else
        nonempty.insert(key);
    touch_layer(layer_id);
    frame_end = std::max(frame_end, frame);
    modified = true;
}

void RasterProject::_drop_key_state(const ImageKey &key)
{
    encoded.erase(key);
    decoded.erase(key);
    dirty.erase(key);
    nonempty.erase(key);
}

void RasterProject::clear_frame_key(int frame, const QString &layer_id)
{
    keys[layer_id].erase(frame);
    _drop_key_state({frame, layer_id});
    touch_layer(layer_id);
    modified = true;
}

} // namespace vq
