#include "core/brushes/tile_undo.h"

#include "core/constants.h"
#include "core/layers/background_jobs.h"
#include "core/layers/image_functions.h"
#include "core/layers/raster_project.h"
#include "core/parallel_for.h"

#include <QPainter>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <utility>

namespace vq {

namespace {

int tile_count(int pixels)
{
    return (pixels + TILE_SIZE - 1) / TILE_SIZE;
}

// The value every pixel of `image` under `area` (inside the image) holds, if they all hold one,
// read in place: most tiles of line art are empty and the inside of a filled region is one colour,
// and copying such tiles first only to find that out was most of the capture's cost.
std::optional<quint32> uniform_pixel(const QImage &image, const QRect &area)
{
    if (image.format() != argb32() || area.isEmpty())
        return std::nullopt;
    const quint32 value =
        reinterpret_cast<const quint32 *>(image.constScanLine(area.y()))[area.x()];
    // Sixteen pixels at a time: a loop of a fixed length is turned into vector instructions.
    constexpr int BLOCK = 16;
    const int width = area.width();
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const auto *pixels = reinterpret_cast<const quint32 *>(image.constScanLine(y)) + area.x();
        quint32 differs = 0;
        int x = 0;
        for (; x + BLOCK <= width; x += BLOCK) {
            for (int i = 0; i < BLOCK; ++i)
                differs |= pixels[x + i] ^ value;
        }
        for (; x < width; ++x)
            differs |= pixels[x] ^ value;
        if (differs != 0)
            return std::nullopt;
    }
    return value;
}

QFuture<QByteArray> encode_in_background(QImage pixels)
{
    // On the store's background pool, below the GUI thread's priority: the global pool also
    // serves Qt's own image conversions, which the GUI thread waits for.
    return QtConcurrent::run(&background_pool(), [pixels = std::move(pixels)] {
        lower_background_thread_priority();
        return png_bytes(pixels);
    });
}

// The bytes of a tile of one premultiplied value. Tiles of one value have the same bytes, so
// each value is encoded once while it is among the last few seen: strokes on a new drawing
// mostly enter empty tiles, a fill mostly leaves tiles of its colour.
QFuture<QByteArray> uniform_tile_bytes(quint32 value)
{
    constexpr std::size_t REMEMBERED_VALUES = 8;
    thread_local std::vector<std::pair<quint32, QFuture<QByteArray>>> encoded{
        {0u, QtFuture::makeReadyFuture(png_bytes(empty_image(TILE_SIZE, TILE_SIZE)))}};
    const auto found = std::find_if(encoded.begin(), encoded.end(),
                                    [value](const auto &entry) { return entry.first == value; });
    if (found != encoded.end())
        return found->second;
    QImage tile(TILE_SIZE, TILE_SIZE, argb32());
    tile.fill(value);
    // The empty tile, first, stays.
    if (encoded.size() == REMEMBERED_VALUES)
        encoded.erase(encoded.begin() + 1);
    encoded.emplace_back(value, encode_in_background(std::move(tile)));
    return encoded.back().second;
}

} // namespace

PendingTileMap::PendingTileMap(TileMap tiles) : state_(std::make_shared<State>())
{
    state_->tiles = std::move(tiles);
}

PendingTileMap::PendingTileMap(Encoding encoding) : state_(std::make_shared<State>())
{
    state_->encoding = std::move(encoding);
}

const TileMap &PendingTileMap::tiles() const
{
    if (!state_->tiles) {
        TileMap tiles;
        tiles.reserve(state_->encoding.size());
        for (const EncodedTile &each : state_->encoding)
            tiles.emplace_back(each.tile, each.bytes.resultAt(each.index));
        state_->tiles = std::move(tiles);
        state_->encoding.clear();
    }
    return *state_->tiles;
}

bool PendingTileMap::ready() const
{
    return state_->tiles || std::all_of(state_->encoding.begin(), state_->encoding.end(),
                                        [](const EncodedTile &each) {
                                            return each.bytes.isResultReadyAt(each.index);
                                        });
}

TileUndo::TileUndo(const RasterProject &project, int frame, const QString &layer_id,
                   const QImage &image)
    : frame_(frame), layer_id_(layer_id), image_(image), width_(project.width),
      height_(project.height), columns_(tile_count(project.width)),
      saved_(std::size_t(columns_) * std::size_t(tile_count(project.height)), -1)
{
}

void TileUndo::capture(const QRect &rect)
{
    const QRect area = rect.intersected(QRect(0, 0, width_, height_));
    if (area.isEmpty())
        return;
    for (int row = area.top() / TILE_SIZE; row <= area.bottom() / TILE_SIZE; ++row) {
        for (int column = area.left() / TILE_SIZE; column <= area.right() / TILE_SIZE; ++column) {
            const TileIndex tile{column, row};
            int &slot = saved_[slot_of(tile)];
            if (slot >= 0)
                continue;
            slot = int(saved_tiles_.size());
            saved_tiles_.push_back({tile, take_tile(tile), std::nullopt});
        }
    }
}

void TileUndo::capture(const QRectF &rect)
{
    capture(rect.toAlignedRect());
}

void TileUndo::paint_in_tiles(const QRect &rect, const std::function<bool(const QRect &)> &changes,
                              const std::function<void(const QRect &)> &paint)
{
    const QRect area = rect.intersected(QRect(0, 0, width_, height_));
    if (area.isEmpty())
        return;
    struct Part
    {
        TileIndex tile;
        QRect rect;
        bool first_edit = false;
        bool changed = false;
        TileSnapshot before;
        TileSnapshot after;
    };
    std::vector<Part> parts;
    for (int row = area.top() / TILE_SIZE; row <= area.bottom() / TILE_SIZE; ++row) {
        for (int column = area.left() / TILE_SIZE; column <= area.right() / TILE_SIZE; ++column) {
            const QRect tile(column * TILE_SIZE, row * TILE_SIZE, TILE_SIZE, TILE_SIZE);
            const bool first_edit = saved_[slot_of({column, row})] < 0;
            parts.push_back({{column, row}, tile & area, first_edit, false, {}, {}});
        }
    }
    parallel_for(int(parts.size()), [&](int index) {
        Part &part = parts[std::size_t(index)];
        if (!changes(part.rect))
            return;
        part.changed = true;
        if (part.first_edit)
            part.before = read_tile(part.tile);
        paint(part.rect);
        part.after = read_tile(part.tile);
    });
    // In the order a tile at a time would have saved them.
    for (Part &part : parts) {
        if (!part.changed)
            continue;
        int &slot = saved_[slot_of(part.tile)];
        if (slot < 0) {
            slot = int(saved_tiles_.size());
            saved_tiles_.push_back({part.tile, kept(std::move(part.before)), std::nullopt});
        }
        saved_tiles_[std::size_t(slot)].after = kept(std::move(part.after));
    }
}

std::optional<UndoRecord> TileUndo::finish()
{
    if (saved_tiles_.empty())
        return std::nullopt;
    std::vector<TileState *> states;
    states.reserve(2 * saved_tiles_.size());
    for (SavedTile &tile : saved_tiles_) {
        if (!tile.after)
            tile.after = take_tile(tile.index);
        states.push_back(&tile.before);
        states.push_back(&*tile.after);
    }
    encode_waiting(states);
    PendingTileMap::Encoding before;
    PendingTileMap::Encoding after;
    before.reserve(saved_tiles_.size());
    after.reserve(saved_tiles_.size());
    for (const SavedTile &tile : saved_tiles_) {
        before.push_back({tile.index, tile.before.bytes, tile.before.index});
        after.push_back({tile.index, tile.after->bytes, tile.after->index});
    }
    return UndoRecord{frame_, layer_id_, PendingTileMap(std::move(before)),
                      PendingTileMap(std::move(after))};
}

std::size_t TileUndo::slot_of(TileIndex tile) const
{
    return std::size_t(tile.row) * std::size_t(columns_) + std::size_t(tile.column);
}

TileUndo::TileSnapshot TileUndo::read_tile(TileIndex tile) const
{
    const QRect area(tile.column * TILE_SIZE, tile.row * TILE_SIZE, TILE_SIZE, TILE_SIZE);
    const QRect inside = area.intersected(image_.rect());
    // What lies beyond the image edge is transparent, so an edge tile is of one value only when
    // that value is transparent too.
    const std::optional<quint32> value = uniform_pixel(image_, inside);
    if (value && (inside == area || *value == 0))
        return {value, {}};
    // copy() fills the part beyond the image with zeros, which is transparent in argb32().
    return {std::nullopt, image_.copy(area)};
}

TileUndo::TileState TileUndo::kept(TileSnapshot snapshot) const
{
    if (snapshot.value)
        return {uniform_tile_bytes(*snapshot.value), 0, {}};
    if (deferred_)
        return {{}, 0, std::move(snapshot.pixels)};
    return {encode_in_background(std::move(snapshot.pixels)), 0, {}};
}

void TileUndo::encode_waiting(const std::vector<TileState *> &states)
{
    std::vector<QImage> pixels;
    for (const TileState *state : states) {
        if (!state->pixels.isNull())
            pixels.push_back(state->pixels);
    }
    if (pixels.empty())
        return;
    // One job for them all: a job per tile would wake the pool's threads a hundred times over
    // while the user waits for the edit to show.
    const QFuture<QByteArray> bytes =
        QtConcurrent::mapped(&background_pool(), std::move(pixels), [](const QImage &tile) {
            lower_background_thread_priority();
            return png_bytes(tile);
        });
    int index = 0;
    for (TileState *state : states) {
        if (state->pixels.isNull())
            continue;
        state->pixels = QImage();
        state->bytes = bytes;
        state->index = index++;
    }
}

void restore_tiles(QImage &image, const TileMap &state)
{
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (const auto &[tile, bytes] : state) {
        painter.drawImage(tile.column * TILE_SIZE, tile.row * TILE_SIZE,
                          image_from_png(bytes, TILE_SIZE, TILE_SIZE));
    }
}

} // namespace vq
