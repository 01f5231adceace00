#pragma once

// Fixtures for the FFmpeg, waveform and playback tests: WAV files written byte by byte, files
// made by the real ffmpeg, and a scope in which no FFmpeg can be found.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtEndian>

#include <cstdint>
#include <set>
#include <vector>

namespace vq::test {

inline void append_le(QByteArray &bytes, std::uint32_t value, int size)
{
    for (int index = 0; index < size; ++index)
        bytes.append(char((value >> (8 * index)) & 0xFF));
}

inline QByteArray chunk(const QByteArray &id, const QByteArray &body)
{
    QByteArray bytes = id;
    append_le(bytes, std::uint32_t(body.size()), 4);
    bytes += body;
    if (body.size() % 2)
        bytes.append('\0');
    return bytes;
}

inline QByteArray pcm_format_chunk(int channels, int rate, int bits)
{
    QByteArray body;
    append_le(body, 1, 2);
    append_le(body, std::uint32_t(channels), 2);
    append_le(body, std::uint32_t(rate), 4);
    append_le(body, std::uint32_t(rate * channels * bits / 8), 4);
    append_le(body, std::uint32_t(channels * bits / 8), 2);
    append_le(body, std::uint32_t(bits), 2);
    return chunk("fmt ", body);
}

inline QByteArray riff(const QByteArray &chunks)
{
    QByteArray bytes = "RIFF";
    append_le(bytes, std::uint32_t(chunks.size() + 4), 4);
    return bytes + "WAVE" + chunks;
}

// A 16-bit PCM WAV file of interleaved samples.
inline QByteArray wav16(int channels, int rate, const std::vector<std::int16_t> &interleaved)
{
    QByteArray data;
    for (const std::int16_t sample : interleaved)
        append_le(data, std::uint16_t(sample), 2);
    return riff(pcm_format_chunk(channels, rate, 16) + chunk("data", data));
}

inline bool write_file(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline QString system_ffmpeg()
{
    return QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
}

// Runs the real ffmpeg with `arguments` after "-y -v error"; true when it succeeded.
inline bool run_system_ffmpeg(const QStringList &arguments)
{
    QProcess process;
    process.start(system_ffmpeg(), QStringList{"-y", "-v", "error"} + arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// A sine tone of `seconds` at `rate` Hz with `channels`, encoded by ffmpeg with `codec`.
inline bool make_tone(const QString &path, double seconds, int rate, int channels,
                      const QString &codec)
{
    return run_system_ffmpeg(
        {"-f", "lavfi", "-i", QStringLiteral("sine=frequency=440:sample_rate=%1").arg(rate), "-t",
         QString::number(seconds), "-ac", QString::number(channels), "-c:a", codec, path});
}

// While alive, the FFmpeg search finds nothing: no environment variables, a search path and a
// working directory that hold no program. Everything is restored afterwards.
class NoFfmpegScope
{
public:
    NoFfmpegScope()
        : path_(qgetenv("PATH")), home_(qgetenv("VELLOQUIN_HOME")),
          ffmpeg_(qgetenv("VELLOQUIN_FFMPEG")), working_(QDir::currentPath())
    {
        qputenv("PATH", empty_.path().toLocal8Bit());
        qunsetenv("VELLOQUIN_HOME");
        qunsetenv("VELLOQUIN_FFMPEG");
        QDir::setCurrent(empty_.path());
    }
    ~NoFfmpegScope()
    {
        QDir::setCurrent(working_);
        qputenv("PATH", path_);
        restore("VELLOQUIN_HOME", home_);
        restore("VELLOQUIN_FFMPEG", ffmpeg_);
    }
    NoFfmpegScope(const NoFfmpegScope &) = delete;
    NoFfmpegScope &operator=(const NoFfmpegScope &) = delete;

    // An empty folder that is also the working directory.
    QString folder() const { return empty_.path(); }

private:
    static void restore(const char *name, const QByteArray &value)
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }

    QTemporaryDir empty_;
    QByteArray path_;
    QByteArray home_;
    QByteArray ffmpeg_;
    QString working_;
};

// A stand-in FFmpeg that answers the encoder probe with a fixed listing.
inline QString fake_ffmpeg(const QString &folder, const QString &listing)
{
    const QString path = QDir(folder).filePath(QStringLiteral("ffmpeg"));
    QFile::remove(path);
    write_file(path, QStringLiteral("#!/bin/sh\ncat <<'END'\n%1\nEND\n").arg(listing).toUtf8());
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

inline std::set<QString> names(const QStringList &list)
{
    return {list.begin(), list.end()};
}

} // namespace vq::test
