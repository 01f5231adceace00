#pragma once

// The FFmpeg command lines of MP4 and GIF export, and the MP4 run with its CPU fallback. No
// widgets: the exporter's dialogs and the command-line companion both build on this.

#include "core/export/ffmpeg_process.h"
#include "core/export/frame_render.h"

#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>

namespace vq {

class RasterProject;

// What the MP4 settings dialog returns.
struct ExportSettings
{
    QString codec = QStringLiteral("libx264");
    QString quality = QStringLiteral("High");
    int bitrate = 0; // megabits per second; 0 is quality mode
    QString audio_bitrate = QStringLiteral("192k");
    bool fallback = true;
};

// The encoder arguments for the codec's family at the quality, or for the bitrate when above 0.
QStringList _quality_args(const QString &codec, const QString &quality, int bitrate_mbps);

// The name a rendered frame gets in a numbered sequence: frame_{number:06d}.png.
QString sequence_file_name(int number);

// FFmpeg's input: the numbered PNG files frame_000001.png, ... in `folder`.
QStringList png_sequence_input(const QString &folder, int fps);

// FFmpeg's input: raw frames of `size` in QImage::Format_ARGB32 (bytes B, G, R, A) on standard
// input, one after another.
QStringList raw_frames_input(QSize size, int fps);

struct Mp4Job
{
    QString ffmpeg;
    QStringList input;  // png_sequence_input or raw_frames_input
    QString audio_path; // used only when the file exists
    ExportSettings settings;
    QSize frame_size;
    QString background_color; // #RRGGBB, for the padding of an odd frame size
    QString output;
};

// The MP4 command with `codec` (the settings' codec, or the CPU fallback's).
QStringList mp4_command(const Mp4Job &job, const QString &codec);

// The GIF command: one palette for the whole animation, looping forever.
QStringList gif_command(const QString &ffmpeg, const QStringList &input, const QString &output);

// Runs one command under a task name ("MP4 export", "MP4 CPU fallback").
using FfmpegRunner = std::function<FfmpegRun(const QStringList &command, const QString &task_name)>;

// Runs the MP4 command, and when a hardware encoder fails and the fallback is on, the same with
// libx264. The result is that of the last run.
FfmpegRun export_mp4(const Mp4Job &job, const FfmpegRunner &run);

// Runs `command`, whose input is raw_frames_input, and writes the frames of `render` to its
// standard input as they are made, so that rendering and encoding overlap; `rendered` runs after
// each frame is handed over. Succeeds only when FFmpeg took every frame and ended with exit
// code 0.
FfmpegRun stream_frames(const QStringList &command, RasterProject &project,
                        const FrameRender &render,
                        const std::function<void(int frame, int index)> &rendered);

} // namespace vq
