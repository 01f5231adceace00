/*
 * Ties one edit's painting to its undo record and to the project's dirty mark. Tiles are captured
 * before pixels change, painted() follows each change, and finish() comes last because it reads
 * the final pixels.
 */
#include "core/brushes/stroke.h"

#include "core/brushes/brush_engine.h"
#include "core/layers/raster_project.h"

namespace vq {

// Members initialise in declaration order: the exact-key test must run before edit_image(), which
// may create that key, and undo_ needs image_ already bound.
Stroke::Stroke(RasterProject &project, int frame, const QString &layer_id, bool duplicate_held)
    : project_(project), frame_(frame), layer_id_(layer_id),
      created_key_(!project.exact(layer_id, frame)),
      image_(project.edit_image(frame, layer_id, duplicate_held)),
      undo_(project, frame, layer_id, image_)
{
}

QRectF Stroke::render_segment(BrushEngine &brush, QPointF start, QPointF end,
                              const TabletSample &sample)
{
    const QRectF dirty = brush.render_segment(image_, start, end, sample, undo_);
    painted();
    return dirty;
}

void Stroke::capture(const QRect &rect)
{
    undo_.capture(rect);
}

void Stroke::paint_in_tiles(const QRect &rect, const std::function<bool(const QRect &)> &changes,
                            const std::function<void(const QRect &)> &paint)
{
    undo_.paint_in_tiles(rect, changes, paint);
}

void Stroke::defer_encoding()
{
    undo_.defer_encoding();
}

void Stroke::painted()
{
    project_.mark_dirty(frame_, layer_id_);
}

std::optional<UndoRecord> Stroke::finish()
{
    return undo_.finish();
}

} // namespace vq
