/*
 * Keeps the records of pixel edits on two stacks and paints one side of a record into the project.
 * Undo and redo run through one step that moves the newest record across and then paints it; they
 * differ only in the direction and in the tiles taken. A push empties the redo stack, since its
 * records would no longer follow from the drawing.
 */
#include "ui/undo_history.h"

#include "core/brushes/stroke.h"
#include "core/layers/raster_project.h"

#include <algorithm>
#include <utility>

namespace vq {

namespace {

// Puts a layer's lock flag back however the edit in between ends.
class LockRestorer
{
public:
    explicit LockRestorer(Layer &layer) : layer_(layer), locked_(layer.locked)
    {
        layer_.locked = false;
    }
    ~LockRestorer() { layer_.locked = locked_; }
    LockRestorer(const LockRestorer &) = delete;
    LockRestorer &operator=(const LockRestorer &) = delete;

private:
    Layer &layer_;
    bool locked_;
};

void keep_newest(std::vector<UndoRecord> &stack, int limit)
{
    // Signed, so that a stack below its limit gives a negative excess and not a huge unsigned one.
    // With 5 records and a limit of 3 the 2 oldest go; a negative limit counts as 0.
    const auto excess = std::ptrdiff_t(stack.size()) - std::max(0, limit);
    if (excess > 0)
        stack.erase(stack.begin(), stack.begin() + excess);
}

} // namespace

bool apply_undo_record(RasterProject &project, const UndoRecord &record, bool after)
{
    Layer *layer = project.layer(record.layer);
    if (!layer)
        return false;
    // Declared before the stroke and so destroyed after it: the layer stays unlocked until the
    // stroke is finished.
    const LockRestorer unlocked(*layer);
    Stroke restore(project, record.frame, record.layer);
    restore_tiles(restore.image(), after ? record.after.tiles() : record.before.tiles());
    restore.painted();
    return true;
}

void UndoHistory::push(UndoRecord record, int limit)
{
    undo_stack_.push_back(std::move(record));
    keep_newest(undo_stack_, limit);
    redo_stack_.clear();
}

std::optional<ImageKey> UndoHistory::undo(RasterProject &project)
{
    return step(undo_stack_, redo_stack_, project, false);
}

std::optional<ImageKey> UndoHistory::redo(RasterProject &project)
{
    return step(redo_stack_, undo_stack_, project, true);
}

std::optional<ImageKey> UndoHistory::step(std::vector<UndoRecord> &from,
                                          std::vector<UndoRecord> &to, RasterProject &project,
                                          bool after)
{
    if (from.empty())
        return std::nullopt;
    to.push_back(std::move(from.back()));
    from.pop_back();
    const UndoRecord &record = to.back();
    if (!apply_undo_record(project, record, after))
        return std::nullopt;
    return ImageKey{record.frame, record.layer};
}

void UndoHistory::trim(int limit)
{
    keep_newest(undo_stack_, limit);
}

void UndoHistory::clear()
{
    undo_stack_.clear();
    redo_stack_.clear();
}

} // namespace vq
