#include "core/fill/fill_mask.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace vq {

namespace {

constexpr int MAX_GAP_CLOSE = 8;
constexpr int MAX_EXPAND = 12;
constexpr int MAX_FEATHER = 12;
// Share of the image above which a transparent fill is suspected to have leaked.
constexpr double LEAK_AREA_SHARE = 0.88;

// The masks are computed in square tiles when a fill first reaches them, so that the cost of a
// fill follows the area it covers rather than the size of the image.
constexpr int MASK_TILE_SHIFT = 6;
constexpr int MASK_TILE_SIZE = 1 << MASK_TILE_SHIFT;

// States of the working mask of a selection. Candidate and safe masks hold only 0 and 1, so
// eight pixels of any mask can be tested at once as one 64-bit word.
constexpr std::uint8_t OPEN = 1;
constexpr std::uint8_t SELECTED = 2;
constexpr std::uint64_t EVERY_BYTE = 0x0101010101010101ULL;
constexpr std::uint64_t OPEN_WORD = OPEN * EVERY_BYTE;
constexpr std::uint64_t SELECTED_WORD = SELECTED * EVERY_BYTE;

std::uint64_t load_word(const std::uint8_t *bytes)
{
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

void store_word(std::uint8_t *bytes, std::uint64_t word)
{
    std::memcpy(bytes, &word, sizeof word);
}

int clamped(long long value, int low, int high)
{
    return int(std::max<long long>(low, std::min<long long>(high, value)));
}

// One byte per pixel, left uninitialised: a mask is only read where it has been computed.
// Each thread keeps its buffers from one fill to the next, because fresh memory costs a page
// fault per 4 KiB written, about as much as the fill itself; a pool thread frees them when it
// expires.
class PixelBytes
{
public:
    std::uint8_t *reserve(int width, int height)
    {
        const size_t size = size_t(width) * size_t(height);
        if (size > capacity) {
            bytes = std::make_unique_for_overwrite<std::uint8_t[]>(size);
            capacity = size;
        }
        return bytes.get();
    }

private:
    std::unique_ptr<std::uint8_t[]> bytes;
    size_t capacity = 0;
};

thread_local PixelBytes candidate_buffer;
thread_local PixelBytes state_buffer;

// Blocks of a fixed length and unaliased pointers let the compiler vectorise the row loops.
constexpr int BLOCK = 16;

void add_row(std::uint8_t *__restrict counts, const std::uint8_t *__restrict row, int length)
{
    int x = 0;
    for (; x + BLOCK <= length; x += BLOCK)
        for (int k = 0; k < BLOCK; ++k)
            counts[x + k] += row[x + k];
    for (; x < length; ++x)
        counts[x] += row[x];
}

void subtract_row(std::uint8_t *__restrict counts, const std::uint8_t *__restrict row, int length)
{
    int x = 0;
    for (; x + BLOCK <= length; x += BLOCK)
        for (int k = 0; k < BLOCK; ++k)
            counts[x + k] -= row[x + k];
    for (; x < length; ++x)
        counts[x] -= row[x];
}

void keep_unblocked(std::uint8_t *__restrict out, const std::uint8_t *__restrict candidate,
                    const std::uint8_t *__restrict counts, int length)
{
    int x = 0;
    for (; x + BLOCK <= length; x += BLOCK)
        for (int k = 0; k < BLOCK; ++k)
            out[x + k] = candidate[x + k] & (counts[x + k] == 0);
    for (; x < length; ++x)
        out[x] = candidate[x] & (counts[x] == 0);
}

// Whether a pixel matches the clicked one, with the thresholds derived from the tolerance.
struct Matcher
{
    bool transparent_target = false;
    int target_r = 0;
    int target_g = 0;
    int target_b = 0;
    int target_a = 0;
    int rgb_limit_sq = 1;
    int alpha_limit = 8;
    int alpha_delta = 18;

    Matcher(QRgb target, int tolerance)
    {
        const int t = clamped(tolerance, 0, 255);
        rgb_limit_sq = std::max(1, 3 * t * t);
        alpha_limit = clamped(8 + t / 8, 6, 64);
        alpha_delta = std::max(18, t);
        target_r = qRed(target);
        target_g = qGreen(target);
        target_b = qBlue(target);
        target_a = qAlpha(target);
        transparent_target = target_a < 32;
    }

    // Marks the candidates of rect in a width-wide mask.
    void mark(const QImage &argb, const QRect &rect, std::uint8_t *mask, int width) const
    {
        // Colour does not matter in empty space: every nearly empty pixel matches.
        const auto matches_empty = [limit = QRgb(alpha_limit)](QRgb p) -> std::uint8_t {
            return (p >> 24) <= limit;
        };
        const auto matches_colour = [this](QRgb p) -> std::uint8_t {
            const int dr = int((p >> 16) & 0xff) - target_r;
            const int dg = int((p >> 8) & 0xff) - target_g;
            const int db = int(p & 0xff) - target_b;
            const int da = int(p >> 24) - target_a;
            return (dr * dr + dg * dg + db * db <= rgb_limit_sq) & (da <= alpha_delta) &
                   (-da <= alpha_delta);
        };
        const auto mark_row = [length = rect.width()](const QRgb *__restrict pixel,
                                                      std::uint8_t *__restrict out, auto matches) {
            int x = 0;
            for (; x + BLOCK <= length; x += BLOCK)
                for (int k = 0; k < BLOCK; ++k)
                    out[x + k] = matches(pixel[x + k]);
            for (; x < length; ++x)
                out[x] = matches(pixel[x]);
        };
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            const auto *pixel = reinterpret_cast<const QRgb *>(argb.constScanLine(y)) + rect.left();
            std::uint8_t *out = mask + size_t(y) * width + rect.left();
            if (transparent_target)
                mark_row(pixel, out, matches_empty);
            else
                mark_row(pixel, out, matches_colour);
        }
    }
};

// One row of the horizontal pass for the pixels first..last: blocked when a non-candidate lies
// within r along the row. Where the window lies inside the row it moves eight pixels per step,
// without branches, and an empty window that only candidates enter is skipped whole.
void block_row(const std::uint8_t *in, std::uint8_t *out, int width, int r, int first, int last)
{
    int misses = 0;
    for (int x = std::max(0, first - r - 1); x < std::min(width, first + r); ++x)
        misses += 1 - in[x];
    int x = first;
    const auto step = [&] {
        if (x + r < width)
            misses += 1 - in[x + r];
        if (x - r - 1 >= 0)
            misses -= 1 - in[x - r - 1];
        out[x - first] = misses > 0;
        ++x;
    };
    while (x <= last && x - r - 1 < 0)
        step();
    for (; x + 7 <= last && x + r + 8 <= width; x += 8) {
        if (misses == 0 && load_word(in + x + r) == EVERY_BYTE) {
            store_word(out + x - first, 0);
            continue;
        }
        for (int k = 0; k < 8; ++k) {
            misses += in[x + k - r - 1] - in[x + k + r];
            out[x - first + k] = misses != 0;
        }
    }
    while (x <= last)
        step();
}

// The safe pixels of rect, from the candidates of rect grown by r: two sliding windows, along
// the rows and then down the columns, so that the cost does not depend on r.
// blocked and counts are scratch space, kept by the caller across calls.
void seal(const std::uint8_t *candidate, int width, int height, int r, const QRect &rect,
          std::uint8_t *safe, std::vector<std::uint8_t> &blocked, std::vector<std::uint8_t> &counts)
{
    const int columns = rect.width();
    const int first_row = std::max(0, rect.top() - r - 1);
    const int last_row = std::min(height - 1, rect.bottom() + r);
    blocked.resize(size_t(last_row - first_row + 1) * columns);
    for (int y = first_row; y <= last_row; ++y)
        block_row(candidate + size_t(y) * width, blocked.data() + size_t(y - first_row) * columns,
                  width, r, rect.left(), rect.right());

    // Counts of horizontally blocked pixels in each column's window; never above 2r + 1.
    counts.assign(size_t(columns), 0);
    const auto blocked_row = [&](int y) {
        return blocked.data() + size_t(y - first_row) * columns;
    };
    for (int y = first_row; y < std::min(height, rect.top() + r); ++y)
        add_row(counts.data(), blocked_row(y), columns);
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        if (y + r < height)
            add_row(counts.data(), blocked_row(y + r), columns);
        if (y - r - 1 >= 0)
            subtract_row(counts.data(), blocked_row(y - r - 1), columns);
        const size_t offset = size_t(y) * width + rect.left();
        keep_unblocked(safe + offset, candidate + offset, counts.data(), columns);
    }
}

// The pixels of one fill attempt, computed tile by tile on first use. Candidates are shared by
// every attempt; the working mask belongs to one sealing radius.
class FillMasks
{
public:
    FillMasks(const QImage &argb, const Matcher &colour_matcher)
        : pixels(argb), matcher(colour_matcher), width(argb.width()), height(argb.height()),
          state(state_buffer.reserve(width, height)),
          tile_columns((width + MASK_TILE_SIZE - 1) >> MASK_TILE_SHIFT),
          tile_rows((height + MASK_TILE_SIZE - 1) >> MASK_TILE_SHIFT),
          candidate(candidate_buffer.reserve(width, height)),
          candidate_ready(size_t(tile_columns) * tile_rows, 0)
    {
    }

    const QImage pixels;
    const Matcher matcher;
    const int width;
    const int height;

    std::uint8_t alpha(int x, int y) const
    {
        return qAlpha(reinterpret_cast<const QRgb *>(pixel_bits + y * stride)[x]);
    }

    bool is_candidate(int x, int y)
    {
        ensure_candidate_tile(x >> MASK_TILE_SHIFT, y >> MASK_TILE_SHIFT);
        return candidate[size_t(y) * width + x];
    }

    // Starts a working mask with the given sealing radius (0: the candidates themselves) in the
    // buffer of the previous attempt, which is safe because only ready tiles are read.
    void begin_attempt(int radius)
    {
        seal_radius = radius;
        state_ready.assign(candidate_ready.size(), 0);
    }

    // Makes the working mask valid in every tile that meets rect.
    void ensure_state(const QRect &rect)
    {
        for (int ty = rect.top() >> MASK_TILE_SHIFT; ty <= rect.bottom() >> MASK_TILE_SHIFT; ++ty)
            for (int tx = rect.left() >> MASK_TILE_SHIFT; tx <= rect.right() >> MASK_TILE_SHIFT;
                 ++tx)
                ensure_state_tile(tx, ty);
    }

    std::uint8_t state_at(int x, int y)
    {
        ensure_state_tile(x >> MASK_TILE_SHIFT, y >> MASK_TILE_SHIFT);
        return state[size_t(y) * width + x];
    }

    // The first and the last OPEN pixel of the run of them through (x, y), an OPEN pixel.
    int open_run_start(int x, int y)
    {
        const std::uint8_t *row = state + size_t(y) * width;
        while (x > 0) {
            ensure_state_tile((x - 1) >> MASK_TILE_SHIFT, y >> MASK_TILE_SHIFT);
            const int tile_start = (x - 1) & ~(MASK_TILE_SIZE - 1);
            while (x - 8 >= tile_start && (load_word(row + x - 8) & OPEN_WORD) == OPEN_WORD)
                x -= 8;
            while (x > tile_start && row[x - 1] == OPEN)
                --x;
            if (x > tile_start)
                break;
        }
        return x;
    }

    int open_run_end(int x, int y)
    {
        const std::uint8_t *row = state + size_t(y) * width;
        while (x + 1 < width) {
            ensure_state_tile((x + 1) >> MASK_TILE_SHIFT, y >> MASK_TILE_SHIFT);
            const int tile_end = std::min(width - 1, (x + 1) | (MASK_TILE_SIZE - 1));
            while (x + 8 <= tile_end && (load_word(row + x + 1) & OPEN_WORD) == OPEN_WORD)
                x += 8;
            while (x < tile_end && row[x + 1] == OPEN)
                ++x;
            if (x < tile_end)
                break;
        }
        return x;
    }

    // Valid in the tiles that have been ensured.
    std::uint8_t *const state;

private:
    void ensure_candidate_tile(int tx, int ty)
    {
        std::uint8_t &ready = candidate_ready[size_t(ty) * tile_columns + tx];
        if (ready)
            return;
        matcher.mark(pixels, tile_rect(tx, ty), candidate, width);
        ready = 1;
    }

    void ensure_candidates(int tx0, int ty0, int tx1, int ty1)
    {
        for (int ty = std::max(0, ty0); ty <= std::min(tile_rows - 1, ty1); ++ty)
            for (int tx = std::max(0, tx0); tx <= std::min(tile_columns - 1, tx1); ++tx)
                ensure_candidate_tile(tx, ty);
    }

    void ensure_state_tile(int tx, int ty)
    {
        std::uint8_t &ready = state_ready[size_t(ty) * tile_columns + tx];
        if (ready)
            return;
        const QRect rect = tile_rect(tx, ty);
        if (seal_radius == 0) {
            ensure_candidate_tile(tx, ty);
            for (int y = rect.top(); y <= rect.bottom(); ++y) {
                const size_t offset = size_t(y) * width + rect.left();
                std::memcpy(state + offset, candidate + offset, size_t(rect.width()));
            }
        } else {
            // The sealing reads up to 8 pixels beyond the tile: the neighbouring tiles.
            ensure_candidates(tx - 1, ty - 1, tx + 1, ty + 1);
            seal(candidate, width, height, seal_radius, rect, state, seal_blocked, seal_counts);
        }
        ready = 1;
    }

    QRect tile_rect(int tx, int ty) const
    {
        return QRect(tx << MASK_TILE_SHIFT, ty << MASK_TILE_SHIFT, MASK_TILE_SIZE, MASK_TILE_SIZE) &
               QRect(0, 0, width, height);
    }

    const uchar *pixel_bits = pixels.constBits();
    const qsizetype stride = pixels.bytesPerLine();
    const int tile_columns;
    const int tile_rows;
    std::uint8_t *const candidate;
    std::vector<std::uint8_t> candidate_ready;
    int seal_radius = 0;
    std::vector<std::uint8_t> state_ready;
    std::vector<std::uint8_t> seal_blocked;
    std::vector<std::uint8_t> seal_counts;
};

// Grows by single pixels; kept as four integers because it is updated once per selected run.
struct Bounds
{
    int left = 0;
    int top = 0;
    int right = -1;
    int bottom = -1;

    void add_run(int x_first, int x_last, int y)
    {
        if (right < left) {
            left = x_first;
            right = x_last;
            top = bottom = y;
            return;
        }
        left = std::min(left, x_first);
        right = std::max(right, x_last);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
    }
    QRect rect() const { return QRect(QPoint(left, top), QPoint(right, bottom)); }
};

// A maximal run of selected pixels in one row.
struct Run
{
    int y;
    int first;
    int last;
};

// The pixels of a fill, SELECTED in the working mask: the runs of the selection and the pixels
// that expansion added.
struct Region
{
    std::vector<Run> runs;
    std::vector<int> added;
    Bounds bounds;
    int count = 0;
    // The selection stopped once it showed a leak: neither complete nor expanded.
    bool stopped_at_leak = false;

    void add_run(int y, int first, int last)
    {
        runs.push_back({y, first, last});
        count += last - first + 1;
        bounds.add_run(first, last, y);
    }

    // What makes the leak guard suspect that a transparent fill ran out into the open. Pixels
    // only ever join a region, so once it holds, it holds for the finished region too.
    bool shows_leak(int width, int height) const
    {
        const bool touches_edge = bounds.left <= 0 || bounds.top <= 0 ||
                                  bounds.right >= width - 1 || bounds.bottom >= height - 1;
        return touches_edge || count > LEAK_AREA_SHARE * width * height;
    }
};

template <typename IsSafe>
std::optional<QPoint> nearest_seed(IsSafe is_safe, int width, int height, QPoint start,
                                   int gap_close)
{
    const auto safe_at = [&](int x, int y) {
        return x >= 0 && x < width && y >= 0 && y < height && is_safe(x, y);
    };
    const int sx = start.x();
    const int sy = start.y();
    if (safe_at(sx, sy))
        return start;
    const int rings = clamped(static_cast<long long>(gap_close) + 5, 3, 18);
    for (int d = 1; d <= rings; ++d) {
        for (int y = std::max(0, sy - d); y <= std::min(height - 1, sy + d); ++y) {
            if (safe_at(sx - d, y))
                return QPoint(sx - d, y);
            if (safe_at(sx + d, y))
                return QPoint(sx + d, y);
        }
        for (int x = std::max(0, sx - d + 1); x <= std::min(width - 1, sx + d - 1); ++x) {
            if (safe_at(x, sy - d))
                return QPoint(x, sy - d);
            if (safe_at(x, sy + d))
                return QPoint(x, sy + d);
        }
    }
    return std::nullopt;
}

std::optional<Region> _select_region(FillMasks &masks, QPoint seed, bool contiguous,
                                     bool stop_at_leak)
{
    const int width = masks.width;
    const int height = masks.height;
    Region region;

    if (!contiguous) {
        masks.ensure_state(QRect(0, 0, width, height));
        for (int y = 0; y < height; ++y) {
            std::uint8_t *row = masks.state + size_t(y) * width;
            for (int x = 0; x < width; ++x) {
                if (row[x] != OPEN)
                    continue;
                const int first = x;
                while (x + 1 < width && row[x + 1] == OPEN)
                    ++x;
                std::memset(row + first, SELECTED, size_t(x - first + 1));
                region.add_run(y, first, x);
            }
        }
    } else {
        // Scanline fill with an explicit stack of seed points.
        std::vector<QPoint> stack{seed};
        while (!stack.empty()) {
            const QPoint point = stack.back();
            stack.pop_back();
            const int y = point.y();
            if (masks.state_at(point.x(), y) != OPEN)
                continue;
            std::uint8_t *row = masks.state + size_t(y) * width;
            const int first = masks.open_run_start(point.x(), y);
            const int last = masks.open_run_end(point.x(), y);
            std::memset(row + first, SELECTED, size_t(last - first + 1));
            region.add_run(y, first, last);
            if (stop_at_leak && region.shows_leak(width, height)) {
                region.stopped_at_leak = true;
                break;
            }

            for (const int next_y : {y - 1, y + 1}) {
                if (next_y < 0 || next_y >= height)
                    continue;
                masks.ensure_state(QRect(QPoint(first, next_y), QPoint(last, next_y)));
                const std::uint8_t *next_row = masks.state + size_t(next_y) * width;
                for (int x = first; x <= last; ++x) {
                    if (x + 7 <= last && (load_word(next_row + x) & OPEN_WORD) == 0) {
                        x += 7;
                        continue;
                    }
                    if (next_row[x] != OPEN)
                        continue;
                    stack.emplace_back(x, next_y);
                    while (x + 8 <= last && (load_word(next_row + x + 1) & OPEN_WORD) == OPEN_WORD)
                        x += 8;
                    while (x < last && next_row[x + 1] == OPEN)
                        ++x;
                }
            }
        }
    }
    if (region.count == 0)
        return std::nullopt;
    return region;
}

// Selected pixels on the image border or beside an unselected pixel. Runs are maximal, so both
// ends of a run qualify; between them a pixel qualifies by its neighbours above and below.
std::vector<int> frontier_of(const Region &region, const std::uint8_t *state, int width, int height)
{
    std::vector<int> frontier;
    for (const Run &run : region.runs) {
        const int row = run.y * width;
        frontier.push_back(row + run.first);
        if (run.last == run.first)
            continue;
        if (run.y == 0 || run.y == height - 1) {
            for (int x = run.first + 1; x <= run.last; ++x)
                frontier.push_back(row + x);
            continue;
        }
        const std::uint8_t *above = state + row - width;
        const std::uint8_t *below = state + row + width;
        for (int x = run.first + 1; x < run.last; ++x) {
            if (x + 8 <= run.last &&
                (load_word(above + x) & load_word(below + x) & SELECTED_WORD) == SELECTED_WORD) {
                x += 7;
                continue;
            }
            if (above[x] != SELECTED || below[x] != SELECTED)
                frontier.push_back(row + x);
        }
        frontier.push_back(row + run.last);
    }
    return frontier;
}

// Takes back the margin that sealing removed, and reaches under the soft edge of a line.
void _expand_region(Region &region, FillMasks &masks, int expand)
{
    const int rounds = clamped(expand, 0, MAX_EXPAND);
    if (rounds == 0)
        return;
    const int width = masks.width;
    const int height = masks.height;
    const int edge_alpha = clamped(masks.matcher.alpha_limit + 90, 72, 224);
    std::uint8_t *state = masks.state;

    std::vector<int> frontier = frontier_of(region, state, width, height);
    std::vector<int> added;
    const auto try_add = [&](int x, int y) {
        // A neighbour may lie in a tile that the selection never reached.
        if (masks.state_at(x, y) == SELECTED)
            return;
        const int index = y * width + x;
        if (!masks.is_candidate(x, y) && masks.alpha(x, y) >= edge_alpha)
            return;
        state[index] = SELECTED;
        ++region.count;
        region.bounds.add_run(x, x, y);
        added.push_back(index);
        region.added.push_back(index);
    };
    for (int round = 0; round < rounds && !frontier.empty(); ++round) {
        added.clear();
        for (const int index : frontier) {
            const int y = index / width;
            const int x = index - y * width;
            if (x > 0)
                try_add(x - 1, y);
            if (x + 1 < width)
                try_add(x + 1, y);
            if (y > 0)
                try_add(x, y - 1);
            if (y + 1 < height)
                try_add(x, y + 1);
        }
        std::swap(frontier, added);
    }
}

std::optional<Region> _region(FillMasks &masks, QPoint start, int gap_close, bool contiguous,
                              int expand, bool stop_at_leak = false)
{
    const int radius = clamped(gap_close, 0, MAX_GAP_CLOSE);
    masks.begin_attempt(radius);
    std::optional<QPoint> seed =
        nearest_seed([&](int x, int y) { return masks.state_at(x, y) == OPEN; }, masks.width,
                     masks.height, start, gap_close);
    if (!seed && radius > 0 && masks.is_candidate(start.x(), start.y())) {
        // A click inside a region thinner than the sealing allows fills it unsealed.
        seed = start;
        masks.begin_attempt(0);
    }
    if (!seed)
        return std::nullopt;
    std::optional<Region> region = _select_region(masks, *seed, contiguous, stop_at_leak);
    if (region && !region->stopped_at_leak)
        _expand_region(*region, masks, expand);
    return region;
}

// The region, retried with a stronger seal when an open fill from inside the picture leaks.
std::optional<Region> _leak_guarded_region(const QImage &argb, const Matcher &matcher, QPoint start,
                                           int gap_close, bool contiguous, int expand)
{
    FillMasks masks(argb, matcher);
    const int width = argb.width();
    const int height = argb.height();
    const long long margin = std::max(8LL, 3LL * gap_close + 4);
    const bool interior = margin <= start.x() && start.x() < width - margin &&
                          margin <= start.y() && start.y() < height - margin;
    const bool guarded =
        contiguous && matcher.transparent_target && interior && gap_close < MAX_GAP_CLOSE;
    const int stronger = std::min(gap_close + 2, MAX_GAP_CLOSE);

    // A stronger seal only takes safe pixels away. When the click stays safe under it, both
    // attempts start at the click and the retry's region lies within the first one, expansion
    // included, so a due retry always wins or yields the same pixels; the first attempt then
    // needs to run only until it shows the leak.
    bool retry_decides = false;
    if (guarded) {
        masks.begin_attempt(clamped(stronger, 0, MAX_GAP_CLOSE));
        retry_decides = masks.state_at(start.x(), start.y()) == OPEN;
    }
    std::optional<Region> region =
        _region(masks, start, gap_close, contiguous, expand, retry_decides);
    if (!region)
        return std::nullopt;
    if (guarded && region->shows_leak(width, height)) {
        std::optional<Region> sealed = _region(masks, start, stronger, contiguous, expand);
        if (sealed && (region->stopped_at_leak || sealed->count < region->count))
            region = std::move(sealed);
    }
    return region;
}

std::optional<FloodFillResult> _mask_image(const Region &region, const QRect &image_rect,
                                           bool transparent_target, int feather)
{
    const int blur = clamped(feather, 0, MAX_FEATHER);
    QRect rect = region.bounds.rect();
    if (blur > 0)
        rect = rect.adjusted(-2 * blur, -2 * blur, 2 * blur, 2 * blur) & image_rect;
    if (rect.isEmpty())
        return std::nullopt;

    // Zeroed memory is a transparent mask; only the selected pixels are written.
    const size_t stride = size_t(rect.width()) * 4;
    auto *bits = static_cast<uchar *>(std::calloc(stride * rect.height(), 1));
    if (!bits)
        return std::nullopt;
    QImage mask(
        bits, rect.width(), rect.height(), qsizetype(stride), QImage::Format_RGBA8888,
        [](void *pointer) { std::free(pointer); }, bits);
    if (mask.isNull()) {
        std::free(bits);
        return std::nullopt;
    }
    const auto pixel_at = [&](int x, int y) {
        return bits + size_t(y - rect.top()) * stride + size_t(x - rect.left()) * 4;
    };
    for (const Run &run : region.runs)
        std::memset(pixel_at(run.first, run.y), 0xff, size_t(run.last - run.first + 1) * 4);
    const int width = image_rect.width();
    for (const int index : region.added)
        std::memset(pixel_at(index % width, index / width), 0xff, 4);

    if (blur > 0 && mask.width() >= 2 && mask.height() >= 2) {
        // Scaling down and back up smoothly blurs the coverage across the edge.
        const int divisor = std::max(2, blur + 1);
        const QImage small =
            mask.scaled(std::max(1, mask.width() / divisor), std::max(1, mask.height() / divisor),
                        Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        mask = small.scaled(mask.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                   .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    if (mask.isNull())
        return std::nullopt;
    return FloodFillResult{mask, rect, transparent_target, region.count};
}

} // namespace

CandidateMask _candidate_mask(const QImage &argb, QPoint start, int tolerance)
{
    const Matcher matcher(reinterpret_cast<const QRgb *>(argb.constScanLine(start.y()))[start.x()],
                          tolerance);
    CandidateMask result;
    result.mask.resize(size_t(argb.width()) * argb.height());
    matcher.mark(argb, argb.rect(), result.mask.data(), argb.width());
    result.transparent_target = matcher.transparent_target;
    result.alpha_limit = matcher.alpha_limit;
    return result;
}

FillMask _dilate_blocked(const FillMask &candidate, int width, int height, int radius)
{
    const int r = clamped(radius, 0, MAX_GAP_CLOSE);
    if (r == 0 || width <= 0 || height <= 0)
        return candidate;
    FillMask safe(candidate.size());
    std::vector<std::uint8_t> blocked;
    std::vector<std::uint8_t> counts;
    seal(candidate.data(), width, height, r, QRect(0, 0, width, height), safe.data(), blocked,
         counts);
    return safe;
}

std::optional<QPoint> _nearest_seed(const FillMask &safe, int width, int height, QPoint start,
                                    int gap_close)
{
    return nearest_seed([&](int x, int y) { return safe[size_t(y) * width + x] != 0; }, width,
                        height, start, gap_close);
}

std::optional<FloodFillResult> build_fill_mask(const QImage &reference, const QPointF &point,
                                               int tolerance, int gap_close, bool contiguous,
                                               int expand, int feather)
{
    if (reference.isNull())
        return std::nullopt;
    const int width = reference.width();
    const int height = reference.height();
    // Compared before truncating, so that NaN and huge coordinates are refused too.
    if (!(point.x() > -1.0 && point.x() < width && point.y() > -1.0 && point.y() < height))
        return std::nullopt;
    const QPoint start(static_cast<int>(point.x()), static_cast<int>(point.y()));

    // Straight colour is compared in Format_ARGB32. Premultiplying leaves alpha alone, so a fill
    // into empty space, which compares alpha only, reads a premultiplied reference as it is.
    const bool transparent_start = reference.pixelColor(start).alpha() < 32;
    const bool readable_as_is =
        reference.format() == QImage::Format_ARGB32 ||
        (transparent_start && reference.format() == QImage::Format_ARGB32_Premultiplied);
    const QImage argb =
        readable_as_is ? reference : reference.convertToFormat(QImage::Format_ARGB32);
    if (argb.isNull())
        return std::nullopt;
    const Matcher matcher(argb.pixel(start), tolerance);
    const std::optional<Region> region =
        _leak_guarded_region(argb, matcher, start, gap_close, contiguous, expand);
    if (!region)
        return std::nullopt;
    const bool transparent_target = matcher.transparent_target;
    return _mask_image(*region, QRect(0, 0, width, height), transparent_target, feather);
}

} // namespace vq
