#pragma once

// Frames for output (the companion program's render, export): the pixels of frame_image, built
// layer by layer from the stored drawings. Each drawing is decoded, filtered, composited and
// dropped, while the next one decodes on a worker thread, and nothing enters the memory window:
// memory holds the frame and two drawings whatever the number of layers or the size the file
// claims for them.

#include <QImage>

namespace vq {

class RasterProject;

// frame_image(frame, scale, force_background) without the frame store. Fails with a ProjectError
// naming the frame when memory runs out for a part of it, rather than leaving the part out.
QImage render_frame(RasterProject &project, int frame, double scale, bool force_background);

} // namespace vq
