#pragma once

// Reading a project archive that may come from anywhere. Before libzip parses the file, its end
// record and central directory are checked here: the file must be a regular file, the entry count
// within the limit, every name unique, and every entry's bytes must lie inside the file without
// overlapping another entry. What entries unpack to is bounded by what they hold packed.
// Every refusal is a ProjectError naming the cause.

#include <QByteArray>
#include <QString>

#include <zip.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace vq {

class ZipReader
{
public:
    // Saved projects stay far inside this (at most 1 + 32 x 2400 entries).
    static constexpr std::uint64_t MAX_ENTRIES = 100'000;

    explicit ZipReader(const QString &file);

    std::uint64_t entry_count() const { return entry_count_; }
    // The entry's name as stored (UTF-8), none when libzip cannot give one.
    std::optional<QString> entry_name(std::uint64_t index) const;
    std::optional<std::uint64_t> find(const char *name) const;
    // The entry's unpacked bytes, refused when it declares more than `limit` bytes or more than
    // the archive may still unpack to.
    QByteArray read(std::uint64_t index, const QString &name, std::uint64_t limit);

private:
    struct ZipDiscard
    {
        void operator()(zip_t *archive) const { zip_discard(archive); }
    };

    std::unique_ptr<zip_t, ZipDiscard> archive_;
    std::uint64_t entry_count_ = 0;
    std::uint64_t unpack_budget_ = 0;
};

} // namespace vq
