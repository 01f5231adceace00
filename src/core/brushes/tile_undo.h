#pragma once

// Undo records that keep only the TILE_SIZE x TILE_SIZE tiles an edit touched, as PNG bytes.

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QRectF>
#include <QString>

#include <compare>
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

// One undoable edit of one drawing; `before` and `after` hold the same tiles in the same order.
struct UndoRecord
{
    int frame = 0;
    QString layer;
    TileMap before;
    TileMap after;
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

    // The record with every captured tile as it is now, or none when nothing was captured.
    std::optional<UndoRecord> finish() const;

private:
    QByteArray tile_bytes(TileIndex tile) const;

    int frame_;
    QString layer_id_;
    const QImage &image_;
    int width_;
    int height_;
    int columns_;
    std::vector<bool> saved_; // one flag per tile, row by row: the cheap test before any encoding
    TileMap before_;
};

// Writes the tiles back over `image`, replacing its pixels (transparency included). Empty or
// undecodable bytes restore a transparent tile.
void restore_tiles(QImage &image, const TileMap &state);

} // namespace vq
