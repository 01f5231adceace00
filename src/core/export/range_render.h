#pragma once

// Whole frames of a range rendered for export, in order, through the compositor, in memory that
// does not grow with the length of the range. No widgets.

#include <QImage>
#include <QString>

#include <functional>

namespace vq {

class RasterProject;

struct FrameRender
{
    int first = 1;
    int last = 1;
    double scale = 1.0;
    bool force_background = false;
};

// Hands `take` every frame of the range in order, with its running index from 1 and
// frame_image(frame, scale, force_background), rendered on this thread through the frame store,
// which is trimmed as the range is walked; stops when `take` returns false. Returns whether
// every frame was taken. Afterwards the memory window lies around the current frame again.
bool render_frames(RasterProject &project, const FrameRender &render,
                   const std::function<bool(int frame, int index, const QImage &image)> &take);

enum class PngCompression
{
    WriterDefault, // the user's own files
    Light,         // frames that only FFmpeg reads and that are deleted afterwards
};

enum class SequenceNumbering
{
    ByFrame, // frame_{frame:06d}.png
    ByIndex, // frame_{index:06d}.png, from 1 whatever the frame numbers
};

struct PngSequence
{
    QString folder;
    FrameRender render;
    SequenceNumbering numbering = SequenceNumbering::ByFrame;
    PngCompression compression = PngCompression::WriterDefault;
};

struct SequenceResult
{
    enum class Outcome
    {
        Written,
        Cancelled,
        WriteFailed
    };
    Outcome outcome = Outcome::Written;
    int failed_frame = 0; // with WriteFailed
    QString failed_file;
    QString error;
};

// Writes the range as numbered PNG files, rendered and written on all cores from the stored
// drawings without touching the frame store, with the frames in flight bounded by memory.
// `written` runs on this thread once a frame's file is complete, in range order; returning false
// cancels. No write is still running on return, so the
// caller may remove the folder at once.
SequenceResult write_png_sequence(RasterProject &project, const PngSequence &sequence,
                                  const std::function<bool(int frame)> &written);

enum class Opacity
{
    MayBeTransparent,
    Opaque, // drawn over an opaque background
};

// Encodes `image` as PNG and writes it to `file`; empty text when done, else the reason.
QString write_png_file(const QImage &image, const QString &file, PngCompression compression,
                       Opacity opacity = Opacity::MayBeTransparent);

} // namespace vq
