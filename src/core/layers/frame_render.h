#pragma once

// Frames for output (the companion program's render, export): the pixels of frame_image, built
// from the stored drawings without entering them into the memory window. Where it can, a frame
// is built band by band: a few rows of every drawing are decoded at once on all cores and
// composited, so memory holds the frame and a few rows of each drawing. Otherwise it is built
// layer by layer: each drawing is decoded, filtered, composited and dropped while the next one
// decodes on a worker thread, so memory holds the frame and two drawings. Either way the number
// of layers and the sizes a file claims for its drawings do not matter.

#include <QImage>

#include <optional>

namespace vq {

class RasterProject;

// frame_image(frame, scale, force_background) without the frame store. Fails with a ProjectError
// naming the frame when memory runs out for a part of it, rather than leaving the part out.
QImage render_frame(RasterProject &project, int frame, double scale, bool force_background);

// render_frame at full scale band by band; none where that cannot be done: a layer filter that
// reaches beyond a pixel's own row, a drawing our streaming PNG reader does not take, or a stream
// that turns out broken (whose fate the whole-image decoder decides).
std::optional<QImage> render_frame_in_bands(const RasterProject &project, int frame,
                                            bool force_background);

} // namespace vq
