#pragma once

// ZIP archives written byte by byte, for fixtures that no ZIP writer would make: shared streams,
// repeated names, forged counts and offsets.

#include <QByteArray>
#include <QString>

#include <vector>

namespace vq::test {

quint32 crc32(const QByteArray &bytes);

struct RawEntry
{
    QByteArray name;
    QByteArray packed;
    quint32 crc = 0;
    quint32 size = 0;
    quint16 method = 0; // 0 stored, 8 Deflate
};

RawEntry stored_entry(const QByteArray &name, const QByteArray &bytes);
RawEntry deflated_entry(const QByteArray &name, const QByteArray &bytes);

QByteArray local_header(const RawEntry &entry);
QByteArray central_record(const RawEntry &entry, quint32 local_offset);
QByteArray end_record(quint16 entries, quint32 directory_size, quint32 directory_offset);
// The ZIP64 end record at `record_at`, its locator, and an end record that defers to them.
QByteArray zip64_end(quint64 entries, quint64 directory_size, quint64 directory_offset,
                     quint64 record_at);

// A well-formed archive of the entries in their order.
QByteArray archive_of(const std::vector<RawEntry> &entries);

// A sparse file of 2 GiB holding about 130 KB of data: "project.json" with 66 keys, then one
// Deflate stream of 128 MiB of zeros at the start, then far behind a hole a central directory
// whose 66 drawing records all point at that one stream.
void write_shared_stream_bomb(const QString &file);

} // namespace vq::test
