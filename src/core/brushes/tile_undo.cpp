#include "core/brushes/tile_undo.h"

#include "core/constants.h"
#include "core/layers/background_jobs.h"
#include "core/layers/image_functions.h"
#include "core/layers/raster_project.h"

#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace vq {

namespace {

int tile_count(int pixels)
{
    return (pixels + TILE_SIZE - 1) / TILE_SIZE;
}

bool is_blank(const QImage &tile)
{
    if (tile.format() != argb32())
        return false;
    const auto *pixels = reinterpret_cast<const quint32 *>(tile.constBits());
    return std::all_of(pixels, pixels + tile.width() * tile.height(),
                       [](quint32 pixel) { return pixel == 0; });
}

// Strokes on a new drawing mostly enter empty tiles, and encoding one costs about a millisecond
// on the GUI thread; every empty tile has the same bytes, so they are encoded once.
const QByteArray &blank_tile_bytes()
{
    static const QByteArray bytes = png_bytes(empty_image(TILE_SIZE, TILE_SIZE));
    return bytes;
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
        for (const auto &[tile, bytes] : state_->encoding)
            tiles.emplace_back(tile, bytes.result());
        state_->tiles = std::move(tiles);
        state_->encoding.clear();
    }
    return *state_->tiles;
}

bool PendingTileMap::ready() const
{
    return state_->tiles ||
           std::all_of(state_->encoding.begin(), state_->encoding.end(),
                       [](const auto &entry) { return entry.second.isFinished(); });
}

TileUndo::TileUndo(const RasterProject &project, int frame_, const QString &layer_id_,
                   const QImage &image_)
    : frame(frame_), layer_id(layer_id_), image(image_), width(project.width),
      height(project.height), columns(tile_count(project.width)),
      saved(std::size_t(columns) * std::size_t(tile_count(project.height)), false)
{
}

void TileUndo::capture(const QRect &rect)
{
    const QRect area = rect.intersected(QRect(0, 0, width, height));
    if (area.isEmpty())
        return;
    for (int row = area.top() / TILE_SIZE; row <= area.bottom() / TILE_SIZE; ++row) {
        for (int column = area.left() / TILE_SIZE; column <= area.right() / TILE_SIZE; ++column) {
            const std::size_t flag = std::size_t(row) * std::size_t(columns) + std::size_t(column);
            if (saved[flag])
                continue;
            saved[flag] = true;
            const TileIndex tile{column, row};
            before.emplace_back(tile, encode_tile(tile));
        }
    }
}

void TileUndo::capture(const QRectF &rect)
{
    capture(rect.toAlignedRect());
}

std::optional<UndoRecord> TileUndo::finish() const
{
    if (before.empty())
        return std::nullopt;
    PendingTileMap::Encoding after;
    after.reserve(before.size());
    for (const auto &entry : before)
        after.emplace_back(entry.first, encode_tile(entry.first));
    return UndoRecord{frame, layer_id, PendingTileMap(before), PendingTileMap(std::move(after))};
}

QFuture<QByteArray> TileUndo::encode_tile(TileIndex tile) const
{
    // copy() fills the part beyond the image with zeros, which is transparent in argb32().
    QImage pixels = image.copy(tile.column * TILE_SIZE, tile.row * TILE_SIZE, TILE_SIZE, TILE_SIZE);
    if (is_blank(pixels))
        return QtFuture::makeReadyFuture(blank_tile_bytes());
    // On the store's background pool, below the GUI thread's priority: the global pool also
    // serves Qt's own image conversions, which the GUI thread waits for.
    return QtConcurrent::run(&background_pool(), [pixels = std::move(pixels)] {
        lower_background_thread_priority();
        return png_bytes(pixels);
    });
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
