#include "core/layers/frame_render.h"

#include "core/layers/raster_project.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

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

// The key's current pixels: the decoded image when the store holds one (it may carry changes
// not yet encoded), otherwise its stored bytes decoded here; a blank key is transparent.
QImage drawing_of(const RasterProject &project, const ImageKey &key)
{
    if (const auto found = project.decoded.find(key); found != project.decoded.end())
        return found->second;
    const auto bytes = project.encoded.find(key);
    if (bytes != project.encoded.end()) {
        if (std::optional<QImage> image = decode_png(bytes->second))
            return std::move(*image);
    }
    QImage blank = empty_image(project.width, project.height);
    if (blank.isNull())
        throw std::bad_alloc();
    return blank;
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
        for (const Layer &layer : project.layers) {
            const double opacity = project.effective_layer_opacity(layer);
            if (!layer.visible || opacity <= 0)
                continue;
            const std::optional<int> source = project.source_frame(layer.id, frame);
            if (!source)
                continue;
            const QImage drawing = drawing_of(project, {*source, layer.id});
            const QImage shown = project._apply_filter(drawing, layer, *source);
            if (shown.isNull())
                throw std::bad_alloc(); // the filter's images did not fit
            painter.setOpacity(opacity);
            painter.setCompositionMode(RasterProject::_composition_mode(layer.blend_mode));
            if (unscaled)
                painter.drawImage(QPoint(0, 0), shown, canvas);
            else
                painter.drawImage(QRectF(output.rect()), shown, QRectF(canvas));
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
