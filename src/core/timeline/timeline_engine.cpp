/*
 * Carries timeline edits to the project, then brings the current frame, the selection and the
 * signals in line with the outcome. Keys and the current frame live in the project, which is held
 * by pointer and must outlive its use here; the selection and the clipboard belong to the engine.
 * An edit that the project reports as having changed nothing returns before any signal. The
 * selection is kept sorted, distinct and never empty, which the code that takes its first frame
 * depends on.
 */
#include "core/timeline/timeline_engine.h"

#include <algorithm>
#include <set>

namespace vq {

TimelineEngine::TimelineEngine(RasterProject &project, QObject *parent)
    : QObject(parent), project_(&project), selected_frames_{project.current_frame}
{
}

void TimelineEngine::set_project(RasterProject &project)
{
    // All state is replaced before the first signal, so a receiver that asks the engine back
    // already meets the new project. The clipboard is emptied because its keys were copied from
    // the old one.
    project_ = &project;
    selected_frames_ = {project.current_frame};
    clipboard_.clear();
    emit frame_changed(project.current_frame);
    emit selection_changed(selected_frames_);
    emit keys_changed();
}

void TimelineEngine::set_frame(int frame)
{
    frame = int(clamp(frame, project_->frame_start, project_->frame_end));
    // Asking for the frame already shown is silent. Methods whose project call has moved the
    // current frame itself therefore have to emit the signal on their own.
    if (frame == project_->current_frame)
        return;
    project_->current_frame = frame;
    project_->evict_around(frame);
    emit frame_changed(frame);
}

void TimelineEngine::set_selection(const QList<int> &frames)
{
    // The set sorts and removes duplicates, including those that clamping creates: in a range of 1
    // to 10, the frames 12, 3 and 11 become 3 and 10.
    std::set<int> distinct;
    for (int frame : frames)
        distinct.insert(int(clamp(frame, project_->frame_start, project_->frame_end)));
    if (distinct.empty())
        distinct.insert(project_->current_frame);
    selected_frames_ = QList<int>(distinct.begin(), distinct.end());
    emit selection_changed(selected_frames_);
}

void TimelineEngine::new_blank_key()
{
    project_->blank_key();
    set_selection({project_->current_frame});
    emit keys_changed();
}

void TimelineEngine::duplicate_key()
{
    project_->duplicate_key();
    set_selection({project_->current_frame});
    emit keys_changed();
}

void TimelineEngine::delete_key()
{
    if (project_->delete_keys(selection_for_project()) == 0)
        return;
    set_selection({project_->current_frame});
    emit keys_changed();
}

bool TimelineEngine::copy_selected()
{
    // The clipboard is overwritten before the check, so a copy that finds no keys also discards
    // the earlier contents.
    clipboard_ = project_->copy_keys(selection_for_project());
    return !clipboard_.empty();
}

QList<int> TimelineEngine::paste_at_current()
{
    if (clipboard_.empty())
        return {};
    const std::vector<int> written = project_->paste_keys(project_->current_frame, clipboard_);
    if (written.empty())
        return {};
    const QList<int> frames(written.begin(), written.end());
    // The selection follows the frames the project reports as written, so a move or delete right
    // after pasting acts on the pasted keys.
    set_selection(frames);
    emit keys_changed();
    return frames;
}

QList<int> TimelineEngine::move_selected(int delta)
{
    const std::vector<int> written = project_->move_keys(selection_for_project(), delta);
    if (written.empty())
        return {};
    const QList<int> frames(written.begin(), written.end());
    set_selection(frames);
    // The project has already shifted the current frame with the keys; the frame is announced
    // either way so that everything showing it follows the move.
    if (project_->current_frame == frames.front())
        emit frame_changed(frames.front());
    else
        set_frame(frames.front());
    emit keys_changed();
    return frames;
}

bool TimelineEngine::extend_selected_hold(int end_frame)
{
    const int frame_before = project_->current_frame;
    // Only the lowest selected frame is passed on: with 3, 7 and 9 selected, the request is for
    // the hold at 3.
    if (!project_->extend_hold(selected_frames_.front(), end_frame))
        return false;
    // The project may have moved its current frame during the call. set_frame would find no
    // difference by now, so the value saved beforehand is compared instead.
    if (project_->current_frame != frame_before)
        emit frame_changed(project_->current_frame);
    emit keys_changed();
    return true;
}

std::optional<int> TimelineEngine::add_exposure_frame(std::optional<int> after_frame)
{
    return after_inserting(
        project_->insert_exposure_time(after_frame.value_or(project_->current_frame)));
}

DoneReason TimelineEngine::remove_exposure_frame(std::optional<int> frame)
{
    const int frame_before = project_->current_frame;
    const TimeRemoval removal =
        project_->remove_exposure_time(frame.value_or(project_->current_frame));
    if (!removal.done)
        return {false, removal.message};
    // A removal that is done must carry a frame, as it is read here without a test.
    go_to_frame(*removal.frame, frame_before);
    set_selection({*removal.frame});
    emit keys_changed();
    return {true, QString()};
}

std::optional<int> TimelineEngine::insert_blank_inbetween(std::optional<int> after_frame)
{
    return after_inserting(
        project_->insert_blank_inbetween(after_frame.value_or(project_->current_frame)));
}

DoneReason TimelineEngine::remove_inbetween(std::optional<int> frame)
{
    const int requested = frame.value_or(project_->current_frame);
    const DoneReason removal = project_->remove_inbetween(requested);
    if (!removal.done)
        return removal;
    // Clamped after the removal, when the range may be shorter: if the end drops from 10 to 9, a
    // request for 10 lands on 9.
    const int kept = int(clamp(requested, project_->frame_start, project_->frame_end));
    set_frame(kept);
    set_selection({kept});
    emit keys_changed();
    return {true, QString()};
}

std::vector<int> TimelineEngine::selection_for_project() const
{
    return {selected_frames_.begin(), selected_frames_.end()};
}

std::optional<int> TimelineEngine::after_inserting(std::optional<int> inserted)
{
    if (!inserted)
        return std::nullopt;
    // This has to follow the insertion, because set_frame clamps to the project's range as it
    // stands at the time of the call.
    set_frame(*inserted);
    set_selection({*inserted});
    emit keys_changed();
    return inserted;
}

// Removing time can pull the current frame back into a shorter timeline before set_frame runs;
// that change is announced too, or the frame shown would disagree with the project.
void TimelineEngine::go_to_frame(int frame, int frame_before)
{
    // If removal pulls the current frame from 10 to 9 and the target is 9, set_frame stays silent,
    // and the difference from 10 triggers the signal below. If the target is another frame,
    // set_frame has already announced it and nothing is sent twice.
    const int current = project_->current_frame;
    set_frame(frame);
    if (project_->current_frame == current && current != frame_before)
        emit frame_changed(current);
}

} // namespace vq
