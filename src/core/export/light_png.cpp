#include "core/export/light_png.h"

#include <libdeflate.h>

#include <QtEndian>

#include <memory>
#include <new>

namespace vq {

namespace {

constexpr int DEFLATE_LEVEL = 1;
constexpr char SIGNATURE[] = "\x89PNG\r\n\x1a\n";
constexpr quint8 COLOR_TYPE_RGB = 2;
constexpr quint8 COLOR_TYPE_RGBA = 6;
constexpr char NO_FILTER = 0;

struct CompressorDeleter
{
    void operator()(libdeflate_compressor *compressor) const
    {
        libdeflate_free_compressor(compressor);
    }
};

void append_u32(QByteArray &bytes, quint32 value)
{
    char big_endian[4];
    qToBigEndian(value, big_endian);
    bytes.append(big_endian, 4);
}

// Length, type, data and the CRC of type and data.
void append_chunk(QByteArray &png, const char *type, const char *data, qsizetype length)
{
    append_u32(png, quint32(length));
    const qsizetype type_at = png.size();
    png.append(type, 4);
    png.append(data, length);
    append_u32(png, libdeflate_crc32(0, png.constData() + type_at, std::size_t(length) + 4));
}

// Each row as PNG lays it out: a filter byte, then R, G, B (and A) for every pixel.
QByteArray raw_rows(const QImage &pixels, bool opaque)
{
    const int channels = opaque ? 3 : 4;
    const int width = pixels.width();
    const int height = pixels.height();
    QByteArray rows((1 + qsizetype(width) * channels) * height, Qt::Uninitialized);
    char *out = rows.data();
    for (int y = 0; y < height; ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(pixels.constScanLine(y));
        *out++ = NO_FILTER;
        for (int x = 0; x < width; ++x) {
            const QRgb pixel = row[x];
            *out++ = char(qRed(pixel));
            *out++ = char(qGreen(pixel));
            *out++ = char(qBlue(pixel));
            if (!opaque)
                *out++ = char(qAlpha(pixel));
        }
    }
    return rows;
}

} // namespace

QByteArray light_png_bytes(const QImage &image, bool opaque)
{
    if (image.isNull())
        return {};
    try {
        // Pixels as 32-bit words: an opaque image in any of Qt's word formats as it is, while
        // kept alpha must be straight (PNG's alpha is not premultiplied).
        const QImage::Format format = image.format();
        const bool words = format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ||
                           format == QImage::Format_ARGB32_Premultiplied;
        const QImage pixels = opaque ? (words ? image : image.convertToFormat(QImage::Format_RGB32))
                                     : image.convertToFormat(QImage::Format_ARGB32);
        if (pixels.isNull())
            return {};
        const QByteArray rows = raw_rows(pixels, opaque);

        const std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
            libdeflate_alloc_compressor(DEFLATE_LEVEL));
        if (!compressor)
            return {};
        QByteArray stream(
            qsizetype(libdeflate_zlib_compress_bound(compressor.get(), std::size_t(rows.size()))),
            Qt::Uninitialized);
        const std::size_t compressed =
            libdeflate_zlib_compress(compressor.get(), rows.constData(), std::size_t(rows.size()),
                                     stream.data(), std::size_t(stream.size()));
        if (compressed == 0)
            return {};

        QByteArray header;
        append_u32(header, quint32(pixels.width()));
        append_u32(header, quint32(pixels.height()));
        // Bit depth 8, the colour type, then deflate, the basic filter set and no interlacing.
        header.append(char(8));
        header.append(char(opaque ? COLOR_TYPE_RGB : COLOR_TYPE_RGBA));
        header.append(3, char(0));

        QByteArray png;
        png.reserve(qsizetype(compressed) + 64);
        png.append(SIGNATURE, 8);
        append_chunk(png, "IHDR", header.constData(), header.size());
        append_chunk(png, "IDAT", stream.constData(), qsizetype(compressed));
        append_chunk(png, "IEND", nullptr, 0);
        return png;
    } catch (const std::bad_alloc &) {
        return {};
    }
}

} // namespace vq
