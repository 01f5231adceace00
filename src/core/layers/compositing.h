#pragma once

// The pixel rules of compositing as pure functions of images and layer settings, shared by the
// project's own composites and by work on other threads that must give the very same pixels.
// Reentrant: they read only their arguments.

#include "core/layers/layer.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRect>

#include <optional>

namespace vq {

// A length scaled to pixels, halves to even, never below one pixel.
int scaled_length(int length, double scale);

// Flattens layers, bottom first, over transparency: `rect` of each canvas-sized image drawn into
// an output of the rectangle's size at `scale`. One layer at a time, so that a frame of many
// layers never holds more than one of their images at once.
class LayerFlattener
{
public:
    LayerFlattener(const QRect &rect, double scale);
    // Flattens at scale one into `rect` of `target` itself, replacing what was there; `target`
    // must outlive the flattener.
    LayerFlattener(QImage &target, const QRect &rect) : LayerFlattener(target, rect, rect.topLeft())
    {
    }
    // The same with the rectangle drawn at `origin` of `target` (an image over part of another's
    // pixels).
    LayerFlattener(QImage &target, const QRect &rect, QPoint origin);
    LayerFlattener(const LayerFlattener &) = delete;
    LayerFlattener &operator=(const LayerFlattener &) = delete;

    // A null image draws nothing.
    void draw(const QImage &image, double opacity, QPainter::CompositionMode mode);
    // The output (the target, for a flattener into one); null when it could not be allocated.
    QImage finish();

private:
    // What lies under the rectangle goes before the first layer, unless that layer replaces it.
    void clear_under(const QImage &image, QPainter::CompositionMode &mode, double opacity);

    QRect rect_;
    bool unscaled_;
    QImage output_;
    QImage &target_;
    QPoint origin_; // where the rectangle lies in the target
    bool cleared_;
    QPainter painter_;
};

// A canvas-sized composite at `scale` over a background colour, or over transparency when there
// is none.
QImage over_background(const QImage &composite, int width, int height, double scale,
                       const std::optional<QColor> &background);

// The layer's filter applied to a copy of the image (the image itself for "None").
QImage filtered_image(const QImage &image, const Layer &layer);

// The 64 x 64 grey texture of the Noise filter, the same in every run.
const QImage &noise_tile();

} // namespace vq
