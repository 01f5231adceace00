#pragma once

// Running the FFmpeg program and reading what it says, without any window: the exporter adds the
// wait cursor and message boxes on top.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <set>

namespace vq {

// Bytes as UTF-8 text with the undecodable bytes dropped (not replaced).
QString utf8_dropping_invalid(const QByteArray &bytes);

// The error output kept for a message: its last 5000 characters as UTF-8 text.
QString ffmpeg_error_detail(const QByteArray &error_output);

struct FfmpegRun
{
    bool success = false; // started, ended normally, exit code 0
    QString detail;       // the last 5000 characters of the error output, or why it did not start
};

// Runs command[0] with the rest as its arguments (never through a shell) and waits without a
// time-out; standard output is discarded.
FfmpegRun run_ffmpeg_command(const QStringList &command);

struct FinishedRun
{
    QByteArray output;
    bool success = false; // ended normally with exit code 0
};

// Runs `program` with `arguments` (never through a shell) for at most `timeout_ms`, keeping its
// standard output, and with `keep_error_output` its error output mixed in; otherwise the error
// output is discarded. None when it cannot be started or has to be killed at the time-out.
std::optional<FinishedRun> run_with_timeout(const QString &program, const QStringList &arguments,
                                            int timeout_ms, bool keep_error_output);

// The names of EXPORT_CODECS that the "-encoders" listing offers as whole words, plus the two CPU
// encoders, which are always offered.
std::set<QString> encoders_in_listing(const QString &listing);

// The text of `program -hide_banner -encoders` (both output channels), or none when the program
// cannot be started or does not answer within 15 seconds.
std::optional<QString> encoder_listing(const QString &program);

} // namespace vq
