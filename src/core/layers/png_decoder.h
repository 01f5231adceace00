#pragma once

// The whole-image front end of our PNG decoder: the zlib stream inflated by libdeflate at once
// into the memory of the image itself, then unfiltered and converted row by row.

#include "core/layers/png_format.h"

#include <QImage>

#include <optional>

namespace vq {

// The argb32() image of a PNG whose layout our decoder takes, pixel for pixel what Qt's reader
// gives converted to argb32(); none when the stream inside turns out broken, which is for Qt's
// reader to judge. Throws std::bad_alloc when the image cannot be allocated.
std::optional<QImage> decode_png_layout(const PngLayout &layout);

} // namespace vq
