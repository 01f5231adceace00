#include "core/layers/frame_render.h"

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
    for (const Layer &layer : project.layers) {
        const double opacity = project.effective_layer_opacity(layer);
        if (!layer.visible || opacity <= 0)
            continue;
        const std::optional<int> source = project.source_frame(layer.id, frame);
        if (!source)
            continue;
        Source next{&layer, *source, opacity, {}, {}};
        const ImageKey key{*source, layer.id};
        if (const auto found = project.decoded().find(key); found != project.decoded().end())
            next.decoded = found->second;
        else if (const auto bytes = project.encoded().find(key); bytes != project.encoded().end())
            next.bytes = bytes->second;
        sources.push_back(std::move(next));
    }
    return sources;
}

} // namespace

QImage render_frame(RasterProject &project, int frame, double scale, bool force_background)
{
    try {
        QImage output(scaled_length(project.width, scale), scaled_length(project.height, scale),
                      argb32());
        if (output.isNull())
            throw std::bad_alloc();
        output.fill(Qt::transparent);
        const QRect canvas(0, 0, project.width, project.height);
        const bool unscaled = scale == 1.0;
        QPainter painter(&output);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, !unscaled);
        const std::vector<Source> sources = shown_sources(project, frame);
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
                painter.setCompositionMode(
                    RasterProject::_composition_mode(source.layer->blend_mode));
                if (unscaled)
                    painter.drawImage(QPoint(0, 0), shown, canvas);
                else
                    painter.drawImage(QRectF(output.rect()), shown, QRectF(canvas));
            }
            start_decodes();
        }
        // The background goes under the layers in place: the same pixels as drawing the layers
        // over it, without a second frame-sized image.
        if (!project.transparent_background || force_background) {
            painter.setOpacity(1.0);
            painter.setCompositionMode(QPainter::CompositionMode_DestinationOver);
            painter.fillRect(output.rect(), QColor(project.background_color));
        }
        painter.end();
        return output;
    } catch (const std::bad_alloc &) {
        throw ProjectError(
            QStringLiteral("frame %1 cannot be rendered: there is not enough memory for it")
                .arg(frame));
    }
}

} // namespace vq
