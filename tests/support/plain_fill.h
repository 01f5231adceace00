/*
 * Computes a reference flood fill in two layers. plain_region makes one complete fill at a given
 * gap size, and plain_fill judges whether that fill leaked and may repeat it with a wider gap.
 * Masks are row-major, with one entry per pixel at y * width + x, and nullopt means that nothing
 * was filled. `start` must lie inside the image, because its mask entry is indexed directly.
 */
#pragma once

// A fill computed the plain way, one whole-image step after another: the candidates and the seed
// search of build_fill_mask's own steps (tested on their own), sealing by a brute-force window,
// selection by a breadth-first search, expansion over the whole image. build_fill_mask computes
// the same masks tile by tile and must agree with it.

#include "core/fill/fill_mask.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <vector>

namespace vq::test {

// Keeps a candidate only if the whole square window of `radius` around it is candidate too. With
// radius 1, an opening two pixels wide between walls closes, while one three pixels wide keeps its
// middle column. The window is clipped at the image border, so the border itself blocks nothing.
inline FillMask brute_force_safe(const FillMask &candidate, int width, int height, int radius)
{
    FillMask safe(candidate.size(), 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            bool blocked = false;
            for (int ny = std::max(0, y - radius); ny <= std::min(height - 1, y + radius); ++ny)
                for (int nx = std::max(0, x - radius); nx <= std::min(width - 1, x + radius); ++nx)
                    blocked = blocked || !candidate[size_t(ny) * width + nx];
            safe[size_t(y) * width + x] = candidate[size_t(y) * width + x] && !blocked;
        }
    }
    return safe;
}

struct PlainFill
{
    FillMask selected;
    QRect rect;
    int count = 0;
};

inline std::optional<PlainFill> plain_region(const QImage &argb, QPoint start, int tolerance,
                                             int gap_close, bool contiguous, int expand)
{
    const int width = argb.width();
    const int height = argb.height();
    const CandidateMask candidate = _candidate_mask(argb, start, tolerance);
    FillMask open = brute_force_safe(candidate.mask, width, height, std::clamp(gap_close, 0, 8));
    std::optional<QPoint> seed = _nearest_seed(open, width, height, start, gap_close);
    // Sealing can wipe out a narrow area completely. If no seed is left but the start pixel is a
    // candidate, the fill goes on from there over the unsealed mask instead of giving up.
    if (!seed && candidate.mask[size_t(start.y()) * width + start.x()]) {
        seed = start;
        open = candidate.mask;
    }
    if (!seed)
        return std::nullopt;

    PlainFill fill;
    fill.selected.assign(open.size(), 0);
    const auto index = [width](int x, int y) { return size_t(y) * width + x; };
    // Mask, bounding box and count change together here. Callers check first that the pixel is not
    // selected, or it would be counted twice.
    const auto select = [&](int x, int y) {
        fill.selected[index(x, y)] = 1;
        fill.rect |= QRect(x, y, 1, 1);
        ++fill.count;
    };
    const QPoint steps[] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    const auto inside = [&](QPoint p) {
        return p.x() >= 0 && p.x() < width && p.y() >= 0 && p.y() < height;
    };
    if (contiguous) {
        std::deque<QPoint> queue{*seed};
        select(seed->x(), seed->y());
        while (!queue.empty()) {
            const QPoint p = queue.front();
            queue.pop_front();
            for (const QPoint step : steps) {
                const QPoint q = p + step;
                if (inside(q) && open[index(q.x(), q.y())] && !fill.selected[index(q.x(), q.y())]) {
                    // Selecting a pixel when it is queued, not when it is taken out, keeps it from
                    // being queued again by another neighbour.
                    select(q.x(), q.y());
                    queue.push_back(q);
                }
            }
        }
    } else {
        // Without contiguity every open pixel is taken, connected or not; the seed only had to
        // exist.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (open[index(x, y)])
                    select(x, y);
    }
    if (fill.count == 0)
        return std::nullopt;

    // Expansion also enters pixels that are no candidates if their alpha is below this limit, such
    // as the faint rim of a line. An alpha_limit of 20 gives 110.
    const int edge_alpha = std::clamp(candidate.alpha_limit + 90, 72, 224);
    std::vector<QPoint> frontier;
    for (int y = fill.rect.top(); y <= fill.rect.bottom(); ++y) {
        for (int x = fill.rect.left(); x <= fill.rect.right(); ++x) {
            if (!fill.selected[index(x, y)])
                continue;
            bool edge = x == 0 || y == 0 || x == width - 1 || y == height - 1;
            for (const QPoint step : steps)
                edge = edge || (inside(QPoint(x, y) + step) &&
                                !fill.selected[index(x + step.x(), y + step.y())]);
            if (edge)
                frontier.emplace_back(x, y);
        }
    }
    // Each round grows one pixel in four directions, only from the pixels added in the round
    // before. A refused pixel stays refused, since the test depends on that pixel alone. In open
    // space, three rounds turn one pixel into a diamond of 25.
    for (int round = 0; round < std::clamp(expand, 0, 12) && !frontier.empty(); ++round) {
        std::vector<QPoint> added;
        for (const QPoint p : frontier) {
            for (const QPoint step : steps) {
                const QPoint q = p + step;
                if (!inside(q) || fill.selected[index(q.x(), q.y())])
                    continue;
                if (candidate.mask[index(q.x(), q.y())] || qAlpha(argb.pixel(q)) < edge_alpha) {
                    select(q.x(), q.y());
                    added.push_back(q);
                }
            }
        }
        frontier = added;
    }
    return fill;
}

inline std::optional<PlainFill> plain_fill(const QImage &argb, QPoint start, int tolerance,
                                           int gap_close, bool contiguous, int expand)
{
    auto region = plain_region(argb, start, tolerance, gap_close, contiguous, expand);
    if (!region)
        return std::nullopt;
    const int width = argb.width();
    const int height = argb.height();
    // The start counts as interior only at this distance from all four sides: 8 pixels for a gap
    // of 0, 16 for a gap of 4.
    const int margin = std::max(8, 3 * gap_close + 4);
    const bool interior = margin <= start.x() && start.x() < width - margin &&
                          margin <= start.y() && start.y() < height - margin;
    const QRect r = region->rect;
    const bool touches =
        r.left() <= 0 || r.top() <= 0 || r.right() >= width - 1 || r.bottom() >= height - 1;
    // A fill from a nearly transparent interior start is taken for a leak if it reaches the border
    // or covers more than 22/25 of the image, which is over 8800 pixels of 100 x 100.
    if (contiguous && qAlpha(argb.pixel(start)) < 32 && interior && gap_close < 8 &&
        (touches || 25LL * region->count > 22LL * width * height)) {
        // The second try widens the gap by 2 up to a limit of 8: 0 becomes 2, and both 6 and 7
        // become 8. It replaces the first result only if it selects fewer pixels.
        auto sealed =
            plain_region(argb, start, tolerance, std::min(gap_close, 6) + 2, contiguous, expand);
        if (sealed && sealed->count < region->count)
            region = sealed;
    }
    return region;
}

} // namespace vq::test
