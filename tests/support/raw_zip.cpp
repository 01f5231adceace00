/*
 * Assembles ZIP archives in memory from separately built parts: packed entries, local headers,
 * central directory records and end records. archive_of joins them into an ordinary archive, while
 * write_shared_stream_bomb places them by hand so that many directory records share one stream.
 * The header functions write the sizes, checksum and offsets they are given without comparing them
 * to the data, so callers keep these consistent.
 */
#include "support/raw_zip.h"

#include <QFile>
#include <QtEndian>

#include <array>

namespace vq::test {

namespace {

void put16(QByteArray &bytes, quint16 value)
{
    char buffer[2];
    qToLittleEndian(value, buffer);
    bytes.append(buffer, 2);
}

void put32(QByteArray &bytes, quint32 value)
{
    char buffer[4];
    qToLittleEndian(value, buffer);
    bytes.append(buffer, 4);
}

} // namespace

// The table-driven CRC-32 that ZIP uses, with the table built once on the first call.
quint32 crc32(const QByteArray &bytes)
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> values{};
        for (quint32 i = 0; i < 256; ++i) {
            // Subtracting the low bit from 0 gives all ones or zero, which applies the polynomial
            // only when that bit is set.
            quint32 crc = i;
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
            values[i] = crc;
        }
        return values;
    }();
    // The register starts as all ones and is inverted at the end, so empty input gives 0.
    quint32 crc = 0xffffffffu;
    for (const char byte : bytes)
        crc = table[(crc ^ quint8(byte)) & 0xffu] ^ (crc >> 8);
    return ~crc;
}

RawEntry stored_entry(const QByteArray &name, const QByteArray &bytes)
{
    return {name, bytes, crc32(bytes), quint32(bytes.size()), 0};
}

RawEntry deflated_entry(const QByteArray &name, const QByteArray &bytes)
{
    // qCompress gives a 4-byte length, a 2-byte zlib header, the raw Deflate stream and a 4-byte
    // Adler checksum; ZIP stores the raw stream alone.
    const QByteArray zlib = qCompress(bytes, 9);
    // Drops 6 bytes in front and 4 behind, hence the length minus 10. CRC and size describe the
    // unpacked bytes.
    return {name, zlib.mid(6, zlib.size() - 10), crc32(bytes), quint32(bytes.size()), 8};
}

// Gives 30 fixed bytes and the name; the caller appends the packed data directly after it.
QByteArray local_header(const RawEntry &entry)
{
    QByteArray bytes;
    put32(bytes, 0x04034b50);
    put16(bytes, 20);           // version needed
    put16(bytes, 0);            // flags
    put16(bytes, entry.method); // method
    put32(bytes, 0);            // time and date
    put32(bytes, entry.crc);
    put32(bytes, quint32(entry.packed.size()));
    put32(bytes, entry.size);
    put16(bytes, quint16(entry.name.size()));
    put16(bytes, 0); // extra
    return bytes + entry.name;
}

// Gives 46 fixed bytes and the name. `local_offset` is where the entry's local header begins,
// counted from the start of the file.
QByteArray central_record(const RawEntry &entry, quint32 local_offset)
{
    QByteArray bytes;
    put32(bytes, 0x02014b50);
    put16(bytes, 20); // made by
    put16(bytes, 20); // needed
    put16(bytes, 0);
    put16(bytes, entry.method);
    put32(bytes, 0);
    put32(bytes, entry.crc);
    put32(bytes, quint32(entry.packed.size()));
    put32(bytes, entry.size);
    put16(bytes, quint16(entry.name.size()));
    put16(bytes, 0); // extra
    put16(bytes, 0); // comment
    put16(bytes, 0); // disk
    put16(bytes, 0); // internal attributes
    put32(bytes, 0); // external attributes
    put32(bytes, local_offset);
    return bytes + entry.name;
}

QByteArray end_record(quint16 entries, quint32 directory_size, quint32 directory_offset)
{
    QByteArray bytes;
    put32(bytes, 0x06054b50);
    put16(bytes, 0);
    put16(bytes, 0);
    // The count appears twice: entries on this disk and entries in total, equal in a single-file
    // archive.
    put16(bytes, entries);
    put16(bytes, entries);
    put32(bytes, directory_size);
    put32(bytes, directory_offset);
    put16(bytes, 0);
    return bytes;
}

// Returns the ZIP64 end record, its locator and the classic end record in one piece. `record_at`
// must be the file offset at which the caller places this piece, because the locator points there.
QByteArray zip64_end(quint64 entries, quint64 directory_size, quint64 directory_offset,
                     quint64 record_at)
{
    const auto put64 = [](QByteArray &bytes, quint64 value) {
        put32(bytes, quint32(value));
        put32(bytes, quint32(value >> 32));
    };
    QByteArray bytes;
    put32(bytes, 0x06064b50);
    // The 56-byte record without its 4-byte signature and this 8-byte field.
    put64(bytes, 44); // size of the rest of the record
    put16(bytes, 45);
    put16(bytes, 45);
    put32(bytes, 0);
    put32(bytes, 0);
    put64(bytes, entries);
    put64(bytes, entries);
    put64(bytes, directory_size);
    put64(bytes, directory_offset);
    put32(bytes, 0x07064b50); // locator
    put32(bytes, 0);
    put64(bytes, record_at);
    put32(bytes, 1);
    // All-ones fields tell a reader to take the real values from the ZIP64 record.
    return bytes + end_record(0xffff, 0xffffffffu, 0xffffffffu);
}

QByteArray archive_of(const std::vector<RawEntry> &entries)
{
    QByteArray data;
    QByteArray directory;
    for (const RawEntry &entry : entries) {
        // The offset must be taken before the entry is added to `data`. After a stored entry named
        // "a" with 3 bytes, the next one starts at 30 + 1 + 3 = 34.
        directory += central_record(entry, quint32(data.size()));
        data += local_header(entry) + entry.packed;
    }
    return data + directory +
           end_record(quint16(entries.size()), quint32(directory.size()), quint32(data.size()));
}

// Writes a small packed stream that 66 directory records each declare as 128 MiB, 8.25 GiB in
// total, behind a project description with one key per drawing.
void write_shared_stream_bomb(const QString &file)
{
    constexpr int DRAWINGS = 66;
    QByteArray keys;
    for (int frame = 1; frame <= DRAWINGS; ++frame)
        keys += (frame > 1 ? "," : "") + QByteArray::number(frame);
    const RawEntry description =
        stored_entry("project.json", R"({"width":64,"height":64,"fps":24,"frameEnd":)" +
                                         QByteArray::number(DRAWINGS) +
                                         R"(,"layers":[{"id":"L"}],"keys":{"L":[)" + keys + "]}}");
    const RawEntry zeros = deflated_entry("frames/1/L.png", QByteArray(128 * 1024 * 1024, '\0'));

    QByteArray data = local_header(description) + description.packed;
    const auto stream_at = quint32(data.size());
    data += local_header(zeros) + zeros.packed;
    QByteArray directory = central_record(description, 0);
    // Only name changes between the records; all point to the one local header, which itself
    // carries the name of frame 1.
    for (int frame = 1; frame <= DRAWINGS; ++frame) {
        RawEntry shared = zeros;
        shared.name = "frames/" + QByteArray::number(frame) + "/L.png";
        directory += central_record(shared, stream_at);
    }
    // 64 KiB below 2 GiB leaves room for the directory and end record, so the whole file ends
    // under 2 GiB.
    constexpr qint64 DIRECTORY_AT = 2LL * 1024 * 1024 * 1024 - 64 * 1024;
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    out.write(data);
    out.seek(DIRECTORY_AT); // the gap stays a hole
    out.write(directory);
    out.write(end_record(quint16(DRAWINGS + 1), quint32(directory.size()), quint32(DIRECTORY_AT)));
}

} // namespace vq::test
