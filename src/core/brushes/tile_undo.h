#pragma once

// Undo records that keep only the TILE_SIZE x TILE_SIZE tiles an edit touched, as PNG bytes.

#include <QByteArray>
#include <QFuture>
#include <QImage>
#include <QRect>
#include <QRectF>
#include <QString>

#include <compare>
#include <functional>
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

// Tiles whose PNG bytes are encoded on the thread pool, from copies of their pixels taken when
// they were captured, so that neither painting nor the pen's release waits for PNG encoding.
// The first read waits for bytes still being made. Copies share the bytes; GUI thread only.
class PendingTileMap
{
public:
    // A tile's bytes are the result at `index` of `bytes`: tiles encoded by one job share its
    // future.
    struct EncodedTile
    {
        TileIndex tile;
        QFuture<QByteArray> bytes;
        int index = 0;
    };
    using Encoding = std::vector<EncodedTile>;

    PendingTileMap() : PendingTileMap(TileMap{}) {}
    PendingTileMap(TileMap tiles);
    explicit PendingTileMap(Encoding encoding);

    const TileMap &tiles() const;
    operator const TileMap &() const { return tiles(); }
    // Every tile's bytes are there: reading them does not wait.
    bool ready() const;

    TileMap::const_iterator begin() const { return tiles().begin(); }
    TileMap::const_iterator end() const { return tiles().end(); }
    std::size_t size() const { return tiles().size(); }
    bool empty() const { return tiles().empty(); }
    const TileMap::value_type &operator[](std::size_t index) const { return tiles()[index]; }
    const TileMap::value_type &front() const { return tiles().front(); }
    const TileMap::value_type &back() const { return tiles().back(); }

    friend bool operator==(const PendingTileMap &a, const TileMap &b) { return a.tiles() == b; }
    friend bool operator==(const PendingTileMap &a, const PendingTileMap &b)
    {
        return a.tiles() == b.tiles();
    }

private:
    struct State
    {
        Encoding encoding;
        std::optional<TileMap> tiles;
    };
    std::shared_ptr<State> state_;
};

// One undoable edit of one drawing; `before` and `after` hold the same tiles in the same order.
struct UndoRecord
{
    int frame = 0;
    QString layer;
    PendingTileMap before;
    PendingTileMap after;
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
    // Paints `rect` a tile at a time on several threads at once, for an edit made all at once (a
    // fill): for every part of `rect` within one tile that `changes` says the edit alters, the
    // tile's undo copy (unless it was saved before), then `paint` over the part, then the tile's
    // final state, taken while its pixels are in the cache; finish() does not read these tiles
    // again, and nothing may paint them afterwards. Both functions run on pool threads at the same
    // time, each on parts of its own; `paint` writes only the pixels of its part, through a
    // pointer taken before the call (writing through the image would detach it on many threads).
    void paint_in_tiles(const QRect &rect, const std::function<bool(const QRect &)> &changes,
                        const std::function<void(const QRect &)> &paint);
    // Tiles saved from now on are encoded only once finish() is called: an edit made all at once
    // (a fill) then has the processor and its memory to itself until it is shown.
    void defer_encoding() { deferred_ = true; }

    // The record with every saved tile as it is now (or as settled), or none when nothing was
    // saved.
    std::optional<UndoRecord> finish();

private:
    // A tile's bytes (the result at `index` of `bytes`), or while its encoding waits, the pixels
    // to encode.
    struct TileState
    {
        QFuture<QByteArray> bytes;
        int index = 0;
        QImage pixels;
    };
    // A tile as read from the image: the value all its pixels hold, or a copy of them.
    struct TileSnapshot
    {
        std::optional<quint32> value;
        QImage pixels;
    };
    struct SavedTile
    {
        TileIndex index;
        TileState before;
        std::optional<TileState> after;
    };

    TileState take_tile(TileIndex tile) const { return kept(read_tile(tile)); }
    // Reads only the image, so that pool threads may read tiles of their own at once.
    TileSnapshot read_tile(TileIndex tile) const;
    // GUI thread only: the bytes of a tile of one value are shared among the edits.
    TileState kept(TileSnapshot snapshot) const;
    // Starts one job that encodes the pixels of every state still waiting for it.
    static void encode_waiting(const std::vector<TileState *> &states);
    // Where the tile's entry lies in `saved_`.
    std::size_t slot_of(TileIndex tile) const;

    int frame_;
    QString layer_id_;
    const QImage &image_;
    int width_;
    int height_;
    int columns_;
    // One entry per tile, row by row: its place in saved_tiles_, or -1. The cheap test before
    // any copying.
    std::vector<int> saved_;
    std::vector<SavedTile> saved_tiles_;
    bool deferred_ = false;
};

// Writes the tiles back over `image`, replacing its pixels (transparency included). Empty or
// undecodable bytes restore a transparent tile.
void restore_tiles(QImage &image, const TileMap &state);

} // namespace vq
