#pragma once

// What a frame's playback proxy shows, taken from the project on the GUI thread so that the
// proxy can be drawn anywhere else: the background, and for each layer that the frame shows its
// settings and the pixels of its source key. Frames that hold the same keys with the same
// settings have the same look, and share one proxy.

#include "core/layers/layer.h"

#include <QByteArray>
#include <QColor>
#include <QImage>

#include <optional>
#include <vector>

namespace vq {

class RasterProject;

struct ProxyLayer
{
    Layer layer;
    double opacity = 1.0;
    // The key's PNG bytes, shared read-only; or, for a key the store holds decoded (its pixels may
    // be newer than its bytes), its image (see DecodedPixels).
    QByteArray bytes;
    QImage pixels;
};

struct ProxyLook
{
    // Equal keys mean equal pictures: the key names the scale, the background and, bottom first,
    // every shown layer's settings with its source key and that key's revision.
    QByteArray key;
    int width = 0;
    int height = 0;
    double scale = 1.0;
    std::optional<QColor> background; // none: drawn over transparency
    std::vector<ProxyLayer> layers;
};

// The key of the frame's look at `scale`; cheap, for finding a proxy.
QByteArray proxy_key(const RasterProject &project, int frame, double scale);

// How a look holds the pixels of a key that the store holds decoded.
enum class DecodedPixels
{
    Copied, // detached, so that the store's image may be painted into while the look is drawn
    Shared, // no copy; only while nothing paints into the store (an export under its dialog)
};

// The frame's look with the pixels to draw it from.
ProxyLook proxy_look(const RasterProject &project, int frame, double scale,
                     DecodedPixels decoded = DecodedPixels::Copied);

// The proxy of a look: pixel for pixel what the project's frame_image(frame, scale, true) gives
// for the frame it was taken from (or, for a look without a background, what frame_image gives
// over a transparent background). Reads only the look, so it runs on any thread. A null image
// when memory runs out for one of its drawings.
QImage render_proxy(const ProxyLook &look);

} // namespace vq
