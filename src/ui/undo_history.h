#pragma once

// The window's history of pixel edits: two stacks of tile records, oldest first. Only edits of
// one drawing enter it; the limit is handed in at each push so that it follows the low-memory
// preference of the moment.

#include "core/brushes/tile_undo.h"
#include "core/layers/raster_project_types.h"

#include <optional>
#include <vector>

namespace vq {

class RasterProject;

class UndoHistory
{
public:
    // Appends the record, keeps the newest `limit` records and empties the redo stack.
    void push(UndoRecord record, int limit);

    // Moves the newest record to the other stack and paints its before (undo) or after (redo)
    // tiles into the project. Gives the drawing painted, or none when the stack was empty or the
    // record's layer is gone (the record has moved all the same).
    std::optional<ImageKey> undo(RasterProject &project);
    std::optional<ImageKey> redo(RasterProject &project);

    // Keeps the newest `limit` undo records; the redo stack keeps all of its own.
    void trim(int limit);
    void clear();

    const std::vector<UndoRecord> &undo_stack() const { return undo_stack_; }
    const std::vector<UndoRecord> &redo_stack() const { return redo_stack_; }

private:
    static std::optional<ImageKey> step(std::vector<UndoRecord> &from, std::vector<UndoRecord> &to,
                                        RasterProject &project, bool after);

    std::vector<UndoRecord> undo_stack_;
    std::vector<UndoRecord> redo_stack_;
};

// Paints one side of the record into its drawing, creating an exact key there when the frame only
// holds an earlier one. A locked layer is unlocked for the edit and locked again in every case.
bool apply_undo_record(RasterProject &project, const UndoRecord &record, bool after);

} // namespace vq
