#pragma once

// One pixel edit of one drawing, in the order the frame store asks for: the editable image (a
// held frame gets a new key), the tile recorder, painting with `mark_dirty` after each paint, and
// the finished undo record. Every tool that paints goes through it, so the order lives here once.

#include "core/brushes/tile_undo.h"
#include "core/tablet/tablet_sample.h"

#include <QImage>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QString>

#include <functional>
#include <optional>

namespace vq {

class BrushEngine;
class RasterProject;

// The stroke paints into the store's own image, so the store must keep that key decoded until
// the stroke is finished: nothing may evict or replace it in between.
class Stroke
{
public:
    // Throws ProjectError "Unknown layer" or "The active layer is locked" and creates nothing.
    // With `duplicate_held` a held frame's new key starts as a copy of the held drawing (fill,
    // transform); without it, blank (freehand, shapes, undo).
    Stroke(RasterProject &project, int frame, const QString &layer_id, bool duplicate_held = false);
    Stroke(const Stroke &) = delete;
    Stroke &operator=(const Stroke &) = delete;

    // The layer had no key exactly at the frame before the stroke began.
    bool created_key() const { return created_key_; }
    int frame() const { return frame_; }
    const QString &layer_id() const { return layer_id_; }

    // Paints one segment with the brush (which records the tiles it is about to touch) and marks
    // the drawing dirty; returns the area that may have changed.
    QRectF render_segment(BrushEngine &brush, QPointF start, QPointF end,
                          const TabletSample &sample);

    // For tools that paint themselves: capture the area first, paint into image(), then painted().
    // A tool that paints all at once may paint tile by tile on several threads (see
    // TileUndo::paint_in_tiles) and defer the undo tiles' encoding to finish().
    QImage &image() { return image_; }
    void capture(const QRect &rect);
    void paint_in_tiles(const QRect &rect, const std::function<bool(const QRect &)> &changes,
                        const std::function<void(const QRect &)> &paint);
    void defer_encoding();
    void painted();

    // The undo record of every tile touched, or none when no tile was.
    std::optional<UndoRecord> finish();

private:
    RasterProject &project_;
    int frame_;
    QString layer_id_;
    bool created_key_;
    QImage &image_;
    TileUndo undo_;
};

} // namespace vq
