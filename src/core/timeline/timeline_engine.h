#pragma once

// The one road by which timeline commands reach the project: frame navigation, the frame
// selection, the key clipboard and every key and exposure command on the active layer.
//
// The selection is ascending, distinct, inside the frame range and never empty. The clipboard
// lives in memory only and is emptied whenever a project is set. Of the signals of one command,
// keys_changed always comes last.

#include "core/layers/raster_project.h"

#include <QList>
#include <QObject>

#include <optional>

namespace vq {

class TimelineEngine : public QObject
{
    Q_OBJECT

public:
    // The project stays owned by the caller; it must outlive the engine or be replaced first.
    explicit TimelineEngine(RasterProject &project, QObject *parent = nullptr);

    RasterProject &project() const { return *project_; }
    const QList<int> &selected_frames() const { return selected_frames_; }
    const KeyPayload &clipboard() const { return clipboard_; }

    void set_project(RasterProject &project);
    void set_frame(int frame);
    void set_selection(const QList<int> &frames);

    void new_blank_key();
    void duplicate_key();
    void delete_key();
    bool copy_selected();
    QList<int> paste_at_current();
    QList<int> move_selected(int delta);
    bool extend_selected_hold(int end_frame);
    std::optional<int> add_exposure_frame(std::optional<int> after_frame = std::nullopt);
    DoneReason remove_exposure_frame(std::optional<int> frame = std::nullopt);
    std::optional<int> insert_blank_inbetween(std::optional<int> after_frame = std::nullopt);
    DoneReason remove_inbetween(std::optional<int> frame = std::nullopt);

signals:
    void frame_changed(int frame);
    void keys_changed();
    void selection_changed(const QList<int> &frames);

private:
    std::vector<int> selection_for_project() const;
    std::optional<int> after_inserting(std::optional<int> inserted);
    void go_to_frame(int frame, int frame_before);

    RasterProject *project_;
    QList<int> selected_frames_;
    KeyPayload clipboard_;
};

} // namespace vq
