#pragma once

// PNG for frames that only FFmpeg reads and that are deleted afterwards: written for speed, not
// size. The rows go unfiltered into one deflate stream of libdeflate's fastest level; zlib's own
// deflate and checksum at their lightest cost several times as much, and Qt's writer tries every
// row filter on every row besides. No widgets; any thread.

#include <QByteArray>
#include <QImage>

namespace vq {

// The image as PNG: RGB when `opaque` (the alpha channel is dropped as it is), else RGBA with
// straight alpha. Empty when the image is null or memory runs out.
QByteArray light_png_bytes(const QImage &image, bool opaque);

} // namespace vq
