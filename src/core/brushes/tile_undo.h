#pragma once

// Undo records that keep only the TILE_SIZE x TILE_SIZE tiles an edit touched, as PNG bytes.

#include <QByteArray>
#include <QFuture>
#include <QImage>
#include <QRect>
#include <QRectF>
#include <QString>

#include <compare>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace vq {

class RasterProject;

// Tile (column, row) covers pixels 128 * column .. 128 * column + 127 across, likewise down.
struct TileIndex
{
    int column = 0;
    int row = 0;
    auto operator<=>(const TileIndex &) const = default;
};

// PNG bytes per tile, in the order the tiles were first captured. Every tile is exactly
// TILE_SIZE x TILE_SIZE; what lies beyond the image edge is transparent.
using TileMap = std::vector<std::pair<TileIndex, QByteArray>>;

// The tiles as an edit left them. Their bytes are encoded on the thread pool from copies taken
// when the edit finished, so that the pen's release does not wait for PNG encoding; the first
// read waits for the bytes when they are still being made. Copies share the bytes.
class AfterTiles
{
public:
    AfterTiles() : AfterTiles(TileMap{}) {}
    AfterTiles(TileMap tiles);
    explicit AfterTiles(QFuture<TileMap> encoding);

    const TileMap &tiles() const;
    operator const TileMap &() const { return tiles(); }
    // The bytes are there: reading them does not wait.
    bool ready() const;

    TileMap::const_iterator begin() const { return tiles().begin(); }
    TileMap::const_iterator end() const { return tiles().end(); }
    std::size_t size() const { return tiles().size(); }
    bool empty() const { return tiles().empty(); }
    const TileMap::value_type &operator[](std::size_t index) const { return tiles()[index]; }

    friend bool operator==(const AfterTiles &a, const TileMap &b) { return a.tiles() == b; }
    friend bool operator==(const AfterTiles &a, const AfterTiles &b)
    {
        return a.tiles() == b.tiles();
    }

private:
    struct State
    {
        QFuture<TileMap> encoding;
        std::optional<TileMap> tiles;
    };
    std::shared_ptr<State> state_;
};

// One undoable edit of one drawing; `before` and `after` hold the same tiles in the same order.
struct UndoRecord
{
    int frame = 0;
    QString layer;
    TileMap before;
    AfterTiles after;
};

// Collects the tiles of one edit of `image`, the live image in the frame store, which must
// outlive the recorder.
class TileUndo
{
public:
    TileUndo(const RasterProject &project, int frame, const QString &layer_id, const QImage &image);
    // A temporary image would be gone before the edit paints, and the record would be of nothing.
    TileUndo(const RasterProject &, int, const QString &, QImage &&) = delete;

    // Saves the tiles under `rect` that this edit has not saved yet; call before they change.
    // A real rectangle covers every pixel it partly touches.
    void capture(const QRect &rect);
    void capture(const QRectF &rect);

    // The record with every captured tile as it is now, or none when nothing was captured. The
    // tiles are copied here; their "after" bytes are encoded in the background.
    std::optional<UndoRecord> finish() const;

private:
    QImage tile_pixels(TileIndex tile) const;

    int frame;
    QString layer_id;
    const QImage &image;
    int width;
    int height;
    int columns;
    std::vector<bool> saved; // one flag per tile, row by row: the cheap test before any encoding
    TileMap before;
};

// Writes the tiles back over `image`, replacing its pixels (transparency included). Empty or
// undecodable bytes restore a transparent tile.
void restore_tiles(QImage &image, const TileMap &state);

} // namespace vq
