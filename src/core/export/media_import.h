#pragma once

// Footage brought into the active layer as one key per frame: image files in the natural order of
// their names, and the frames FFmpeg cuts from a movie. No widgets: the exporter adds the dialogs.

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace vq {

class RasterProject;

// The runs of a file name: text at even positions, compared in lower case, and runs of decimal
// digits at odd positions, compared by value (held without leading zeros, so that numbers of any
// length compare). A name starts and ends with a text run, possibly empty.
struct NaturalKey
{
    std::vector<QString> runs;
    bool operator<(const NaturalKey &other) const;
};

// The key of the file name alone (no folders): Shot1 < shot2 < shot10.
NaturalKey _natural_key(const QString &path);

// The paths in natural order; names that compare equal keep their given order.
QStringList natural_order(QStringList paths);

// Stores the image files from `start_frame` on as consecutive keys of the active layer, in
// natural order and never beyond MAX_FRAMES; a file that does not load leaves its frame as it
// was. `progress(done)` runs after each file; returning false stops there. Returns the count
// stored. The current frame becomes `start_frame` and the range end covers the import (it is
// the imported end in a project that held no drawing).
int store_images(RasterProject &project, const QStringList &paths, int start_frame,
                 const std::function<bool(int done, int total)> &progress);

// The FFmpeg command that cuts `movie` into at most `frame_limit` frames at `fps` per second,
// written as frame_000001.png, ... into `folder`.
QStringList movie_frames_command(const QString &ffmpeg, const QString &movie, int fps,
                                 int frame_limit, const QString &folder);

// The frames a movie was cut into, frame_*.png of `folder`, in natural order.
QStringList extracted_frames(const QString &folder);

// After frames of `movie` were stored: its sound becomes the project's audio reference.
void use_movie_sound(RasterProject &project, const QString &movie);

} // namespace vq
