#pragma once

// PNG files written byte by byte for decoder fixtures: any colour type and bit depth, a chosen
// filter type per row, the zlib stream cut into image-data chunks of a chosen size, and extra
// chunks put before or after the image data. Nothing checks that the parts make sense, so broken
// files are made as easily as good ones.

#include <QByteArray>
#include <QList>

#include <cstdint>

namespace vq::test {

struct PngChunk
{
    QByteArray type; // four letters
    QByteArray data;
};

struct PngFixture
{
    int width = 1;
    int height = 1;
    int bit_depth = 8;
    int color_type = 6;
    int interlace = 0; // 1 for Adam7
    int channels = 4;  // bytes per pixel of `pixels` at a depth of 8
    // Unfiltered rows, each width * channels bytes, one after the other.
    QByteArray pixels;
    // The filter type of each row, repeating; 0 to 4 are PNG's, anything else is written as is.
    QList<int> filters{0};
    int chunk_size = 8192; // bytes of the zlib stream per image-data chunk
    QList<PngChunk> before_data;
    QList<PngChunk> after_data;
};

// The filtered rows as the zlib stream holds them, uncompressed.
QByteArray filtered_rows(const PngFixture &fixture);

// A chunk with its length and CRC.
QByteArray png_chunk(const QByteArray &type, const QByteArray &data);

// The whole file; `stream` replaces the zlib stream of the filtered rows when it is given.
QByteArray png_file(const PngFixture &fixture, const QByteArray *stream = nullptr);

// The zlib stream of some bytes at the strongest level.
QByteArray zlib_stream(const QByteArray &bytes);

} // namespace vq::test
