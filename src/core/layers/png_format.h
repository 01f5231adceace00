#pragma once

// What our own PNG decoders share: reading a PNG's chunk layout, and turning its filtered rows
// into rows of argb32() pixels. Only the plain cases are taken: 8-bit grey, grey with alpha, RGB,
// RGBA or palette, not interlaced, at most MAX_CANVAS_DIMENSION on a side, every chunk whole with
// a right CRC, and no chunk that would give Qt's reader anything more than the pixels and the
// resolution (colour spaces, text, offsets). Everything else is left to Qt's reader, which
// decides about it as it always has.

#include <QByteArray>
#include <QRgb>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace vq {

enum class PngColorType : std::uint8_t
{
    Grey = 0,
    Rgb = 2,
    Palette = 3,
    GreyAlpha = 4,
    Rgba = 6,
};

struct PngLayout
{
    int width = 0;
    int height = 0;
    PngColorType color_type = PngColorType::Rgba;
    int bytes_per_pixel = 4;
    // The premultiplied colour of each palette index; indexes past the palette are refused.
    std::array<QRgb, 256> palette{};
    int palette_size = 0;
    // From a pHYs chunk in pixels per metre, as Qt's reader sets them.
    std::optional<int> dots_per_meter_x;
    std::optional<int> dots_per_meter_y;
    // The pieces of the zlib stream, in order, pointing into the bytes the layout was read from.
    struct Piece
    {
        const std::uint8_t *data;
        std::size_t size;
    };
    std::vector<Piece> image_data;

    // Bytes of one filtered row without its filter byte.
    std::size_t row_bytes() const { return std::size_t(width) * std::size_t(bytes_per_pixel); }
    // Bytes of the whole zlib output: every row with its filter byte.
    std::size_t filtered_bytes() const { return std::size_t(height) * (row_bytes() + 1); }
};

// The layout of a PNG that our decoders take; none for anything to be left to Qt's reader.
std::optional<PngLayout> read_png_layout(const QByteArray &bytes);

// Unfilters a PNG's rows one after the other and converts each to argb32() pixels with Qt's own
// premultiplication. It keeps the unfiltered row before, so the filtered rows may come from
// anywhere, even from the memory the pixels are written to, as long as a row is converted
// before its bytes are overwritten.
class PngRows
{
public:
    explicit PngRows(const PngLayout &layout);

    // The next row: `filtered` is its filter byte followed by row_bytes() bytes; `pixels` takes
    // width argb32() pixels. False for a filter type that does not exist or a palette index
    // outside the palette; the pixels are then undefined.
    bool next(const std::uint8_t *filtered, QRgb *pixels);

private:
    const PngLayout &layout_;
    std::vector<std::uint8_t> previous_;
    std::vector<std::uint8_t> current_;
};

} // namespace vq
