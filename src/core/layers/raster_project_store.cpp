// The frame image store: PNG bytes for every drawn key, decoded images only inside the memory
// window around the current frame.

#include "core/layers/raster_project.h"

#include "core/layers/background_jobs.h"

#include "core/constants.h"
#include "core/machine_memory.h"

#include <QPainter>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>

namespace vq {

int RasterProject::cache_radius() const
{
    return low_memory_mode ? LOW_MEMORY_FRAME_WINDOW_RADIUS : FRAME_WINDOW_RADIUS;
}

// Looks in three places in turn: decoded_, a finished prefetch, then the stored bytes. The
// reference points into decoded_, so it must not be kept across a call that can evict or erase the
// key, such as evict_around.
QImage &RasterProject::decode(int frame, const QString &layer_id)
{
    const ImageKey key{frame, layer_id};
    auto found = decoded_.find(key);
    if (found == decoded_.end()) {
        std::optional<QImage> image = take_prefetched(key);
        if (!image) {
            const auto bytes = encoded_.find(key);
            image = image_from_png(bytes == encoded_.end() ? QByteArray() : bytes->second, width,
                                   height);
        }
        found = decoded_.emplace(key, std::move(*image)).first;
    }
    return found->second;
}

// One counter serves every key, so a number is not given out twice. Background jobs carry the
// revision they started from, and raising it makes their results stale.
void RasterProject::new_revision(const ImageKey &key)
{
    revisions_[key] = ++last_revision_;
}

std::uint64_t RasterProject::key_revision(const ImageKey &key) const
{
    const auto found = revisions_.find(key);
    return found == revisions_.end() ? 0 : found->second;
}

std::optional<QImage> RasterProject::take_prefetched(const ImageKey &key)
{
    decoder_->finish(key); // a decode still in flight lands now
    const auto found = prefetched_.find(key);
    if (found == prefetched_.end())
        return std::nullopt;
    PrefetchedImage prefetched = std::move(found->second);
    // The entry is removed before its revision is checked, so a stale image is discarded and
    // decode falls back to the present bytes.
    prefetched_.erase(found);
    if (prefetched.revision != key_revision(key))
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
            const auto bytes = encoded_.find(key);
            if (decoded_.count(key) || bytes == encoded_.end() || bytes->second.isEmpty())
                continue;
            // This comes before the prefetched_ check, or the cleanup at the end would throw away
            // results that are already there.
            wanted.insert(key);
            if (prefetched_.count(key))
                continue;
            // The job holds its own handle to the bytes and its own canvas size, so it does not
            // read the project from another thread.
            decoder_->submit(key, key_revision(key),
                             [bytes = bytes->second, w = width, h = height] {
                                 return image_from_png(bytes, w, h);
                             });
        }
    }
    std::erase_if(prefetched_, [&](const auto &entry) { return !wanted.count(entry.first); });
}

// The maps are touched on the calling thread only, before and after the parallel part, in which
// each job writes just its own image. A single remaining job is left for decode to do when that
// image is asked for.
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
        if (decoded_.count(key))
            continue;
        if (std::optional<QImage> prefetched = take_prefetched(key)) {
            decoded_.emplace(key, std::move(*prefetched));
            continue;
        }
        const auto bytes = encoded_.find(key);
        if (bytes != encoded_.end() && !bytes->second.isEmpty())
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
        decoded_.emplace(job.key, std::move(job.image));
}

const QImage *RasterProject::display_image(int frame, const QString &layer_id)
{
    const std::optional<int> source = source_frame(layer_id, frame);
    if (!source)
        return nullptr;
    return &decode(*source, layer_id);
}

// Editing a held frame first makes it a key of its own, so the drawing it was held from stays as
// it was. The new image is not dirty yet: mark_dirty has to follow the edit, or evict_around may
// drop the image without encoding it. Both checks throw before a key is made.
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
        new_revision(key);
        if (duplicate_held && held) {
            decoded_[key] = decode(*held, layer_id).copy();
            if (has_drawing_data({*held, layer_id}))
                nonempty_.insert(key);
        } else {
            decoded_[key] = empty_image(width, height);
        }
    }
    return decode(frame, layer_id);
}

bool RasterProject::has_drawing_data(const ImageKey &key)
{
    if (nonempty_.count(key))
        return true;
    // A drawing that left the window has its bytes in a store that encodes at once; the answer
    // must not depend on whether the background encode has landed yet.
    encoder_->finish(key);
    const auto bytes = encoded_.find(key);
    return bytes != encoded_.end() && !bytes->second.isEmpty();
}

// The new revision makes an encode already running for the older pixels stale. A false has_data
// leaves an earlier nonempty_ mark in place.
void RasterProject::mark_dirty(int frame, const QString &layer_id, bool has_data)
{
    const ImageKey key{frame, layer_id};
    new_revision(key);
    dirty_.insert(key);
    if (has_data)
        nonempty_.insert(key);
    touch_layer(layer_id);
    modified = true;
}

RasterProject::~RasterProject() = default;

// The bound of 0 in low memory mode makes evict_around wait for encodes rather than let drawings
// outside the window pile up.
std::size_t RasterProject::waiting_bytes_bound() const
{
    return low_memory_mode ? 0
                           : std::size_t(double(physical_memory()) * PENDING_ENCODE_MEMORY_SHARE);
}

std::size_t RasterProject::waiting_bytes() const
{
    std::size_t bytes = 0;
    for (const auto &[key, revision] : leaving_) {
        const auto image = decoded_.find(key);
        if (image != decoded_.end())
            bytes += std::size_t(image->second.sizeInBytes());
    }
    return bytes;
}

std::size_t RasterProject::pending_encodes() const
{
    return encoder_->pending_count();
}

void RasterProject::start_encode(const ImageKey &key, JobUrgency urgency)
{
    const auto image = decoded_.find(key);
    // The job shares the pixels; painting on the GUI thread detaches its own copy first.
    if (dirty_.count(key) && image != decoded_.end())
        encoder_->submit(
            key, key_revision(key), [pixels = image->second] { return png_bytes(pixels); },
            urgency);
}

// If an encode starts at revision 7 and a stroke then raises the key to 8, the result for 7 no
// longer matches: it is dropped and the key stays dirty.
void RasterProject::store_encoded(const ImageKey &key, std::uint64_t revision,
                                  const QByteArray &bytes)
{
    const auto image = decoded_.find(key);
    const bool current =
        dirty_.count(key) && image != decoded_.end() && key_revision(key) == revision;
    // An encode that yields nothing (out of memory, a writer failure) must not cost the drawing:
    // the key stays dirty and keeps its decoded image for the next attempt. A result for an image
    // that was painted, moved, replaced or removed since is stale and dropped.
    if (!current || bytes.isEmpty())
        return;
    encoded_[key] = bytes;
    dirty_.erase(key);
    const auto leaving = leaving_.find(key);
    // Eviction wanted this image gone once its bytes were stored. A key that has come back into
    // the window keeps its image, because evict_around rebuilds leaving_ on each call and no
    // longer lists it.
    if (leaving != leaving_.end() && leaving->second == revision) {
        leaving_.erase(leaving);
        decoded_.erase(image);
    }
}

// A key that is not dirty starts no job. One that is still dirty afterwards could not be encoded,
// which is what copy_keys checks for.
void RasterProject::commit(const ImageKey &key)
{
    start_encode(key, JobUrgency::awaited);
    encoder_->finish(key);
}

void RasterProject::commit_all()
{
    // The loops need a copy, since store_encoded erases from dirty_ as results are stored.
    const std::set<ImageKey> pending = dirty_;
    for (const ImageKey &key : pending)
        start_encode(key, JobUrgency::awaited); // all at once, encoded side by side
    for (const ImageKey &key : pending)
        encoder_->finish(key);
}

// Collects source keys, not frame numbers: with a radius of 3 and a centre of 20, a key at 5 that
// is held through the window is allowed although 5 lies outside it.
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

// Clean images outside the window go at once; dirty ones stay until store_encoded has their bytes.
// The closing wait also ends when no job is pending, since an image whose encode failed goes on
// counting as waiting.
void RasterProject::evict_around(int centre)
{
    const std::set<ImageKey> allowed = allowed_keys(centre);
    leaving_.clear();
    for (auto entry = decoded_.begin(); entry != decoded_.end();) {
        if (allowed.count(entry->first)) {
            ++entry;
        } else if (dirty_.count(entry->first)) {
            leaving_[entry->first] = key_revision(entry->first);
            start_encode(entry->first, JobUrgency::background);
            ++entry;
        } else {
            entry = decoded_.erase(entry);
        }
    }
    trim_window(centre, allowed);
    // Dirty drawings outside the window wait for their bytes only while they hold little memory;
    // beyond that the eviction waits for the oldest.
    while (encoder_->pending_count() > 0 && waiting_bytes() > waiting_bytes_bound())
        encoder_->finish_oldest();
    trim_filter_cache(filter_cache_bound());
}

// Bytes count as well as entries: a file may hold drawings far larger than the canvas, and the
// neighbours are only kept ahead of a step. The centre frame's drawings stay whatever they take
// (that frame is shown), and so do drawings not yet encoded, whose pixels exist nowhere else.
void RasterProject::trim_window(int centre, const std::set<ImageKey> &allowed)
{
    // Four bytes per pixel for each allowed key: 7 keys on a 1000 by 500 canvas give 14,000,000
    // bytes. The cast comes first so that the product is not computed in int.
    const qsizetype bound = qsizetype(allowed.size()) * width * height * 4;
    qsizetype bytes = 0;
    for (const auto &[key, image] : decoded_) {
        if (allowed.count(key))
            bytes += image.sizeInBytes();
    }
    if (bytes <= bound)
        return;
    std::set<ImageKey> shown;
    for (const Layer &each : layers) {
        if (const std::optional<int> source = source_frame(each.id, centre))
            shown.insert({*source, each.id});
    }
    std::vector<ImageKey> neighbours;
    for (const auto &[key, image] : decoded_) {
        if (allowed.count(key) && !shown.count(key) && !dirty_.count(key))
            neighbours.push_back(key);
    }
    // Farthest first: around centre 10, keys 4, 9 and 12 go in the order 4, 12, 9. The distance is
    // measured from the key's own frame, even when its hold reaches nearer to the centre.
    std::sort(neighbours.begin(), neighbours.end(), [centre](const auto &a, const auto &b) {
        return std::abs(a.first - centre) > std::abs(b.first - centre);
    });
    for (const ImageKey &key : neighbours) {
        if (bytes <= bound)
            break;
        bytes -= decoded_.at(key).sizeInBytes();
        decoded_.erase(key);
    }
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

// Bytes count as well as entries: drawings larger than the canvas, which a file may hold, would
// otherwise let the cache grow far beyond its share of canvas-sized images.
void RasterProject::trim_filter_cache(std::size_t bound)
{
    // A bound of 4 on a 1000 by 500 canvas gives 8,000,000 bytes, so an entry of 12,000,000 is
    // removed even when it is the only one.
    const qsizetype byte_bound = qsizetype(bound) * width * height * 4;
    qsizetype bytes = 0;
    for (const FilterCacheEntry &entry : filter_cache)
        bytes += entry.image.sizeInBytes();
    while (!filter_cache.empty() && (filter_cache.size() > bound || bytes > byte_bound)) {
        bytes -= filter_cache.front().image.sizeInBytes();
        filter_cache.pop_front();
    }
}

void RasterProject::set_frame_image(int frame, const QString &layer_id, const QImage &image)
{
    set_frame_png(frame, layer_id, frame_png(image));
}

QByteArray RasterProject::frame_png(const QImage &image) const
{
    QImage fitted = image.convertToFormat(argb32());
    // On an 800 by 600 canvas, a 400 by 400 image is scaled to 600 by 600 and drawn at x 100, y 0.
    // The painter ends with this block, before png_bytes reads the image.
    if (fitted.size() != QSize(width, height)) {
        const QImage scaled =
            fitted.scaled(width, height, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        fitted = empty_image(width, height);
        QPainter painter(&fitted);
        painter.drawImage(QPoint((width - scaled.width()) / 2, (height - scaled.height()) / 2),
                          scaled);
    }
    return png_bytes(fitted);
}

// The frame is clamped to MAX_FRAMES, not frame_end, so a later frame lengthens the timeline. The
// bytes are stored as given; fitting an image to the canvas is done in frame_png.
void RasterProject::set_frame_png(int frame, const QString &layer_id, QByteArray png)
{
    frame = int(clamp(frame, frame_start, MAX_FRAMES));
    if (!layer(layer_id))
        throw ProjectError(QStringLiteral("Unknown layer"));
    const ImageKey key{frame, layer_id};
    keys[layer_id].insert(frame);
    new_revision(key);
    encoded_[key] = std::move(png);
    decoded_.erase(key);
    dirty_.erase(key);
    // png has been moved from by now, so the test reads the stored bytes. Empty bytes make a blank
    // key.
    if (encoded_[key].isEmpty())
        nonempty_.erase(key);
    else
        nonempty_.insert(key);
    touch_layer(layer_id);
    frame_end = std::max(frame_end, frame);
    modified = true;
}

// Changes store state only: the keys set, frame_end, modified and touching the layer are left to
// the caller.
void RasterProject::store_file_image(int frame, const QString &layer_id, const QByteArray &bytes)
{
    const ImageKey key{frame, layer_id};
    new_revision(key);
    encoded_[key] = bytes;
    decoded_.erase(key);
    dirty_.erase(key);
    nonempty_.insert(key);
}

// The revision is raised, not erased, so a background result still on its way for the removed
// image does not match.
void RasterProject::drop_key_state(const ImageKey &key)
{
    new_revision(key);
    encoded_.erase(key);
    decoded_.erase(key);
    dirty_.erase(key);
    nonempty_.erase(key);
}

// Unlike delete_keys, this makes no exception for a sole key on frame_start, and it sets modified
// even when the frame was not a key.
void RasterProject::clear_frame_key(int frame, const QString &layer_id)
{
    keys[layer_id].erase(frame);
    drop_key_state({frame, layer_id});
    touch_layer(layer_id);
    modified = true;
}

} // namespace vq
