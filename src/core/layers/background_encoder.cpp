#include "core/layers/background_encoder.h"

#include "core/layers/image_functions.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace vq {

BackgroundEncoder::BackgroundEncoder(Delivery deliver_) : deliver(std::move(deliver_)) {}

// Encodes still running keep only their own image; their results are simply never delivered.
BackgroundEncoder::~BackgroundEncoder() = default;

void BackgroundEncoder::submit(const ImageKey &key, const QImage &image)
{
    const auto existing = pending.find(key);
    if (existing != pending.end() && existing->second.image_cache_key == image.cacheKey())
        return;
    // The task shares the pixels; painting on the GUI thread detaches its own copy first.
    Pending work{next_serial++, image.cacheKey(),
                 QtConcurrent::run([image] { return png_bytes(image); })};
    auto *watcher = new QFutureWatcher<QByteArray>(this);
    connect(watcher, &QFutureWatcherBase::finished, this,
            [this, watcher, key, serial = work.serial] {
                watcher->deleteLater();
                deliver_finished(key, serial);
            });
    watcher->setFuture(work.bytes);
    pending[key] = std::move(work);
}

void BackgroundEncoder::finish(const ImageKey &key)
{
    const auto found = pending.find(key);
    if (found == pending.end())
        return;
    found->second.bytes.waitForFinished();
    deliver_finished(key, found->second.serial);
}

void BackgroundEncoder::finish_oldest()
{
    const auto oldest =
        std::min_element(pending.begin(), pending.end(), [](const auto &a, const auto &b) {
            return a.second.serial < b.second.serial;
        });
    if (oldest != pending.end())
        finish(oldest->first);
}

void BackgroundEncoder::deliver_finished(ImageKey key, std::uint64_t serial)
{
    const auto found = pending.find(key);
    if (found == pending.end() || found->second.serial != serial)
        return; // delivered already, or superseded by a newer encode of the key
    const Pending done = std::move(found->second);
    pending.erase(found);
    deliver(key, done.image_cache_key, done.bytes.result());
}

} // namespace vq
