#pragma once

// The streaming front end of our PNG decoder: a few rows at a time, inflated by zlib, so that a
// frame of many large drawings is decoded band by band without holding any drawing whole. It
// takes the same files as decode_png's own reader and gives the same pixels, and it fails
// wherever that reader would leave a file to Qt's reader.

#include "core/layers/png_format.h"

#include <QByteArray>

#include <memory>
#include <vector>

struct z_stream_s;

namespace vq {

class PngRowReader
{
public:
    // None when the bytes are not a PNG our decoder takes.
    static std::unique_ptr<PngRowReader> open(const QByteArray &bytes);
    ~PngRowReader();
    PngRowReader(const PngRowReader &) = delete;
    PngRowReader &operator=(const PngRowReader &) = delete;

    int width() const { return layout_.width; }
    int height() const { return layout_.height; }
    int rows_read() const { return rows_read_; }

    // The next `count` rows as argb32() pixels, one row every `bytes_per_line` bytes from
    // `pixels`. False when the stream turns out broken or holds fewer rows; the reader is then
    // of no further use.
    bool read(uchar *pixels, qsizetype bytes_per_line, int count);
    // After the last row: true when the stream ends exactly there and nothing follows it.
    bool finish();

private:
    PngRowReader(const QByteArray &bytes, PngLayout layout);
    bool inflate_into(std::uint8_t *out, std::size_t size);

    const QByteArray bytes_; // keeps the pieces of the layout alive
    const PngLayout layout_;
    PngRows rows_;
    const std::unique_ptr<z_stream_s> stream_;
    std::vector<std::uint8_t> filtered_;
    std::size_t next_piece_ = 0;
    bool stream_ended_ = false;
    bool failed_ = false;
    int rows_read_ = 0;
};

} // namespace vq
