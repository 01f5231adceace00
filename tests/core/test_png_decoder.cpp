// Our PNG decoder gives exactly what Qt's reader gives converted to the store's format, for every
// plain file it takes; every other file is decided by Qt's reader as before. Its streaming front
// end gives the same rows, whatever the number read at a time, and fails where the whole-image
// front end leaves a file to Qt.

#include "core/layers/image_functions.h"
#include "core/layers/png_decoder.h"
#include "core/layers/png_format.h"
#include "core/layers/png_row_reader.h"
#include "support/pixel_compare.h"
#include "support/png_writer.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QtTest>

#include <random>

using namespace vq;
using namespace vq::test;

namespace {

// What decode_png gave before our decoder: Qt's reader, PNG only, converted to argb32().
std::optional<QImage> qt_decode(const QByteArray &bytes)
{
    // QBuffer gives the reader a seekable device, so the size can be asked for first and the
    // pixels read afterwards from the same bytes.
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "PNG");
    // With detection on, Qt would go on to try its other formats when the bytes are not PNG, and
    // the refusals expected here could turn into images.
    reader.setAutoDetectImageFormat(false);
    const QSize size = reader.size();
    // The size comes from the header, so an oversized picture is turned away before its pixels are
    // decoded. The limit is on the area, not on each side: 4096 x 4096 just passes, and so does
    // 5000 x 2 with its 10000 pixels. The product is taken in 64 bits because two int sides could
    // overflow.
    if (!size.isValid() || qint64(size.width()) * size.height() > 4096 * 4096)
        return std::nullopt;
    QImage image;
    if (!reader.read(&image))
        return std::nullopt;
    // Qt picks the image format from the file, for example an indexed or a grey one, so the images
    // can be compared pixel by pixel only after this conversion.
    image.convertTo(argb32());
    return image;
}

// The pixel layouts of the fixtures. The two palette kinds share colour type 3 and one byte per
// pixel; what sets them apart is the tRNS chunk that random_fixture() adds.
enum class Kind
{
    Grey,
    GreyAlpha,
    Rgb,
    Rgba,
    Palette,
    TransparentPalette
};

// Bytes per pixel in a fixture. The default covers grey and both palette kinds, where the one byte
// is a grey level or an index.
int channels_of(Kind kind)
{
    switch (kind) {
    case Kind::GreyAlpha:
        return 2;
    case Kind::Rgb:
        return 3;
    case Kind::Rgba:
        return 4;
    default:
        return 1;
    }
}

// The colour type as the PNG header stores it. The default stands for both palette kinds, so a new
// Kind needs its own case here and in channels_of().
int color_type_of(Kind kind)
{
    switch (kind) {
    case Kind::Grey:
        return 0;
    case Kind::GreyAlpha:
        return 4;
    case Kind::Rgb:
        return 2;
    case Kind::Rgba:
        return 6;
    default:
        return 3;
    }
}

// Fewer than 256 colours, so a one-byte index can point past the palette. Valid indices are 0 to
// 36, and the tests for broken files store 37 or 40.
constexpr int PALETTE_SIZE = 37;

// Random pixels in which alpha is as often 0 or 255 as anything between, and neighbours often
// repeat, so that every filter meets runs as well as noise.
PngFixture random_fixture(Kind kind, int width, int height, QList<int> filters, unsigned seed)
{
    PngFixture fixture;
    fixture.width = width;
    fixture.height = height;
    fixture.color_type = color_type_of(kind);
    fixture.channels = channels_of(kind);
    fixture.filters = std::move(filters);
    // The standard fixes the sequence of mt19937 for a given seed, so a failing row fails with the
    // same pixels on every run.
    std::mt19937 random(seed);
    const bool indexed = kind == Kind::Palette || kind == Kind::TransparentPalette;
    const bool alpha = kind == Kind::GreyAlpha || kind == Kind::Rgba;
    QByteArray pixel(fixture.channels, 0);
    for (int at = 0; at < width * height; ++at) {
        // One time in three the previous pixel is kept, which makes the runs. The buffer starts as
        // zeros, so the first pixel may stay all zero.
        if (random() % 3 != 0) {
            for (char &byte : pixel)
                byte = char(indexed ? random() % PALETTE_SIZE : random() % 256);
            if (alpha) {
                const unsigned choice = random() % 3;
                // Alpha is the last byte of a pixel in both kinds that have it, so back() reaches
                // it in two-byte and four-byte pixels alike.
                pixel.back() = char(choice == 0 ? 0 : choice == 1 ? 255 : random() % 256);
            }
        }
        fixture.pixels.append(pixel);
    }
    if (indexed) {
        QByteArray palette, transparency;
        for (int index = 0; index < PALETTE_SIZE; ++index) {
            palette.append(char(random() % 256)).append(char(random() % 256));
            palette.append(char(random() % 256));
            transparency.append(char(index % 3 == 0 ? 0 : random() % 256));
        }
        // PNG wants PLTE before tRNS, so the chunks are appended in that order.
        fixture.before_data.append({"PLTE", palette});
        // The table is cut to 37 - 5 = 32 entries. PNG lets tRNS be shorter than the palette and
        // treats the remaining colours as opaque, so the last five indices test that rule.
        if (kind == Kind::TransparentPalette)
            fixture.before_data.append({"tRNS", transparency.left(PALETTE_SIZE - 5)});
    }
    return fixture;
}

// Antialiased strokes in translucent colours, as a drawing holds them.
QImage drawing(int width, int height)
{
    QImage image = empty_image(width, height);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int stroke = 0; stroke < 6; ++stroke) {
        QPainterPath path(QPointF(3 + stroke * 11, 5));
        path.cubicTo(width, height / 3.0, 0, height * 0.7, width - stroke * 9, height - 4);
        // Over the six strokes the hue goes from 0 to 300, the alpha from 90 to 240 and the width
        // from 2 to 7, so strokes that cross leave many different translucent values.
        painter.setPen(QPen(QColor::fromHsv(stroke * 60, 220, 200, 90 + stroke * 30), 2 + stroke,
                            Qt::SolidLine, Qt::RoundCap));
        painter.drawPath(path);
    }
    return image;
}

QByteArray saved(const QImage &image)
{
    // The buffer writes straight into this array, so it is declared first and outlives the buffer.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Passes when both decoders refuse the file or both give the same image. A failed QCOMPARE leaves
// only this helper, though the running test is still marked as failed.
void compare_with_qt(const QByteArray &bytes)
{
    const std::optional<QImage> expected = qt_decode(bytes);
    const std::optional<QImage> actual = decode_png(bytes);
    // This has to come before any dereference: once both sides agree, testing expected alone tells
    // whether actual holds an image too.
    QCOMPARE(actual.has_value(), expected.has_value());
    if (!expected)
        return;
    QCOMPARE(actual->format(), argb32());
    VQ_COMPARE_IMAGES(*actual, *expected);
    // Resolution and colour space are not pixels, so they are compared on their own.
    QCOMPARE(actual->dotsPerMeterX(), expected->dotsPerMeterX());
    QCOMPARE(actual->dotsPerMeterY(), expected->dotsPerMeterY());
    QCOMPARE(actual->colorSpace(), expected->colorSpace());
}

// True when our decoder takes the file rather than leaving it to Qt's reader.
bool taken_by_our_decoder(const QByteArray &bytes)
{
    // A file can be left to Qt at two stages: when its chunks are read into a layout, or when the
    // layout's data is decoded. Tests need this check beside compare_with_qt(), which would also
    // pass if decode_png() handed every file to Qt.
    const std::optional<PngLayout> layout = read_png_layout(bytes);
    return layout && decode_png_layout(*layout).has_value();
}

} // namespace

// Lets QTest keep a Kind in a data column and QFETCH take it out again. The macro has to stand at
// global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Kind)

class TestPngDecoder : public QObject
{
    Q_OBJECT

private slots:
    // Each of the six kinds gets 6 x 2 + 2 = 14 rows, which makes 84 files. The sizes and chunk
    // sizes are chosen for the edges: no neighbours at all, one column, and wide rows in a small
    // file.
    void plain_files_decode_as_qt_decodes_them_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QList<int>>("filters");
        QTest::addColumn<int>("chunk_size");
        const std::pair<const char *, Kind> kinds[] = {
            {"grey", Kind::Grey},       {"grey and alpha", Kind::GreyAlpha},
            {"RGB", Kind::Rgb},         {"RGBA", Kind::Rgba},
            {"palette", Kind::Palette}, {"palette with transparency", Kind::TransparentPalette}};
        const std::pair<const char *, QList<int>> filter_lists[] = {
            {"none", {0}},    {"sub", {1}},   {"up", {2}},
            {"average", {3}}, {"paeth", {4}}, {"every filter in turn", {4, 0, 3, 1, 2, 4}}};
        for (const auto &[kind_name, kind] : kinds) {
            for (const auto &[filter_name, filters] : filter_lists) {
                QTest::addRow("%s, %s, 37 x 23", kind_name, filter_name)
                    << kind << QSize(37, 23) << filters << 8192;
                // A single pixel has no pixel to its left and no row above, so every filter must
                // take the missing neighbours as zero.
                QTest::addRow("%s, %s, 1 x 1", kind_name, filter_name)
                    << kind << QSize(1, 1) << filters << 8192;
            }
            // With so few bytes in each chunk the compressed stream runs across many of them, and
            // a decoder has to carry on from one to the next.
            QTest::addRow("%s, 1 x 40, stream in 5-byte chunks", kind_name)
                << kind << QSize(1, 40) << QList<int>{4, 3, 1} << 5;
            QTest::addRow("%s, 301 x 2", kind_name) << kind << QSize(301, 2) << QList<int>{4} << 97;
        }
    }
    void plain_files_decode_as_qt_decodes_them()
    {
        QFETCH(Kind, kind);
        QFETCH(QSize, size);
        QFETCH(QList<int>, filters);
        QFETCH(int, chunk_size);
        // The seed is the same for every row, so files of one kind and size hold the same pixels
        // and differ only in their filters.
        PngFixture fixture = random_fixture(kind, size.width(), size.height(), filters, 7);
        fixture.chunk_size = chunk_size;
        const QByteArray bytes = png_file(fixture);
        QVERIFY(taken_by_our_decoder(bytes));
        compare_with_qt(bytes);
    }

    // Every colour value at every alpha, so each premultiplied channel rounds as Qt's does.
    void every_value_at_every_alpha_premultiplies_as_qt_does_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::newRow("RGBA") << Kind::Rgba;
        QTest::newRow("grey and alpha") << Kind::GreyAlpha;
    }
    void every_value_at_every_alpha_premultiplies_as_qt_does()
    {
        QFETCH(Kind, kind);
        PngFixture fixture;
        fixture.width = 256;
        fixture.height = 256;
        fixture.color_type = color_type_of(kind);
        fixture.channels = channels_of(kind);
        fixture.filters = {4, 1, 2, 3, 0};
        // Each row of the picture has one alpha and each column one value, so the 65536 pixels are
        // all the pairs. In RGBA the three colours are value, 255 - value and value ^ 0x5a; value
        // 0 gives 0, 255 and 90. Each of them still takes all 256 values per alpha, while swapped
        // channels would show.
        for (int alpha = 0; alpha < 256; ++alpha) {
            for (int value = 0; value < 256; ++value) {
                if (kind == Kind::Rgba)
                    fixture.pixels.append(char(value))
                        .append(char(255 - value))
                        .append(char(value ^ 0x5a));
                else
                    fixture.pixels.append(char(value));
                fixture.pixels.append(char(alpha));
            }
        }
        const QByteArray bytes = png_file(fixture);
        QVERIFY(taken_by_our_decoder(bytes));
        compare_with_qt(bytes);
    }

    // What Qt's own writer makes of each pixel format: the store's drawings, opaque frames, grey
    // and indexed images, with its resolution chunk and its choice of filters.
    void files_of_qt_s_writer_decode_as_qt_decodes_them_data()
    {
        QTest::addColumn<QImage>("image");
        const QImage strokes = drawing(211, 97);
        QTest::newRow("drawing") << strokes;
        // Dropping the alpha channel makes the writer produce a file without one, and the next two
        // conversions lead it to grey and palette files in the same way.
        QTest::newRow("opaque") << strokes.convertToFormat(QImage::Format_RGB32);
        QTest::newRow("grey") << strokes.convertToFormat(QImage::Format_Grayscale8);
        QTest::newRow("indexed") << strokes.convertToFormat(QImage::Format_Indexed8);
        QImage resolution = strokes;
        // PNG counts dots per metre: 300 / 0.0254 is about 11811 and 150 / 0.0254 about 5905. The
        // two differ so that exchanged axes would be noticed.
        resolution.setDotsPerMeterX(11811);
        resolution.setDotsPerMeterY(5905);
        QTest::newRow("300 by 150 dpi") << resolution;
        QTest::newRow("full canvas") << drawing(1920, 1080);
    }
    void files_of_qt_s_writer_decode_as_qt_decodes_them()
    {
        QFETCH(QImage, image);
        // Each image goes through both writers, the plain QImage::save and png_bytes(), and both
        // results must be taken by our decoder.
        for (const QByteArray &bytes : {saved(image), png_bytes(image)}) {
            QVERIFY(taken_by_our_decoder(bytes));
            compare_with_qt(bytes);
        }
    }

    // Files our decoder does not take, or whose stream turns out broken, reach Qt's reader: the
    // same image, colour space included, or the same refusal as before.
    void other_files_are_decided_by_qt_s_reader_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("shown"); // what Qt's reader makes of it: an image or a refusal
        const PngFixture plain = random_fixture(Kind::Rgba, 19, 11, {4, 1}, 3);
        const QByteArray good = png_file(plain);
        // Each call changes a fresh copy of the plain fixture, so a row differs from the good file
        // in one point and rows do not affect each other.
        const auto changed = [&](auto change) {
            PngFixture fixture = plain;
            change(fixture);
            return png_file(fixture);
        };
        const auto chunk_added = [&](const QByteArray &type, const QByteArray &data) {
            return changed([&](PngFixture &fixture) { fixture.before_data.append({type, data}); });
        };
        QTest::newRow("interlaced")
            << changed([](PngFixture &fixture) { fixture.interlace = 1; }) << true;
        QTest::newRow("16-bit") << saved(drawing(31, 17).convertToFormat(QImage::Format_RGBA64))
                                << true;
        QTest::newRow("1-bit") << saved(drawing(31, 17).convertToFormat(QImage::Format_Mono))
                               << true;
        QImage display_p3 = drawing(31, 17);
        display_p3.setColorSpace(QColorSpace::DisplayP3);
        QTest::newRow("colour space") << saved(display_p3) << true;
        // The length is given because the text holds a zero byte between keyword and value: 7 + 1
        // + 7 = 15. Without it the array would end after the keyword. The gamma bytes below need
        // theirs for the same reason.
        QTest::newRow("text") << chunk_added("tEXt", QByteArray("Comment\0by hand", 15)) << true;
        QTest::newRow("gamma") << chunk_added("gAMA", QByteArray("\0\0\xb1\x8f", 4)) << true;
        // In PNG a capital first letter marks a chunk as critical, and a reader that does not know
        // a critical chunk must refuse the file.
        QTest::newRow("unknown critical chunk") << chunk_added("ABCD", "x") << false;
        // PNG defines the filter types 0 to 4, so 5 is the first invalid one.
        QTest::newRow("filter type 5") << changed([](PngFixture &fixture) {
            fixture.filters = {2, 5};
        }) << false;
        PngFixture indexed = random_fixture(Kind::Palette, 9, 9, {0}, 5);
        // Pixel 40 is the middle one of 81, and 37 is the first index with no colour, since the
        // palette ends at 36.
        indexed.pixels[40] = char(PALETTE_SIZE);
        QTest::newRow("palette index past the palette") << png_file(indexed) << true;
        indexed = random_fixture(Kind::Palette, 9, 9, {0}, 5);
        // This gives 38 alpha values for 37 colours, one more than the palette can use.
        indexed.before_data.append({"tRNS", QByteArray(PALETTE_SIZE + 1, '\x80')});
        QTest::newRow("transparency longer than the palette") << png_file(indexed) << true;
        const QByteArray rows = filtered_rows(plain);
        // The rows are shortened before they are compressed, so the stream is sound in itself and
        // only its length is wrong: 11 rows of 1 + 19 x 4 = 77 bytes make 847, and it holds 846.
        const QByteArray short_stream = zlib_stream(rows.left(rows.size() - 1));
        QTest::newRow("stream one byte short") << png_file(plain, &short_stream) << false;
        const QByteArray long_stream = zlib_stream(rows + QByteArray(1, 0));
        QTest::newRow("stream one byte long") << png_file(plain, &long_stream) << true;
        const QByteArray trailing = zlib_stream(rows) + "junk";
        QTest::newRow("bytes after the stream") << png_file(plain, &trailing) << true;
        QByteArray bad_adler = zlib_stream(rows);
        // A zlib stream ends with its Adler-32 checksum, so flipping a bit of the last byte leaves
        // the pixel data whole.
        bad_adler[bad_adler.size() - 1] = char(bad_adler.back() ^ 1);
        QTest::newRow("wrong stream checksum") << png_file(plain, &bad_adler) << false;
        // This is where the chunk's type name starts. Its length field takes the four bytes before
        // it, and its data begins four bytes after it.
        const qsizetype data_at = good.indexOf("IDAT");
        QByteArray bad_crc = good;
        // Offset 6 is the third data byte. The chunk's CRC is left as it was and no longer fits.
        bad_crc[data_at + 6] = char(bad_crc[data_at + 6] ^ 0x10);
        QTest::newRow("wrong chunk CRC") << bad_crc << false;
        PngFixture split = plain;
        split.chunk_size = 40;
        QByteArray split_data = png_file(split);
        // The second search starts one byte past the first match and so finds the second data
        // chunk. Going back 4 reaches its length field, which puts the new chunk exactly between
        // the two.
        split_data.insert(split_data.indexOf("IDAT", split_data.indexOf("IDAT") + 1) - 4,
                          png_chunk("tIME", QByteArray(7, '\x01')));
        QTest::newRow("image data split by another chunk") << split_data << false;
        // IEND has no data and takes 12 bytes: length, type and CRC of four bytes each.
        QTest::newRow("cut before IEND") << good.left(good.size() - 12) << false;
        QTest::newRow("cut inside the data") << good.left(data_at + 20) << false;
        QByteArray long_chunk = good;
        // This is the top byte of the big-endian length, so the chunk now claims more than two
        // thousand million bytes.
        long_chunk[data_at - 4] = '\x7f';
        QTest::newRow("chunk longer than the file") << long_chunk << false;
        const QByteArray plain_stream = zlib_stream(rows);
        PngFixture forged = plain;
        // 4096 x 4096 is just within the limit of qt_decode(), so the refusal has to come from the
        // missing data and not from the size.
        forged.width = 4096;
        forged.height = 4096;
        QTest::newRow("4096 x 4096 declared, 19 x 11 given")
            << png_file(forged, &plain_stream) << false;
        // One side is past 4096 but the area is small, so Qt still gives an image while our
        // decoder leaves the file alone.
        QTest::newRow("wider than any canvas") << changed([](PngFixture &fixture) {
            fixture.width = 5000;
            fixture.height = 2;
            fixture.pixels = QByteArray(5000 * 2 * 4, '\x40');
        }) << true;
        QTest::newRow("no PNG") << QByteArray("GIF89a\x01\0\x01\0", 10) << false;
    }
    void other_files_are_decided_by_qt_s_reader()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, shown);
        // First our decoder must decline, then Qt's own verdict is pinned to the table, and only
        // then is decode_png() compared with it. Without the second step both could change
        // together unnoticed.
        QVERIFY(!taken_by_our_decoder(bytes));
        QCOMPARE(qt_decode(bytes).has_value(), shown);
        compare_with_qt(bytes);
    }

    void rows_read_a_few_at_a_time_are_the_whole_image_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<int>("rows_at_once");
        for (const auto &[name, kind] : {std::pair{"grey", Kind::Grey},
                                         {"grey and alpha", Kind::GreyAlpha},
                                         {"RGB", Kind::Rgb},
                                         {"RGBA", Kind::Rgba},
                                         {"palette with transparency", Kind::TransparentPalette}}) {
            // The image has 29 rows: one at a time, in sixes with a last batch of five, and all in
            // one call.
            for (const int rows : {1, 6, 29})
                QTest::addRow("%s, %d at once", name, rows) << kind << rows;
        }
    }
    void rows_read_a_few_at_a_time_are_the_whole_image()
    {
        QFETCH(Kind, kind);
        QFETCH(int, rows_at_once);
        PngFixture fixture = random_fixture(kind, 45, 29, {4, 3, 2, 1, 0}, 11);
        fixture.chunk_size = 50;
        const QByteArray bytes = png_file(fixture);
        const std::unique_ptr<PngRowReader> reader = PngRowReader::open(bytes);
        QVERIFY(reader);
        QImage rows(reader->width(), reader->height(), argb32());
        // Each call goes on where the last one stopped. Filters 2, 3 and 4 refer to the row above,
        // so the reader has to remember a row across calls, and batches of one row test this at
        // every step.
        for (int top = 0; top < rows.height(); top += rows_at_once) {
            const int count = std::min(rows_at_once, rows.height() - top);
            QVERIFY(reader->read(rows.scanLine(top), rows.bytesPerLine(), count));
        }
        // A read past the end must fail without spoiling finish(). It is aimed at row 0, so if it
        // wrote anything there the comparison below could show it.
        QVERIFY(!reader->read(rows.scanLine(0), rows.bytesPerLine(), 1)); // there are no more
        QVERIFY(reader->finish());
        VQ_COMPARE_IMAGES(rows, *decode_png(bytes));
    }

    // Streams whose chunks are sound but whose content is not: the row reader fails at a row or
    // at the end, and the whole-image front end leaves each to Qt's reader.
    void a_broken_stream_fails_both_front_ends_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const PngFixture plain = random_fixture(Kind::Rgba, 23, 9, {4, 1}, 13);
        const QByteArray rows = filtered_rows(plain);
        const auto with_stream = [&](const QByteArray &stream) { return png_file(plain, &stream); };
        QTest::newRow("one byte short") << with_stream(zlib_stream(rows.chopped(1)));
        QTest::newRow("one byte long") << with_stream(zlib_stream(rows + QByteArray(1, 0)));
        // A filtered row takes 1 + 23 x 4 = 93 bytes, so this adds exactly one whole row beyond
        // the declared height.
        QTest::newRow("a row more") << with_stream(zlib_stream(rows + rows.left(93)));
        QTest::newRow("bytes after the stream") << with_stream(zlib_stream(rows) + "x");
        QByteArray checksum = zlib_stream(rows);
        checksum[checksum.size() - 2] = char(checksum[checksum.size() - 2] ^ 4);
        QTest::newRow("wrong checksum") << with_stream(checksum);
        // A zlib header followed by bytes that start no valid deflate block, so not even the first
        // row can be produced.
        QTest::newRow("no deflate data") << with_stream(QByteArray("\x78\x9c\xff\xff", 4));
        PngFixture filter = plain;
        // The bad type stands fourth, behind three valid ones, so the failure need not come at the
        // first row.
        filter.filters = {0, 0, 0, 7};
        QTest::newRow("filter type 7") << png_file(filter);
        PngFixture indexed = random_fixture(Kind::Palette, 9, 9, {2}, 5);
        // Pixel 80 is the last of 81, so the bad index, 40, turns up only at the very end of the
        // image.
        indexed.pixels[80] = char(PALETTE_SIZE + 3);
        QTest::newRow("palette index past the palette") << png_file(indexed);
    }
    void a_broken_stream_fails_both_front_ends()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY(!taken_by_our_decoder(bytes));
        const std::unique_ptr<PngRowReader> reader = PngRowReader::open(bytes);
        // Opening must succeed, because the chunks are sound and the fault lies within the stream.
        QVERIFY(reader);
        QImage rows(reader->width(), reader->height(), argb32());
        const bool read = reader->read(rows.bits(), rows.bytesPerLine(), rows.height());
        // Either step may report the fault. Extra bytes or a wrong checksum may leave every row
        // readable, so a caller can trust the rows only once finish() has succeeded too.
        QVERIFY(!(read && reader->finish()));
    }
};

// No GUI application is needed, since the tests paint paths into a QImage and use neither windows
// nor text.
QTEST_GUILESS_MAIN(TestPngDecoder)
#include "test_png_decoder.moc"
