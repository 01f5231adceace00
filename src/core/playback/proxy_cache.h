#pragma once

// Playback proxies by the key of their look, least recently used first out. Bounded by bytes of
// pixels, and where a count is given also by entries; the bound holds after every insert.

#include <QByteArray>
#include <QHash>
#include <QImage>

#include <cstddef>
#include <list>
#include <optional>

namespace vq {

class ProxyCache
{
public:
    struct Bounds
    {
        std::size_t bytes = 0;
        std::optional<std::size_t> entries;
    };

    explicit ProxyCache(Bounds bounds) : bounds_(bounds) {}

    // The share of the machine's memory, or the low-memory count of entries.
    static Bounds bounds_for(bool low_memory_mode);

    // Entries beyond new bounds go at once.
    void set_bounds(Bounds bounds);
    Bounds bounds() const { return bounds_; }

    // The proxy, now the most recent, or null.
    const QImage *find(const QByteArray &key);
    bool contains(const QByteArray &key) const { return index_.contains(key); }
    // A proxy larger than the whole byte bound is not kept.
    void insert(const QByteArray &key, const QImage &image);
    void erase(const QByteArray &key);
    void clear();

    std::size_t size() const { return entries_.size(); }
    std::size_t bytes() const { return bytes_; }

private:
    struct Entry
    {
        QByteArray key;
        QImage image;
    };
    void trim();

    Bounds bounds_;
    std::list<Entry> entries_; // least recent first
    QHash<QByteArray, std::list<Entry>::iterator> index_;
    std::size_t bytes_ = 0;
};

} // namespace vq
