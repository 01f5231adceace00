#include "core/export/light_png.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>

namespace vq {

namespace {

constexpr int DEFLATE_LEVEL = 1;

void append_to_bytes(png_structp png, png_bytep data, png_size_t length)
{
    static_cast<QByteArray *>(png_get_io_ptr(png))
        ->append(reinterpret_cast<const char *>(data), qsizetype(length));
}

void no_flush(png_structp) {}

// libpng reports its errors by a long jump back here, so nothing between the jump buffer and the
// last call may need a destructor; the rows are read from `pixels`, which outlives the writer.
bool write_rows(const QImage &pixels, bool opaque, QByteArray *output)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, output, append_to_bytes, no_flush);
    png_set_IHDR(png, info, png_uint_32(pixels.width()), png_uint_32(pixels.height()), 8,
                 opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(png, DEFLATE_LEVEL);
    png_set_compression_strategy(png, Z_RLE);
    png_write_info(png, info);
    // Qt keeps a pixel as one 32-bit word 0xAARRGGBB, whose bytes in memory depend on the
    // machine's byte order.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    png_set_bgr(png);
    if (opaque)
        png_set_filler(png, 0, PNG_FILLER_AFTER);
#else
    if (opaque)
        png_set_filler(png, 0, PNG_FILLER_BEFORE);
    else
        png_set_swap_alpha(png);
#endif
    for (int y = 0; y < pixels.height(); ++y)
        png_write_row(png, pixels.constScanLine(y));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

QByteArray light_png_bytes(const QImage &image, bool opaque)
{
    if (image.isNull())
        return {};
    // Rows of 32-bit words; an opaque image is read in any of Qt's word formats as it is, while
    // kept alpha must be straight (PNG's alpha is not premultiplied).
    const QImage::Format format = image.format();
    const bool words = format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ||
                       format == QImage::Format_ARGB32_Premultiplied;
    const QImage pixels = opaque ? (words ? image : image.convertToFormat(QImage::Format_RGB32))
                                 : image.convertToFormat(QImage::Format_ARGB32);
    if (pixels.isNull())
        return {};
    QByteArray output;
    if (!write_rows(pixels, opaque, &output))
        return {};
    return output;
}

} // namespace vq
