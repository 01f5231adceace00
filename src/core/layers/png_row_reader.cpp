/*
 * Decodes a PNG a few rows at a time, keeping one zlib stream open between calls. Compressed
 * pieces are fed in as they run out, one filtered row is inflated at a time, and PngRows converts
 * it into the caller's memory. Once all rows are read, finish() checks that the stream ends there.
 */
#include "core/layers/png_row_reader.h"

#include <zlib.h>

#include <new>

namespace vq {

std::unique_ptr<PngRowReader> PngRowReader::open(const QByteArray &bytes)
{
    std::optional<PngLayout> layout = read_png_layout(bytes);
    if (!layout)
        return nullptr;
    return std::unique_ptr<PngRowReader>(new PngRowReader(bytes, std::move(*layout)));
}

// The copy of the byte array shares its memory, so the layout's pointers stay valid. layout_ is
// declared before rows_, which keeps a reference to it.
PngRowReader::PngRowReader(const QByteArray &bytes, PngLayout layout)
    : bytes_(bytes), layout_(std::move(layout)), rows_(layout_), stream_(new z_stream{}),
      filtered_(layout_.row_bytes() + 1)
{
    if (inflateInit(stream_.get()) != Z_OK)
        throw std::bad_alloc();
}

PngRowReader::~PngRowReader()
{
    inflateEnd(stream_.get());
}

// Fills exactly `size` bytes from the stream, feeding it the image-data pieces in turn.
bool PngRowReader::inflate_into(std::uint8_t *out, std::size_t size)
{
    stream_->next_out = out;
    stream_->avail_out = uInt(size);
    while (stream_->avail_out > 0) {
        if (stream_ended_)
            return false;
        // Input left from the last call is used up before the next piece is taken.
        if (stream_->avail_in == 0) {
            if (next_piece_ == layout_.image_data.size())
                return false;
            const PngLayout::Piece &piece = layout_.image_data[next_piece_++];
            stream_->next_in = const_cast<Bytef *>(piece.data);
            stream_->avail_in = uInt(piece.size);
        }
        const int result = inflate(stream_.get(), Z_NO_FLUSH);
        if (result == Z_STREAM_END)
            stream_ended_ = true;
        else if (result == Z_MEM_ERROR)
            throw std::bad_alloc();
        else if (result != Z_OK && !(result == Z_BUF_ERROR && stream_->avail_in == 0))
            return false;
    }
    return true;
}

bool PngRowReader::read(uchar *pixels, qsizetype bytes_per_line, int count)
{
    if (failed_ || count > layout_.height - rows_read_)
        return false;
    for (int row = 0; row < count; ++row) {
        if (!inflate_into(filtered_.data(), filtered_.size()) ||
            !rows_.next(filtered_.data(),
                        reinterpret_cast<QRgb *>(pixels + row * bytes_per_line))) {
            // The stream may have stopped inside a row, so later calls must not continue from it.
            failed_ = true;
            return false;
        }
        ++rows_read_;
    }
    return true;
}

bool PngRowReader::finish()
{
    if (failed_ || rows_read_ != layout_.height)
        return false;
    if (!stream_ended_) {
        // One byte more is asked for: the stream must end without giving it.
        std::uint8_t spare = 0;
        // This call also lets zlib read the checksum, which may still be pending after the last
        // row.
        if (inflate_into(&spare, 1) || !stream_ended_)
            return false;
    }
    return stream_->avail_in == 0 && next_piece_ == layout_.image_data.size();
}

} // namespace vq
