#include "core/layers/png_decoder.h"

#include "core/layers/image_functions.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace vq {

std::optional<QImage> decode_png_layout(const PngLayout &layout)
{
    const std::size_t line_bytes = std::size_t(layout.width) * sizeof(QRgb);
    const std::size_t image_bytes = line_bytes * std::size_t(layout.height);
    const std::size_t filtered_bytes = layout.filtered_bytes();
    // One allocation holds both: the filtered rows are inflated into its end, and each row
    // is converted into its place from the start, which never reaches a row not yet converted.
    const std::size_t buffer_bytes = std::max(image_bytes, filtered_bytes);
    auto *buffer = static_cast<std::uint8_t *>(std::malloc(buffer_bytes));
    if (!buffer)
        throw std::bad_alloc();
    QImage image(buffer, layout.width, layout.height, qsizetype(line_bytes), argb32(), std::free,
                 buffer);
    if (image.isNull()) {
        std::free(buffer);
        throw std::bad_alloc();
    }
    std::uint8_t *filtered = buffer + (buffer_bytes - filtered_bytes);

    std::vector<std::uint8_t> joined;
    const std::uint8_t *stream = layout.image_data.front().data;
    std::size_t stream_size = layout.image_data.front().size;
    if (layout.image_data.size() > 1) {
        for (const PngLayout::Piece &piece : layout.image_data)
            joined.insert(joined.end(), piece.data, piece.data + piece.size);
        stream = joined.data();
        stream_size = joined.size();
    }
    const std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor *)>
        decompressor(libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    if (!decompressor)
        throw std::bad_alloc();
    std::size_t consumed = 0;
    // Without a place for the output size, anything but exactly the rows' size is a failure.
    if (libdeflate_zlib_decompress_ex(decompressor.get(), stream, stream_size, filtered,
                                      filtered_bytes, &consumed, nullptr) != LIBDEFLATE_SUCCESS ||
        consumed != stream_size)
        return std::nullopt;

    PngRows rows(layout);
    const std::size_t filtered_line = layout.row_bytes() + 1;
    for (int y = 0; y < layout.height; ++y) {
        if (!rows.next(filtered + std::size_t(y) * filtered_line,
                       reinterpret_cast<QRgb *>(buffer + std::size_t(y) * line_bytes)))
            return std::nullopt;
    }
    if (layout.dots_per_meter_x) {
        image.setDotsPerMeterX(*layout.dots_per_meter_x);
        image.setDotsPerMeterY(*layout.dots_per_meter_y);
    }
    return image;
}

} // namespace vq
