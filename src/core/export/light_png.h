#pragma once

// PNG for frames that only FFmpeg reads and that are deleted afterwards: written for speed, not
// size. Rows go unfiltered into a run-length deflate at level 1, which costs a third of Qt's
// writer at its lightest level (that one tries every row filter on every row) and, for drawings
// over a flat background, gives smaller files too. No widgets; any thread.

#include <QByteArray>
#include <QImage>

namespace vq {

// The image as PNG: RGB when `opaque` (the alpha channel is dropped as it is), else RGBA.
// Empty when the image is null or memory runs out.
QByteArray light_png_bytes(const QImage &image, bool opaque);

} // namespace vq
