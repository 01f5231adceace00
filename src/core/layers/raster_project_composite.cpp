// Compositing: the visible layers of one frame flattened into one image, with each layer's
// filter, opacity and blend mode; filter results are cached per source key and layer revision.

#include "core/layers/raster_project.h"

#include "core/layers/compositing.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vq {

namespace {

// Any mode other than the two named here takes the whole stack, so an unknown mode acts like
// "all". The active id is read only for "current"; shown_layers passes an empty one for the
// others.
bool layer_taken(const Layer &layer, const QString &reference_mode, const QString &active_id)
{
    if (reference_mode == QLatin1String("reference"))
        return layer.reference;
    if (reference_mode == QLatin1String("current"))
        return layer.id == active_id;
    return true;
}

} // namespace

double RasterProject::effective_layer_opacity(const Layer &layer) const
{
    // The strength of "Opacity FX" works as a second opacity factor: opacity 0.8 with strength 0.5
    // draws at 0.4. A strength above 1 counts as 1, so the filter can only weaken the layer.
    double opacity = layer.opacity;
    if (layer.filter_name == QLatin1String("Opacity FX"))
        opacity *= clamp(layer.filter_strength, 0, 1);
    return clamp(opacity, 0, 1);
}

QImage RasterProject::composite(int frame, double scale, std::optional<QRect> source_rect,
                                const QString &reference_mode)
{
    const QRect canvas(0, 0, width, height);
    // On a 1920 x 1080 canvas a request for 100 x 100 pixels at (1900, 0) shrinks to 20 x 100. One
    // that lies wholly outside gives a null image, which callers must expect.
    const QRect rect = source_rect.value_or(canvas).intersected(canvas);
    if (rect.isEmpty())
        return {};
    LayerFlattener output(rect, scale);
    flatten(output, frame, reference_mode);
    return output.finish();
}

void RasterProject::composite_into(QImage &target, int frame, const QRect &rect)
{
    // Each call gathers the frame's drawings again; for several rectangles of one frame, keep the
    // function from composite_parts_into and call it repeatedly.
    composite_parts_into(target, frame)(rect);
}

std::function<void(const QRect &)> RasterProject::composite_parts_into(QImage &target, int frame)
{
    struct Drawn
    {
        const QImage *stored; // for a drawing read where the store keeps it
        // Held by value, so the filtered pixels stay alive through QImage's sharing even when the
        // filter cache drops its entry.
        QImage filtered;      // otherwise
        double opacity;
        QPainter::CompositionMode mode;
    };
    std::vector<Drawn> drawn;
    // A drawing in the store is read where it lies, so that pixels painted in place show.
    visit_drawings(frame, QStringLiteral("all"),
                   [&](const ShownLayer &each, const QImage &drawing, bool in_store) {
                       drawn.push_back({in_store ? &drawing : nullptr,
                                        in_store ? QImage() : drawing, each.opacity,
                                        _composition_mode(each.layer->blend_mode)});
                   });
    // Clipping to the target as well keeps the pointer arithmetic below inside its buffer when the
    // image is smaller than the canvas.
    const QRect bounds = QRect(0, 0, width, height).intersected(target.rect());
    // The returned function writes through this raw pointer, so `target` must outlive it and must
    // not be reassigned or detached in the meantime.
    uchar *const bits = target.bits();
    return [drawn = std::move(drawn), bounds, bits, bytes_per_line = target.bytesPerLine(),
            pixel_bytes = target.depth() / 8, format = target.format()](const QRect &rect) {
        // The view starts at the rectangle's first pixel: with 4-byte pixels and 7680 bytes per
        // line, (10, 2) lies 2 * 7680 + 10 * 4 = 15400 bytes in. It keeps the target's line
        // length, so its rows land on the target's rows.
        const QRect inside = rect.intersected(bounds);
        if (inside.isEmpty())
            return;
        // An image of its own over the rectangle's pixels: one painter per image at a time.
        QImage view(bits + inside.y() * bytes_per_line + inside.x() * pixel_bytes, inside.width(),
                    inside.height(), bytes_per_line, format);
        LayerFlattener output(view, inside, QPoint(0, 0));
        for (const Drawn &each : drawn)
            output.draw(each.stored ? *each.stored : each.filtered, each.opacity, each.mode);
        output.finish();
    };
}

std::vector<ShownLayer> RasterProject::shown_layers(int frame, const QString &reference_mode) const
{
    // The active layer as active_layer() finds it, without settling a stale id here.
    QString active_id;
    // Layers are stored bottom first, so an unknown active id falls back to the top layer. back()
    // relies on the project having at least one layer.
    if (reference_mode == QLatin1String("current"))
        active_id = layer_index(active_layer_id) >= 0 ? active_layer_id : layers.back().id;
    std::vector<ShownLayer> shown;
    for (const Layer &layer : layers) {
        const double opacity = effective_layer_opacity(layer);
        if (!layer.visible || opacity <= 0 || !layer_taken(layer, reference_mode, active_id))
            continue;
        // The result points into `layers`, so it is valid only until that vector changes.
        if (const std::optional<int> source = source_frame(layer.id, frame))
            shown.push_back({&layer, *source, opacity});
    }
    return shown;
}

void RasterProject::visit_drawings(
    int frame, const QString &reference_mode,
    const std::function<void(const ShownLayer &, const QImage &, bool)> &visit)
{
    const std::vector<ShownLayer> shown = shown_layers(frame, reference_mode);
    std::vector<ImageKey> sources;
    for (const ShownLayer &each : shown)
        sources.push_back({each.source, each.layer->id});
    // Decoding the whole list first lets the pool work in parallel; the decode calls in the loop
    // then find their images ready.
    decode_all(sources);

    for (const ShownLayer &each : shown) {
        // composite_parts_into keeps the addresses of these images after the loop. That works
        // because a std::map does not move its elements when others are added.
        const QImage &stored = decode(each.source, each.layer->id);
        if (each.layer->filter_name == QLatin1String("None"))
            visit(each, stored, true);
        else
            visit(each, _apply_filter(stored, *each.layer, each.source), false);
    }
}

void RasterProject::flatten(LayerFlattener &output, int frame, const QString &reference_mode)
{
    visit_drawings(frame, reference_mode, [&](const ShownLayer &each, const QImage &drawing, bool) {
        output.draw(drawing, each.opacity, _composition_mode(each.layer->blend_mode));
    });
}

QImage RasterProject::frame_image(int frame, double scale, bool force_background)
{
    // Without a colour the composite keeps its transparency; `force_background` fills it even in a
    // project set to be transparent.
    std::optional<QColor> background;
    if (!transparent_background || force_background)
        background = QColor(background_color);
    return over_background(composite(frame, scale), width, height, scale, background);
}

QPainter::CompositionMode RasterProject::_composition_mode(const QString &name)
{
    if (name == QLatin1String("Multiply"))
        return QPainter::CompositionMode_Multiply;
    if (name == QLatin1String("Screen"))
        return QPainter::CompositionMode_Screen;
    if (name == QLatin1String("Overlay"))
        return QPainter::CompositionMode_Overlay;
    // An unknown blend mode name draws normally instead of failing.
    return QPainter::CompositionMode_SourceOver;
}

QImage RasterProject::_blur_image(const QImage &image, double amount)
{
    if (image.isNull() || amount <= 0.01)
        return image.copy();
    // Blurs by shrinking and enlarging again: amount 0.1 gives 1 / (1 + 1) = 0.5, so 100 pixels
    // become 50 and then 100 again. Amount 2 would give 0.048 and is held at 0.08. The minimum of
    // one pixel matters for tiny images, where 5 * 0.08 truncates to 0.
    const double factor = clamp(1.0 / (1.0 + 10.0 * amount), 0.08, 0.85);
    const QImage reduced = image.scaled(std::max(1, int(image.width() * factor)),
                                        std::max(1, int(image.height() * factor)),
                                        Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return reduced.scaled(image.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(argb32());
}

QBrush RasterProject::_noise_brush()
{
    if (!_noise_tile)
        _noise_tile = noise_tile();
    // A texture image rather than a pixmap: the model also runs without a GUI application.
    return QBrush(*_noise_tile);
}

QImage RasterProject::_apply_filter(const QImage &image, const Layer &layer, int source_frame)
{
    if (layer.filter_name == QLatin1String("None") || image.isNull())
        return image;

    // The drawing's own key_revision is not part of the key, so a change of pixels must reach the
    // cache through the layer's revision or by removing the entry.
    const FilterKey key{source_frame, layer.id, layer.revision, image.width(), image.height()};
    const auto cached =
        std::find_if(filter_cache.begin(), filter_cache.end(),
                     [&](const FilterCacheEntry &entry) { return entry.key == key; });
    if (cached != filter_cache.end()) {
        // Moves the entry to the recently used end without copying. A spliced list iterator stays
        // valid, so `cached` can still be read.
        filter_cache.splice(filter_cache.end(), filter_cache, cached);
        return cached->image;
    }
    QImage output = filtered_image(image, layer);
    filter_cache.push_back({key, output});
    // Trimming may remove the entry just added, so the local image is returned, not the one in the
    // list.
    trim_filter_cache(filter_cache_bound());
    return output;
}

} // namespace vq
