/*
 * Reads a PNG held in memory in two stages. The first walks the chunks, checks each length and
 * CRC, and gives a layout that points to the compressed pixels, or none as soon as something falls
 * outside the plain cases. The second takes inflated rows one at a time, undoes the row filter
 * against the row before, and converts the result to premultiplied pixels. Rows must therefore be
 * fed from top to bottom without a gap. The SSE2 paths and the scalar ones compute the same
 * values, so the choice between them affects only speed.
 */
#include "core/layers/png_format.h"

#include "core/constants.h"

#include <libdeflate.h>

#include <emmintrin.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

namespace vq {

namespace {

constexpr std::uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

std::uint32_t big_endian(const std::uint8_t *bytes)
{
    // Each byte is widened to unsigned before the shift, as a byte of 0x80 or more shifted by 24
    // would not fit a signed int.
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 |
           std::uint32_t(bytes[2]) << 8 | std::uint32_t(bytes[3]);
}

constexpr std::uint32_t chunk_type(const char (&name)[5])
{
    // Builds the same number that big_endian() reads from the file, so types compare as integers:
    // "IHDR" is 0x49484452. The parameter type admits only four letters and their terminator.
    return std::uint32_t(std::uint8_t(name[0])) << 24 | std::uint32_t(std::uint8_t(name[1])) << 16 |
           std::uint32_t(std::uint8_t(name[2])) << 8 | std::uint32_t(std::uint8_t(name[3]));
}

// Chunks whose content Qt's reader does not hand on with the image, so they change nothing.
bool ignorable(std::uint32_t type)
{
    return type == chunk_type("bKGD") || type == chunk_type("tIME") || type == chunk_type("sBIT") ||
           type == chunk_type("hIST") || type == chunk_type("sPLT");
}

// Depth is fixed at 8 bits, so the count of channels is also the count of bytes. read_header()
// admits only the listed types, so the final 0 is not reached from there.
int bytes_per_pixel(PngColorType type)
{
    switch (type) {
    case PngColorType::Grey:
    case PngColorType::Palette:
        return 1;
    case PngColorType::GreyAlpha:
        return 2;
    case PngColorType::Rgb:
        return 3;
    case PngColorType::Rgba:
        return 4;
    }
    return 0;
}

bool read_header(const std::uint8_t *data, std::uint32_t length, PngLayout &layout)
{
    // The fields are width and height in four bytes each, then one byte each for depth, colour
    // type, compression, filter method and interlacing.
    if (length != 13)
        return false;
    const std::uint32_t width = big_endian(data);
    const std::uint32_t height = big_endian(data + 4);
    const std::uint8_t depth = data[8];
    const std::uint8_t color = data[9];
    // Checked while still unsigned, so that a huge value is refused before the conversion to int
    // below.
    if (width < 1 || width > std::uint32_t(MAX_CANVAS_DIMENSION) || height < 1 ||
        height > std::uint32_t(MAX_CANVAS_DIMENSION))
        return false;
    if (depth != 8 || data[10] != 0 || data[11] != 0 || data[12] != 0)
        return false; // other depths, compression or filter methods, interlacing
    // The cast to PngColorType further down relies on this check, as the enum has no other values.
    if (color != 0 && color != 2 && color != 3 && color != 4 && color != 6)
        return false;
    layout.width = int(width);
    layout.height = int(height);
    layout.color_type = PngColorType(color);
    layout.bytes_per_pixel = bytes_per_pixel(layout.color_type);
    return true;
}

// A zlib stream that declares a window smaller than the distances it uses is refused by zlib,
// and so by Qt's reader, but not by libdeflate; such streams are left to Qt unless the window
// holds the whole output anyway.
bool window_holds_distances(const PngLayout &layout)
{
    // Reading the first byte is possible because read_png_layout() refuses empty IDAT chunks and
    // calls this only once there is a piece.
    const std::uint8_t cmf = layout.image_data.front().data[0];
    // The upper four bits hold the window's size as a power of two, less 8: 0x78 gives 15 bits, or
    // 32768 bytes, the largest window deflate has. 0x18 gives 9 bits, or 512 bytes, and passes
    // only if the whole output is no longer than that.
    const int window_bits = (cmf >> 4) + 8;
    return window_bits >= 15 || (std::size_t(1) << window_bits) >= layout.filtered_bytes();
}

// The row `out` from its filtered bytes and the unfiltered row above; Bpp bytes per pixel, each
// pixel's bytes handled at once in the lanes of one SSE2 register.
template <int Bpp>
void unfilter_pixels(std::uint8_t filter, const std::uint8_t *in, const std::uint8_t *above,
                     std::uint8_t *out, std::size_t size)
{
    // Pixels travel through one 32-bit word, so Bpp cannot exceed 4. With 3 bytes, load leaves the
    // fourth lane zero and store drops it, so neither touches memory beyond the end of the row.
    static_assert(Bpp == 3 || Bpp == 4);
    const auto load = [](const std::uint8_t *at) {
        std::uint32_t value = 0;
        std::memcpy(&value, at, Bpp);
        return _mm_cvtsi32_si128(int(value));
    };
    const auto store = [](std::uint8_t *at, __m128i value) {
        const std::uint32_t word = std::uint32_t(_mm_cvtsi128_si32(value));
        std::memcpy(at, &word, Bpp);
    };
    const __m128i zero = _mm_setzero_si128();
    __m128i left = zero;
    // Each pixel needs the finished pixel to its left, so the loops go pixel by pixel and cannot
    // take a whole register of the row at once.
    if (filter == 1) {
        for (std::size_t x = 0; x < size; x += Bpp) {
            left = _mm_add_epi8(load(in + x), left);
            store(out + x, left);
        }
    } else if (filter == 3) {
        const __m128i one = _mm_set1_epi8(1);
        for (std::size_t x = 0; x < size; x += Bpp) {
            const __m128i up = load(above + x);
            // The rounded-up average less the rounding: the floor of (left + up) / 2.
            const __m128i average =
                _mm_sub_epi8(_mm_avg_epu8(left, up), _mm_and_si128(_mm_xor_si128(left, up), one));
            // With left 3 and up 4, the rounded average is 4 and the odd bit is 1, giving 3. The
            // sum wraps modulo 256 in each lane, as PNG filters require.
            left = _mm_add_epi8(load(in + x), average);
            store(out + x, left);
        }
    } else {
        // Paeth, in 16-bit lanes: the predictor nearest to left + up - upper left, preferring
        // left, then up, then upper left.
        __m128i upper_left = zero;
        // The first pixel of a row has nothing to its left, and PNG counts those missing
        // neighbours as zero.
        left = zero;
        for (std::size_t x = 0; x < size; x += Bpp) {
            // Widened because the differences run from -255 to 255 and their sum from -510 to 510,
            // which 8-bit lanes cannot hold.
            const __m128i up = _mm_unpacklo_epi8(load(above + x), zero);
            const __m128i to_up = _mm_sub_epi16(up, upper_left);
            const __m128i to_left = _mm_sub_epi16(left, upper_left);
            const __m128i both = _mm_add_epi16(to_up, to_left);
            // SSE2 has no absolute value for 16-bit lanes, so the larger of x and -x is taken. The
            // distance from the estimate to left is |up - upper left|, since left itself cancels
            // out; the distance to up is likewise |left - upper left|.
            const __m128i left_distance = _mm_max_epi16(to_up, _mm_sub_epi16(zero, to_up));
            const __m128i up_distance = _mm_max_epi16(to_left, _mm_sub_epi16(zero, to_left));
            const __m128i corner_distance = _mm_max_epi16(both, _mm_sub_epi16(zero, both));
            const __m128i nearest_distance =
                _mm_min_epi16(corner_distance, _mm_min_epi16(left_distance, up_distance));
            const auto pick = [](__m128i mask, __m128i chosen, __m128i otherwise) {
                return _mm_or_si128(_mm_and_si128(mask, chosen), _mm_andnot_si128(mask, otherwise));
            };
            __m128i predicted = upper_left;
            // Later picks override earlier ones, so left must come last to win ties. Swapping
            // these two lines would change the pixels wherever left and up are equally near.
            predicted = pick(_mm_cmpeq_epi16(nearest_distance, up_distance), up, predicted);
            predicted = pick(_mm_cmpeq_epi16(nearest_distance, left_distance), left, predicted);
            // The prediction is one of three byte values, so packing it back to 8 bits does not
            // saturate.
            const __m128i value = _mm_add_epi8(load(in + x), _mm_packus_epi16(predicted, zero));
            store(out + x, value);
            // The next pixel predicts from the finished value, not from the filtered input, and
            // this pixel's up becomes its upper left.
            left = _mm_unpacklo_epi8(value, zero);
            upper_left = up;
        }
    }
}

// With left 10, up 20 and upper left 12, the distances are 8 for left, 2 for up and 6 for upper
// left, so up is chosen. The comparisons use <= in this order to settle ties as unfilter_pixels()
// does.
std::uint8_t paeth(int left, int up, int upper_left)
{
    const int left_distance = std::abs(up - upper_left);
    const int up_distance = std::abs(left - upper_left);
    const int corner_distance = std::abs(left + up - 2 * upper_left);
    if (left_distance <= up_distance && left_distance <= corner_distance)
        return std::uint8_t(left);
    return std::uint8_t(up_distance <= corner_distance ? up : upper_left);
}

// The scalar path for one and two bytes per pixel. The caller passes only filters 1, 3 and 4, so
// the last branch stands for Paeth.
void unfilter_bytes(std::uint8_t filter, const std::uint8_t *in, const std::uint8_t *above,
                    std::uint8_t *out, std::size_t size, std::size_t bpp)
{
    for (std::size_t x = 0; x < size; ++x) {
        // The left neighbour is the same channel of the previous pixel, bpp bytes back; the first
        // bpp bytes have none and use zero.
        const int left = x >= bpp ? out[x - bpp] : 0;
        const int upper_left = x >= bpp ? above[x - bpp] : 0;
        int predicted = 0;
        if (filter == 1)
            predicted = left;
        else if (filter == 3)
            predicted = (left + above[x]) >> 1;
        else
            predicted = paeth(left, above[x], upper_left);
        // The cast keeps the low byte: 200 + 100 is 300, stored as 44.
        out[x] = std::uint8_t(in[x] + predicted);
    }
}

// Returns false for a filter type PNG does not have.
bool unfilter(const std::uint8_t *filtered, const std::uint8_t *above, std::uint8_t *out,
              std::size_t size, int bpp)
{
    const std::uint8_t filter = filtered[0];
    const std::uint8_t *in = filtered + 1;
    switch (filter) {
    case 0:
        std::memcpy(out, in, size);
        return true;
    case 2:
        // Only the row above is needed here, so no byte depends on another of the same row,
        // whatever the pixel size.
        for (std::size_t x = 0; x < size; ++x)
            out[x] = std::uint8_t(in[x] + above[x]);
        return true;
    case 1:
    case 3:
    case 4:
        if (bpp == 4)
            unfilter_pixels<4>(filter, in, above, out, size);
        else if (bpp == 3)
            unfilter_pixels<3>(filter, in, above, out, size);
        else
            unfilter_bytes(filter, in, above, out, size, std::size_t(bpp));
        return true;
    default:
        return false;
    }
}

// qPremultiply, with the two cases most pixels of a drawing fall in taken first.
QRgb premultiplied(std::uint32_t red, std::uint32_t green, std::uint32_t blue, std::uint32_t alpha)
{
    if (alpha == 0)
        return 0;
    const QRgb color = alpha << 24 | red << 16 | green << 8 | blue;
    return alpha == 255 ? color : qPremultiply(color);
}

// Two RGBA pixels in 16-bit lanes to premultiplied B, G, R, A lanes. Each channel c becomes
// qPremultiply's t = c * alpha, (t + (t >> 8) + 0x80) >> 8, which never leaves 16 bits; alpha is
// multiplied by 255, which gives it back unchanged.
__m128i premultiplied_pair(__m128i pixels)
{
    // Set in lanes 3 and 7, the alpha of each pixel; the arguments run from the highest lane down.
    const __m128i alpha_lane = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
    const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(pixels, _MM_SHUFFLE(3, 3, 3, 3)),
                                              _MM_SHUFFLE(3, 3, 3, 3));
    const __m128i factor = _mm_or_si128(_mm_andnot_si128(alpha_lane, alpha),
                                        _mm_and_si128(alpha_lane, _mm_set1_epi16(255)));
    // For c = 200 and alpha = 128, t is 25600, and (25600 + 100 + 128) >> 8 is 100. The largest
    // case, 255 * 255, reaches 65025 + 254 + 128 = 65407, still below 65536.
    __m128i t = _mm_mullo_epi16(pixels, factor);
    t = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), _mm_set1_epi16(0x80)),
                       8);
    // R, G, B, A to B, G, R, A: the order of the bytes of a QRgb in memory.
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(t, _MM_SHUFFLE(3, 0, 1, 2)),
                               _MM_SHUFFLE(3, 0, 1, 2));
}

// Four pixels at a time, then the remainder one by one: a width of 10 takes two rounds and two
// single pixels. Both ways round alike, so a colour does not depend on its column.
void premultiply_rgba(const std::uint8_t *row, QRgb *pixels, int width)
{
    const __m128i zero = _mm_setzero_si128();
    int x = 0;
    for (; x + 4 <= width; x += 4) {
        const __m128i four =
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + std::size_t(x) * 4));
        const __m128i low = premultiplied_pair(_mm_unpacklo_epi8(four, zero));
        const __m128i high = premultiplied_pair(_mm_unpackhi_epi8(four, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(pixels + x), _mm_packus_epi16(low, high));
    }
    for (; x < width; ++x) {
        const std::uint8_t *pixel = row + std::size_t(x) * 4;
        pixels[x] = premultiplied(pixel[0], pixel[1], pixel[2], pixel[3]);
    }
}

} // namespace

std::optional<PngLayout> read_png_layout(const QByteArray &bytes)
{
    const auto *data = reinterpret_cast<const std::uint8_t *>(bytes.constData());
    const std::size_t size = std::size_t(bytes.size());
    // The size is tested first so that the comparison does not read past a shorter input.
    if (size < sizeof SIGNATURE || std::memcmp(data, SIGNATURE, sizeof SIGNATURE) != 0)
        return std::nullopt;
    PngLayout layout;
    std::size_t at = sizeof SIGNATURE;
    bool header_seen = false;
    bool palette_seen = false;
    bool transparency_seen = false;
    bool resolution_seen = false;
    bool image_data_ended = false;
    for (;;) {
        // 12 bytes are the length, type and CRC of a chunk without content. `at` never passes
        // `size`, so the unsigned subtraction cannot wrap.
        if (size - at < 12)
            return std::nullopt; // cut short before IEND
        const std::uint32_t length = big_endian(data + at);
        const std::uint32_t type = big_endian(data + at + 4);
        // The length is compared with what remains rather than added to `at`, so a huge value
        // cannot overflow the sum.
        if (length > std::uint32_t(std::numeric_limits<std::int32_t>::max()) ||
            size - at - 12 < length)
            return std::nullopt;
        const std::uint8_t *content = data + at + 8;
        const std::uint32_t crc = big_endian(content + length);
        // The CRC covers the type and the content but not the length, hence the 4 extra bytes. It
        // is checked before anything in the chunk is used.
        if (std::uint32_t(libdeflate_crc32(0, data + at + 4, length + 4)) != crc)
            return std::nullopt;
        // Advanced before the chunk is handled, because the branches below leave with `continue`.
        at += 12 + std::size_t(length);

        // The header has to come first. A second IHDR is refused further down as a chunk that is
        // not ignorable.
        if (!header_seen) {
            if (type != chunk_type("IHDR") || !read_header(content, length, layout))
                return std::nullopt;
            header_seen = true;
            continue;
        }
        if (type == chunk_type("IDAT")) {
            // A palette has to be complete before the pixels that index it.
            if (image_data_ended || length == 0 ||
                (layout.color_type == PngColorType::Palette && !palette_seen))
                return std::nullopt;
            // Only the position is kept, so the bytes must outlive the layout.
            layout.image_data.push_back({content, length});
            continue;
        }
        image_data_ended = !layout.image_data.empty(); // the image data must be one run
        if (type == chunk_type("IEND")) {
            if (length != 0 || layout.image_data.empty() || !window_holds_distances(layout))
                return std::nullopt;
            return layout;
        }
        if (!layout.image_data.empty() && !ignorable(type))
            return std::nullopt; // whatever follows the pixels is Qt's to judge
        if (type == chunk_type("PLTE")) {
            if (layout.color_type != PngColorType::Palette || palette_seen || length == 0 ||
                length % 3 != 0 || length > 3 * 256)
                return std::nullopt;
            palette_seen = true;
            layout.palette_size = int(length / 3);
            for (int index = 0; index < layout.palette_size; ++index) {
                const std::uint8_t *entry = content + 3 * index;
                layout.palette[std::size_t(index)] = qRgb(entry[0], entry[1], entry[2]);
            }
        } else if (type == chunk_type("tRNS")) {
            // The entries modified here must already exist, so PLTE has to come first. A second
            // tRNS would premultiply colours already premultiplied. It may be shorter than the
            // palette: the remaining entries stay opaque, as qRgb() made them.
            if (layout.color_type != PngColorType::Palette || !palette_seen || transparency_seen ||
                length == 0 || int(length) > layout.palette_size)
                return std::nullopt;
            transparency_seen = true;
            for (std::uint32_t index = 0; index < length; ++index) {
                const QRgb color = layout.palette[index];
                layout.palette[index] =
                    premultiplied(std::uint32_t(qRed(color)), std::uint32_t(qGreen(color)),
                                  std::uint32_t(qBlue(color)), content[index]);
            }
        } else if (type == chunk_type("pHYs")) {
            if (resolution_seen || length != 9)
                return std::nullopt;
            resolution_seen = true;
            const std::uint32_t x = big_endian(content);
            const std::uint32_t y = big_endian(content + 4);
            if (x > std::uint32_t(std::numeric_limits<int>::max()) ||
                y > std::uint32_t(std::numeric_limits<int>::max()))
                return std::nullopt;
            // With another unit the chunk is accepted, but the resolution stays unset.
            if (content[8] == 1) { // pixels per metre
                layout.dots_per_meter_x = int(x);
                layout.dots_per_meter_y = int(y);
            }
        } else if (!ignorable(type)) {
            return std::nullopt;
        }
    }
}

// The row above the first one counts as zero in PNG, which the zero-filled previous_ provides. The
// layout is held by reference and must outlive this object.
PngRows::PngRows(const PngLayout &layout)
    : layout_(layout), previous_(layout.row_bytes()), current_(layout.row_bytes())
{
}

bool PngRows::next(const std::uint8_t *filtered, QRgb *pixels)
{
    const std::size_t size = layout_.row_bytes();
    if (!unfilter(filtered, previous_.data(), current_.data(), size, layout_.bytes_per_pixel))
        return false;
    const std::uint8_t *row = current_.data();
    const int width = layout_.width;
    switch (layout_.color_type) {
    case PngColorType::Rgba:
        premultiply_rgba(row, pixels, width);
        break;
    case PngColorType::Rgb:
        for (int x = 0; x < width; ++x, row += 3)
            pixels[x] = qRgb(row[0], row[1], row[2]);
        break;
    case PngColorType::GreyAlpha:
        for (int x = 0; x < width; ++x, row += 2)
            pixels[x] = premultiplied(row[0], row[0], row[0], row[1]);
        break;
    case PngColorType::Grey:
        for (int x = 0; x < width; ++x)
            pixels[x] = qRgb(row[x], row[x], row[x]);
        break;
    case PngColorType::Palette:
        for (int x = 0; x < width; ++x) {
            // The table has 256 entries, so any byte would find one, but those past palette_size
            // were not given by the file.
            if (row[x] >= layout_.palette_size)
                return false;
            pixels[x] = layout_.palette[row[x]];
        }
        break;
    }
    // Swapped only after the conversion has read current_. The finished row becomes the one above,
    // and the older buffer is overwritten by the next call.
    std::swap(previous_, current_);
    return true;
}

} // namespace vq
