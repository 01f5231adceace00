#pragma once

// The region a bucket fill covers in animation line art: colour matching with a tolerance, small
// gaps in outlines sealed, the region grown back under anti-aliased line edges, and a coverage
// mask for the changed rectangle. Pure functions of their arguments, safe on any thread as long
// as nobody writes to the reference meanwhile.

#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QRect>

#include <cstdint>
#include <optional>
#include <vector>

namespace vq {

struct FloodFillResult
{
    // Exactly dirty.size(); white, the alpha holding the coverage. Format_RGBA8888 with only 0
    // and 255 without feather, Format_ARGB32_Premultiplied with feather.
    QImage mask;
    // In reference pixels.
    QRect dirty;
    // The clicked pixel was (nearly) transparent: the fill belongs under existing line art.
    bool transparent_target = false;
    // Selected pixels including those added by expansion, before feathering.
    int pixel_count = 0;
};

// Absent for a null reference, a point outside it, no usable start pixel or an empty region.
// The integer options are clamped to their working ranges.
std::optional<FloodFillResult> build_fill_mask(const QImage &reference, const QPointF &point,
                                               int tolerance = 24, int gap_close = 1,
                                               bool contiguous = true, int expand = 1,
                                               int feather = 0);

// The steps of build_fill_mask, exposed so that their exact rules can be tested on their own.
// Masks hold one byte per pixel in row-major order (index y * width + x), 1 meaning set.
using FillMask = std::vector<std::uint8_t>;

struct CandidateMask
{
    FillMask mask;
    bool transparent_target = false;
    int alpha_limit = 0;
};

// Pixels that match the colour at start of an image in Format_ARGB32 (straight colour); for a
// (nearly) transparent start pixel only alpha counts, so Format_ARGB32_Premultiplied serves too.
CandidateMask _candidate_mask(const QImage &argb, QPoint start, int tolerance);

// Candidates with no non-candidate in the (2r + 1) square around them, r clamped to 0..8;
// pixels beyond the border never block.
FillMask _dilate_blocked(const FillMask &candidate, int width, int height, int radius);

// The safe pixel nearest to start in square rings, searched up to gap_close + 5 (3..18) rings.
std::optional<QPoint> _nearest_seed(const FillMask &safe, int width, int height, QPoint start,
                                    int gap_close);

} // namespace vq
