/*
 * Turns one frame of a project into a lookup key, a self-contained description and finally a
 * picture. One walk over the shown layers builds both the bare key and the full look, so the two
 * cannot disagree on what identifies a frame. Drawing works from the look alone and never returns
 * to the project.
 */
#include "core/playback/proxy_look.h"

#include "core/layers/compositing.h"
#include "core/layers/raster_project.h"

namespace vq {

namespace {

// The look of the frame, with the layers' pixels only when they are wanted.
ProxyLook take_look(const RasterProject &project, int frame, double scale, bool with_pixels,
                    DecodedPixels decoded_pixels)
{
    ProxyLook look;
    look.width = project.width;
    look.height = project.height;
    look.scale = scale;
    look.background = QColor(project.background_color);
    // Seventeen significant digits tell any two doubles apart, so scales or opacities that differ
    // only slightly still give different keys.
    const auto number = [](double value) { return QByteArray::number(value, 'g', 17); };
    look.key = QByteArray::number(project.width) + 'x' + QByteArray::number(project.height) + '@' +
               number(scale) + ' ' + look.background->name(QColor::HexArgb).toLatin1();
    for (const auto &[shown_layer, source, opacity] : project.shown_layers(frame)) {
        const Layer &layer = *shown_layer;
        const ImageKey key{source, layer.id};
        // The frame number itself is not written: if frames 5 and 7 both show source key 5 with
        // equal settings, both append 5 here and end up with the same text.
        look.key += '|' + layer.id.toUtf8() + ':' + QByteArray::number(source) + ':' +
                    QByteArray::number(quint64(project.key_revision(key))) + ':' + number(opacity) +
                    ':' + layer.blend_mode.toUtf8() + ':' + layer.filter_name.toUtf8() + ':' +
                    number(layer.filter_strength) + ':' + layer.filter_color.toUtf8();
        // A key-only call moves on before the layer or its pixels are copied, so its cost is the
        // text alone.
        if (!with_pixels)
            continue;
        ProxyLayer shown{layer, opacity, {}, {}};
        // A key found in neither store leaves both fields empty, but the layer is still listed.
        if (const auto decoded = project.decoded().find(key); decoded != project.decoded().end())
            shown.pixels =
                decoded_pixels == DecodedPixels::Copied ? decoded->second.copy() : decoded->second;
        else if (const auto bytes = project.encoded().find(key); bytes != project.encoded().end())
            shown.bytes = bytes->second;
        look.layers.push_back(std::move(shown));
    }
    return look;
}

} // namespace

QByteArray proxy_key(const RasterProject &project, int frame, double scale)
{
    return take_look(project, frame, scale, false, DecodedPixels::Shared).key;
}

ProxyLook proxy_look(const RasterProject &project, int frame, double scale, DecodedPixels decoded)
{
    return take_look(project, frame, scale, true, decoded);
}

QImage render_proxy(const ProxyLook &look)
{
    try {
        LayerFlattener flattener(QRect(0, 0, look.width, look.height), look.scale);
        for (const ProxyLayer &each : look.layers) {
            // QImage copies share their pixels until one is written to, so this costs little and
            // leaves the look unchanged.
            QImage image = each.pixels;
            if (image.isNull()) {
                // Bytes that are no PNG are a blank key; a drawing that memory cannot hold
                // throws from decode_png instead, and no frame is made without it.
                std::optional<QImage> decoded = decode_png(each.bytes);
                image = decoded ? std::move(*decoded) : empty_image(look.width, look.height);
            }
            // The order of the layers matters, because a blend mode works on what has already been
            // drawn beneath.
            flattener.draw(filtered_image(image, each.layer), each.opacity,
                           RasterProject::_composition_mode(each.layer.blend_mode));
        }
        const QImage composite = flattener.finish();
        return over_background(composite, look.width, look.height, look.scale, look.background);
    } catch (const std::bad_alloc &) {
        return {};
    }
}

} // namespace vq
