#pragma once

// Writes a ZIP archive into a file descriptor that the caller owns, so that no file but the
// caller's own is ever created: libzip, given a path, writes a temporary file of its own beside
// it, which a killed process leaves behind. Every entry is compressed with Deflate.

#include <QByteArray>
#include <QString>

#include <zip.h>

#include <cstddef>
#include <memory>

namespace vq {

class ZipWriter
{
public:
    // `file` names the descriptor's file in messages.
    ZipWriter(int descriptor, const QString &file, zip_uint32_t deflate_level);
    ~ZipWriter();
    ZipWriter(const ZipWriter &) = delete;
    ZipWriter &operator=(const ZipWriter &) = delete;

    // The bytes are read only inside finish(), so they must outlive it.
    void add(const QByteArray &name, const char *data, std::size_t size);
    // Writes the archive; afterwards the writer takes no more entries.
    void finish();

    struct Sink;

private:
    [[noreturn]] void fail(const QString &reason) const;

    std::unique_ptr<Sink> sink_;
    zip_t *archive_ = nullptr;
    QString file_;
    zip_uint32_t deflate_level_;
};

} // namespace vq
