#pragma once

// Where the external FFmpeg program is found, and how paths are handed to it. No widgets: the
// preferences, the exporter, the waveform reader and the command-line companion share this.

#include <QString>
#include <QStringList>

namespace vq {

// The folders searched for a bundled FFmpeg, absolute with links resolved, without duplicates:
// VELLOQUIN_HOME, the folder of the running program, the application root, its parent, the
// current working directory.
QStringList _runtime_roots();

// The absolute path of the first FFmpeg program found, or empty text. `explicit_path` comes
// first, then VELLOQUIN_FFMPEG, then the runtime roots, then the system search path; a wrong
// candidate is skipped, so a stale setting does not hide a working program.
QString find_ffmpeg(const QString &explicit_path = {});

// A file path as an FFmpeg argument: absolute, so that a name beginning with "-" can never be
// read as an option.
QString ffmpeg_file_argument(const QString &path);

} // namespace vq
