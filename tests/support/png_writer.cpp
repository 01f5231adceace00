/*
 * Turns a fixture into PNG bytes in three stages: filtered_rows filters the pixels, zlib_stream
 * compresses them, and png_file cuts the result into chunks between the header and the end chunk.
 * An interlaced image is filtered as separate reduced images whose rows follow each other in one
 * stream. Filtering works on whole bytes, with `channels` as the distance to the pixel on the
 * left.
 */
#include "support/png_writer.h"

#include <zlib.h>

#include <cstdlib>

namespace vq::test {

namespace {

void append_big_endian(QByteArray &bytes, quint32 value)
{
    bytes.append(char(value >> 24)).append(char(value >> 16)).append(char(value >> 8));
    bytes.append(char(value));
}

// Picks the neighbour closest to left + up - upper_left, with ties going to left, then up, as a
// decoder must do too. For left 10, up 20 and corner 12 the estimate is 18, the distances are 8, 2
// and 6, and up wins.
int paeth(int left, int up, int upper_left)
{
    const int estimate = left + up - upper_left;
    const int to_left = std::abs(estimate - left);
    const int to_up = std::abs(estimate - up);
    const int to_corner = std::abs(estimate - upper_left);
    if (to_left <= to_up && to_left <= to_corner)
        return left;
    return to_up <= to_corner ? up : upper_left;
}

// The rows of an image of width x height pixels, each filtered by the next filter of the list.
QByteArray filtered_image(const QByteArray &pixels, int width, int height, int bpp,
                          const QList<int> &filters)
{
    const int row_bytes = width * bpp;
    QByteArray rows;
    // Neighbours above the first row or left of the first pixel count as 0, as PNG defines.
    const auto byte_at = [&](int y, int x) {
        if (y < 0 || x < 0)
            return 0;
        return int(quint8(pixels[y * row_bytes + x]));
    };
    for (int y = 0; y < height; ++y) {
        // The list must not be empty. Rows are counted from 0 in each interlace pass, so the list
        // starts again there.
        const int filter = filters[y % filters.size()];
        rows.append(char(filter));
        for (int x = 0; x < row_bytes; ++x) {
            const int left = byte_at(y, x - bpp);
            const int up = byte_at(y - 1, x);
            const int upper_left = byte_at(y - 1, x - bpp);
            // Filter types outside 1 to 4 keep a prediction of 0, so the row's bytes follow the
            // type byte unchanged.
            int predicted = 0;
            if (filter == 1)
                predicted = left;
            else if (filter == 2)
                predicted = up;
            else if (filter == 3)
                predicted = (left + up) / 2;
            else if (filter == 4)
                predicted = paeth(left, up, upper_left);
            // Differences wrap modulo 256: a byte of 5 predicted as 10 is stored as 251.
            rows.append(char(byte_at(y, x) - predicted));
        }
    }
    return rows;
}

} // namespace

QByteArray filtered_rows(const PngFixture &fixture)
{
    const int bpp = fixture.channels;
    if (fixture.interlace == 0)
        return filtered_image(fixture.pixels, fixture.width, fixture.height, bpp, fixture.filters);
    // Adam7: seven reduced images, each of every dx-th pixel from x0 of every dy-th row from y0.
    struct Pass
    {
        int x0, y0, dx, dy;
    };
    constexpr Pass passes[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                               {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    QByteArray rows;
    for (const Pass &pass : passes) {
        // Rounds up the number of columns the pass hits. For the pass starting at x 4 with step 8,
        // a width of 5 gives 1 and a width of 4 gives 0. An empty pass must add nothing, not even
        // filter bytes.
        const int width = (fixture.width - pass.x0 + pass.dx - 1) / pass.dx;
        const int height = (fixture.height - pass.y0 + pass.dy - 1) / pass.dy;
        if (width <= 0 || height <= 0)
            continue;
        QByteArray reduced;
        for (int y = pass.y0; y < fixture.height; y += pass.dy) {
            for (int x = pass.x0; x < fixture.width; x += pass.dx)
                reduced.append(fixture.pixels.mid((y * fixture.width + x) * bpp, bpp));
        }
        rows.append(filtered_image(reduced, width, height, bpp, fixture.filters));
    }
    return rows;
}

QByteArray png_chunk(const QByteArray &type, const QByteArray &data)
{
    QByteArray chunk;
    append_big_endian(chunk, quint32(data.size()));
    // The CRC covers type and data, while the length before it counts the data alone.
    const QByteArray named = type + data;
    chunk.append(named);
    append_big_endian(chunk, quint32(crc32(0, reinterpret_cast<const Bytef *>(named.constData()),
                                           uInt(named.size()))));
    return chunk;
}

QByteArray zlib_stream(const QByteArray &bytes)
{
    // compressBound gives the worst-case size; compress2 then sets `size` to the bytes really
    // written, and the buffer is cut to that.
    uLongf size = compressBound(uLong(bytes.size()));
    QByteArray stream(qsizetype(size), Qt::Uninitialized);
    compress2(reinterpret_cast<Bytef *>(stream.data()), &size,
              reinterpret_cast<const Bytef *>(bytes.constData()), uLong(bytes.size()), 9);
    stream.resize(qsizetype(size));
    return stream;
}

QByteArray png_file(const PngFixture &fixture, const QByteArray *stream)
{
    QByteArray file("\x89PNG\r\n\x1a\n", 8);
    QByteArray header;
    append_big_endian(header, quint32(fixture.width));
    append_big_endian(header, quint32(fixture.height));
    header.append(char(fixture.bit_depth)).append(char(fixture.color_type));
    header.append(char(0)).append(char(0)).append(char(fixture.interlace));
    file.append(png_chunk("IHDR", header));
    for (const PngChunk &chunk : fixture.before_data)
        file.append(png_chunk(chunk.type, chunk.data));
    // A given stream is used untouched and the fixture's pixels are not read. The loop below needs
    // a positive chunk_size to advance, and an empty stream yields no IDAT chunk.
    const QByteArray data = stream ? *stream : zlib_stream(filtered_rows(fixture));
    for (qsizetype at = 0; at < data.size(); at += fixture.chunk_size)
        file.append(png_chunk("IDAT", data.mid(at, fixture.chunk_size)));
    for (const PngChunk &chunk : fixture.after_data)
        file.append(png_chunk(chunk.type, chunk.data));
    file.append(png_chunk("IEND", {}));
    return file;
}

} // namespace vq::test
