#include "core/layers/frame_render.h"

#include "core/layers/png_row_reader.h"
#include "core/layers/raster_project.h"

#include <QFuture>
#include <QPainter>
#include <QScopeGuard>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <new>
#include <vector>

namespace vq {

namespace {

// As compositing sizes its output: halves to even, never below one pixel.
int scaled_length(int length, double scale)
{
    const double scaled = std::nearbyint(length * scale);
    if (!(scaled >= 1))
        return 1;
    return int(std::min(scaled, double(std::numeric_limits<int>::max())));
}

// Two drawings decode side by side; with the one being composited no more than two are held,
// since a decode starts only once the composited drawing is gone.
constexpr std::size_t DRAWINGS_AHEAD = 2;

// What a shown layer's drawing is made from: the decoded image when the store holds one (it may
// carry changes not yet encoded), otherwise the stored bytes; neither for a blank key.
struct Source
{
    const Layer *layer = nullptr;
    int frame = 0;
    double opacity = 0;
    QImage decoded;
    QByteArray bytes;
};

// Runs on a worker thread: the drawing, or a null image when memory ran out for it.
QImage drawing_of(const Source &source, int width, int height)
{
    try {
        if (!source.decoded.isNull())
            return source.decoded;
        if (std::optional<QImage> image = decode_png(source.bytes))
            return std::move(*image);
        return empty_image(width, height); // a blank key, or bytes that are no PNG
    } catch (const std::bad_alloc &) {
        return {};
    }
}

std::vector<Source> shown_sources(const RasterProject &project, int frame)
{
    std::vector<Source> sources;
    for (const ShownLayer &shown : project.shown_layers(frame)) {
        Source next{shown.layer, shown.source, shown.opacity, {}, {}};
        const ImageKey key{shown.source, shown.layer->id};
        if (const auto found = project.decoded().find(key); found != project.decoded().end())
            next.decoded = found->second;
        else if (const auto bytes = project.encoded().find(key); bytes != project.encoded().end())
            next.bytes = bytes->second;
        sources.push_back(std::move(next));
    }
    return sources;
}

void fill_background(QPainter &painter, const QRect &rect, const RasterProject &project,
                     bool force_background)
{
    // The background goes under the layers in place: the same pixels as drawing the layers
    // over it, without a second frame-sized image.
    if (!project.transparent_background || force_background) {
        painter.setOpacity(1.0);
        painter.setCompositionMode(QPainter::CompositionMode_DestinationOver);
        painter.fillRect(rect, QColor(project.background_color));
    }
}

QImage transparent_frame(int width, int height)
{
    QImage output(width, height, argb32());
    if (output.isNull())
        throw std::bad_alloc();
    output.fill(Qt::transparent);
    return output;
}

QImage render_layer_by_layer(RasterProject &project, const std::vector<Source> &sources,
                             double scale, bool force_background)
{
    QImage output = transparent_frame(scaled_length(project.width, scale),
                                      scaled_length(project.height, scale));
    const QRect canvas(0, 0, project.width, project.height);
    const bool unscaled = scale == 1.0;
    QPainter painter(&output);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, !unscaled);
    const int width = project.width;
    const int height = project.height;
    std::deque<QFuture<QImage>> ahead;
    // A failure leaves no decode running on the sources that go with it.
    const auto finish_ahead = qScopeGuard([&ahead] {
        for (QFuture<QImage> &decode : ahead)
            decode.waitForFinished();
    });
    std::size_t started = 0;
    const auto start_decodes = [&] {
        for (; started < sources.size() && ahead.size() < DRAWINGS_AHEAD; ++started) {
            const Source &source = sources[started];
            ahead.push_back(QtConcurrent::run(
                [&source, width, height] { return drawing_of(source, width, height); }));
        }
    };
    start_decodes();
    for (const Source &source : sources) {
        {
            QImage drawing = ahead.front().result();
            ahead.pop_front();
            if (drawing.isNull())
                throw std::bad_alloc();
            const QImage shown = project._apply_filter(drawing, *source.layer, source.frame);
            if (shown.isNull())
                throw std::bad_alloc(); // the filter's images did not fit
            painter.setOpacity(source.opacity);
            painter.setCompositionMode(RasterProject::_composition_mode(source.layer->blend_mode));
            if (unscaled)
                painter.drawImage(QPoint(0, 0), shown, canvas);
            else
                painter.drawImage(QRectF(output.rect()), shown, QRectF(canvas));
        }
        start_decodes();
    }
    fill_background(painter, output.rect(), project, force_background);
    painter.end();
    return output;
}

// Rows decoded and composited together: a band of every layer is held at once, twice over while
// the next band decodes as this one is composited. Each band is composited in strips side by side.
constexpr int BAND_ROWS = 32;
constexpr int STRIP_ROWS = 8;

// One shown layer as bands of rows: read from its PNG as they are needed, or taken from the
// decoded image that the store holds, or from a transparent band for a blank key.
struct BandLayer
{
    const Source *source = nullptr;
    QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver;
    std::unique_ptr<PngRowReader> reader;
    const QImage *held = nullptr; // without a reader: the decoded image, or the blank band
    int height = 0;               // rows of the drawing
    QImage bands[2];              // with a reader: the band composited and the next

    // The drawing's rows `offset` to `offset + count` of the band from `top`, as far as it has
    // them, as an image over them.
    QImage rows(int top, int slot, int offset, int count) const
    {
        count = std::min(count, height - top - offset);
        if (count <= 0)
            return {};
        const QImage &image = reader ? bands[slot] : *held;
        const int first = reader || held != &source->decoded ? offset : top + offset;
        return QImage(image.constScanLine(first), image.width(), count, image.bytesPerLine(),
                      image.format());
    }
};

// Whether the frame can be built band by band: every drawing a decoded image, a blank key or a
// PNG our row reader takes, and no filter that reaches beyond a pixel's own row.
bool renders_in_bands(const std::vector<Source> &sources)
{
    for (const Source &source : sources) {
        const QString &filter = source.layer->filter_name;
        if (filter != QLatin1String("None") && filter != QLatin1String("Opacity FX"))
            return false;
        if (source.decoded.isNull() && !source.bytes.isEmpty() && !read_png_layout(source.bytes))
            return false;
        if (!source.decoded.isNull() && source.decoded.format() != argb32())
            return false;
    }
    return true;
}

// The frame band after band: while the bands of one row range are composited (in strips, side
// by side), the next row range of every drawing decodes, each drawing on a worker of its own.
// None when a stream turns out broken; the frame is then for the layer-by-layer path, whose
// decoder has the last word on such a file.
std::optional<QImage> render_in_bands(const RasterProject &project,
                                      const std::vector<Source> &sources, bool force_background)
{
    const int width = project.width;
    const int height = project.height;
    QImage output = transparent_frame(width, height);
    // A blank key draws transparency, as the layer-by-layer path draws its empty image.
    const QImage blank = transparent_frame(width, BAND_ROWS);
    std::vector<BandLayer> layers(sources.size());
    for (std::size_t index = 0; index < sources.size(); ++index) {
        BandLayer &layer = layers[index];
        const Source &source = sources[index];
        layer.source = &source;
        layer.mode = RasterProject::_composition_mode(source.layer->blend_mode);
        if (!source.decoded.isNull()) {
            layer.held = &source.decoded;
            layer.height = source.decoded.height();
            continue;
        }
        layer.reader = source.bytes.isEmpty() ? nullptr : PngRowReader::open(source.bytes);
        if (!layer.reader) {
            layer.held = &blank;
            layer.height = height;
            continue;
        }
        layer.height = layer.reader->height();
        for (QImage &band : layer.bands) {
            band = QImage(layer.reader->width(), BAND_ROWS, argb32());
            if (band.isNull())
                throw std::bad_alloc();
        }
    }

    enum class Read
    {
        Done,
        Broken,
        OutOfMemory
    };
    // Jobs go straight into these lists, so that every job started is waited for below.
    std::vector<QFuture<Read>> decoding;
    std::vector<QFuture<void>> compositing;
    const auto finish_jobs = qScopeGuard([&] {
        for (QFuture<Read> &job : decoding)
            job.waitForFinished();
        for (QFuture<void> &job : compositing)
            job.waitForFinished();
    });
    const auto decode = [&layers, &decoding](int top, int slot) {
        decoding.clear();
        for (BandLayer &layer : layers) {
            const int count = std::min(BAND_ROWS, layer.height - top);
            if (!layer.reader || count <= 0)
                continue;
            decoding.push_back(QtConcurrent::run([&layer, count, slot, top] {
                try {
                    QImage &band = layer.bands[slot];
                    if (!layer.reader->read(band.bits(), band.bytesPerLine(), count))
                        return Read::Broken;
                    const bool whole = top + count < layer.height || layer.reader->finish();
                    return whole ? Read::Done : Read::Broken;
                } catch (const std::bad_alloc &) {
                    return Read::OutOfMemory;
                }
            }));
        }
    };
    uchar *const output_bits = output.bits();
    const qsizetype output_line = output.bytesPerLine();
    const auto composite = [&](int top, int slot) {
        compositing.clear();
        for (int offset = 0; offset < BAND_ROWS && top + offset < height; offset += STRIP_ROWS) {
            compositing.push_back(QtConcurrent::run([&, top, slot, offset] {
                const int count = std::min(STRIP_ROWS, height - top - offset);
                QImage strip(output_bits + (top + offset) * output_line, width, count, output_line,
                             argb32());
                QPainter painter(&strip);
                const QRect rect(0, 0, width, count);
                for (const BandLayer &layer : layers) {
                    const QImage rows = layer.rows(top, slot, offset, count);
                    if (rows.isNull())
                        continue;
                    painter.setOpacity(layer.source->opacity);
                    painter.setCompositionMode(layer.mode);
                    painter.drawImage(QPoint(0, 0), rows, rect);
                }
                fill_background(painter, rect, project, force_background);
            }));
        }
    };

    // Drawings taller than the canvas are read to their end all the same, so that a broken end
    // is found as the whole-image decoder would find it.
    int rows_to_read = height;
    for (const BandLayer &layer : layers)
        rows_to_read = std::max(rows_to_read, layer.height);
    decode(0, 0);
    Read worst = Read::Done;
    for (int top = 0, slot = 0; top < rows_to_read; top += BAND_ROWS, slot ^= 1) {
        for (QFuture<Read> &job : decoding)
            worst = std::max(worst, job.result());
        for (QFuture<void> &job : compositing)
            job.waitForFinished();
        if (worst == Read::OutOfMemory)
            throw std::bad_alloc();
        if (worst == Read::Broken)
            return std::nullopt;
        composite(top, slot);
        decoding.clear();
        if (top + BAND_ROWS < rows_to_read)
            decode(top + BAND_ROWS, slot ^ 1);
    }
    for (QFuture<void> &job : compositing)
        job.waitForFinished();
    return output;
}

ProjectError out_of_memory(int frame)
{
    return ProjectError(
        QStringLiteral("frame %1 cannot be rendered: there is not enough memory for it")
            .arg(frame));
}

} // namespace

std::optional<QImage> render_frame_in_bands(const RasterProject &project, int frame,
                                            bool force_background)
{
    try {
        const std::vector<Source> sources = shown_sources(project, frame);
        if (!renders_in_bands(sources))
            return std::nullopt;
        return render_in_bands(project, sources, force_background);
    } catch (const std::bad_alloc &) {
        throw out_of_memory(frame);
    }
}

QImage render_frame(RasterProject &project, int frame, double scale, bool force_background)
{
    if (scale == 1.0) {
        if (std::optional<QImage> output = render_frame_in_bands(project, frame, force_background))
            return std::move(*output);
    }
    try {
        return render_layer_by_layer(project, shown_sources(project, frame), scale,
                                     force_background);
    } catch (const std::bad_alloc &) {
        throw out_of_memory(frame);
    }
}

} // namespace vq
