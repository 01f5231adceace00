/*
 * Assembles FFmpeg argument lists for MP4 and GIF, and runs exports through a supplied runner or a
 * live feed of frames. Picture input comes in two forms, numbered PNG files or raw frames on
 * standard input, and the command builders splice the given one in unchanged. Argument order
 * matters throughout: FFmpeg applies options to the next input or output named, so the output path
 * comes last. export_mp4 may run a second time with a CPU encoder, while stream_frames connects
 * render_frames to a running command.
 */
#include "core/export/video_export.h"

#include "core/export/ffmpeg_feed.h"
#include "core/export/ffmpeg_search.h"

#include <QDir>
#include <QFileInfo>

#include <array>

namespace vq {

namespace {

// These two names select the CRF settings in _quality_args and mark the codecs for which
// export_mp4 makes no fallback attempt.
const QString CPU_H264 = QStringLiteral("libx264");
const QString CPU_H265 = QStringLiteral("libx265");

// Draft, Standard, High, Archive; anything else counts as High.
int quality_index(const QString &quality)
{
    // The order is shared with the four-entry tables in _quality_args, which are indexed by the
    // result.
    static const std::array<QString, 4> names{QStringLiteral("Draft"), QStringLiteral("Standard"),
                                              QStringLiteral("High"), QStringLiteral("Archive")};
    for (std::size_t index = 0; index < names.size(); ++index) {
        if (names[index] == quality)
            return int(index);
    }
    return 2;
}

QString text(int value)
{
    return QString::number(value);
}

// H.264 and H.265 in yuv420p need even sides: an odd side gets one more row or column in the
// background colour, so that the picture itself is not scaled.
QStringList even_size_padding(QSize size, const QString &background_color)
{
    if (size.width() % 2 == 0 && size.height() % 2 == 0)
        return {};
    QString color = background_color;
    color.replace(QLatin1Char('#'), QStringLiteral("0x"));
    // A 1921x1080 frame becomes 1922x1080: the picture stays at the top left and the extra column
    // is on the right.
    return {QStringLiteral("-vf"), QStringLiteral("pad=width=%1:height=%2:x=0:y=0:color=%3")
                                       .arg(size.width() + size.width() % 2)
                                       .arg(size.height() + size.height() % 2)
                                       .arg(color)};
}

} // namespace

QStringList _quality_args(const QString &codec, const QString &quality, int bitrate_mbps)
{
    // A positive bitrate overrides the quality name for whichever codec is used. The buffer holds
    // two seconds at that rate: 8 gives 8M for the target and the maximum, and 16M for the buffer.
    if (bitrate_mbps > 0) {
        const QString rate = QStringLiteral("%1M").arg(bitrate_mbps);
        return {QStringLiteral("-b:v"),     rate,
                QStringLiteral("-maxrate"), rate,
                QStringLiteral("-bufsize"), QStringLiteral("%1M").arg(bitrate_mbps * 2)};
    }
    const int level = quality_index(quality);
    if (codec == CPU_H264 || codec == CPU_H265) {
        // Lower values mean better quality and larger files, here and in the cq and global_quality
        // tables.
        static constexpr std::array<int, 4> crf{29, 23, 18, 14};
        return {QStringLiteral("-preset"), QStringLiteral("medium"), QStringLiteral("-crf"),
                text(crf[level])};
    }
    if (codec == QLatin1String("h264_nvenc") || codec == QLatin1String("hevc_nvenc")) {
        static constexpr std::array<int, 4> cq{30, 24, 18, 14};
        // The zero bitrate lifts the encoder's default target, which would otherwise limit the
        // quality that -cq asks for.
        return {QStringLiteral("-preset"), QStringLiteral("p5"),  QStringLiteral("-rc"),
                QStringLiteral("vbr"),     QStringLiteral("-cq"), text(cq[level]),
                QStringLiteral("-b:v"),    QStringLiteral("0")};
    }
    if (codec == QLatin1String("h264_qsv") || codec == QLatin1String("hevc_qsv")) {
        static constexpr std::array<int, 4> global_quality{29, 23, 18, 14};
        return {QStringLiteral("-global_quality"), text(global_quality[level])};
    }
    if (codec == QLatin1String("h264_amf") || codec == QLatin1String("hevc_amf")) {
        // High and Archive give the same setting here, as both map to "quality".
        static const std::array<QString, 4> speed{
            QStringLiteral("speed"), QStringLiteral("balanced"), QStringLiteral("quality"),
            QStringLiteral("quality")};
        return {QStringLiteral("-quality"), speed[level]};
    }
    // A codec not listed above gets no quality options and runs with the encoder's defaults.
    return {};
}

QString sequence_file_name(int number)
{
    // 7 gives frame_000007.png. The padding has to match the %06d pattern in png_sequence_input,
    // or FFmpeg will not find the files.
    return QStringLiteral("frame_%1.png").arg(number, 6, 10, QLatin1Char('0'));
}

QStringList png_sequence_input(const QString &folder, int fps)
{
    // No start number is passed, and FFmpeg looks for the first file only among the lowest
    // numbers, so the files should be numbered as ByIndex does, from 1. The rate stands before -i
    // because it sets the timing of the input.
    return {QStringLiteral("-framerate"), text(fps), QStringLiteral("-i"),
            ffmpeg_file_argument(QDir(folder).filePath(QStringLiteral("frame_%06d.png")))};
}

QStringList raw_frames_input(QSize size, int fps)
{
    // Raw video has no header, so format, size and rate must be stated and must match the bytes
    // sent. At 1920x1080 FFmpeg takes 8294400 bytes (four per pixel) as one frame; another size
    // would shift the frames after it.
    return {
        QStringLiteral("-f"),          QStringLiteral("rawvideo"),
        QStringLiteral("-pix_fmt"),    QStringLiteral("bgra"),
        QStringLiteral("-video_size"), QStringLiteral("%1x%2").arg(size.width()).arg(size.height()),
        QStringLiteral("-framerate"),  text(fps),
        QStringLiteral("-i"),          QStringLiteral("-")};
}

QStringList mp4_command(const Mp4Job &job, const QString &codec)
{
    QStringList command{job.ffmpeg, QStringLiteral("-y")};
    command += job.input;
    // The picture is always the frames, the sound the reference's first audio stream if it has
    // one: left to choose, FFmpeg takes the larger picture, which a movie reference has. The
    // sound is padded with silence, so that the frames decide where -shortest ends the movie and
    // a sound track shorter than the animation does not cut its last frames off.
    if (!job.audio_path.isEmpty() && QFileInfo(job.audio_path).isFile()) {
        // The maps count inputs in order: job.input has to hold exactly one, number 0, so that the
        // sound is number 1. The question mark lets a reference without an audio stream pass
        // instead of failing the export.
        command += {QStringLiteral("-i"),        ffmpeg_file_argument(job.audio_path),
                    QStringLiteral("-map"),      QStringLiteral("0:v:0"),
                    QStringLiteral("-map"),      QStringLiteral("1:a:0?"),
                    QStringLiteral("-af"),       QStringLiteral("apad"),
                    QStringLiteral("-shortest"), QStringLiteral("-c:a"),
                    QStringLiteral("aac"),       QStringLiteral("-b:a"),
                    job.settings.audio_bitrate};
    }
    command += {QStringLiteral("-c:v"), codec};
    command += _quality_args(codec, job.settings.quality, job.settings.bitrate);
    command += even_size_padding(job.frame_size, job.background_color);
    // The faststart flag moves the movie's index to the front of the file, so that playback can
    // begin before the whole file has loaded.
    command += {QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-movflags"),
                QStringLiteral("+faststart"), ffmpeg_file_argument(job.output)};
    return command;
}

QStringList gif_command(const QString &ffmpeg, const QStringList &input, const QString &output)
{
    QStringList command{ffmpeg, QStringLiteral("-y")};
    command += input;
    // One copy of the frames builds the palette and the other is drawn with it. The palette is
    // ready only after the last frame, so FFmpeg holds the second copy until then. Loop 0 repeats
    // without end.
    command += {QStringLiteral("-filter_complex"),
                QStringLiteral("[0:v]split[a][b];[a]palettegen=stats_mode=diff[p];[b][p]"
                               "paletteuse=dither=sierra2_4a"),
                QStringLiteral("-loop"), QStringLiteral("0"), ffmpeg_file_argument(output)};
    return command;
}

FfmpegRun export_mp4(const Mp4Job &job, const FfmpegRunner &run)
{
    const QString &codec = job.settings.codec;
    FfmpegRun result = run(mp4_command(job, codec), QStringLiteral("MP4 export"));
    // The second result replaces the first, so the caller sees how the fallback ended. Quality or
    // bitrate is worked out anew for libx264.
    if (!result.success && job.settings.fallback && codec != CPU_H264 && codec != CPU_H265)
        result = run(mp4_command(job, CPU_H264), QStringLiteral("MP4 CPU fallback"));
    return result;
}

FfmpegRun stream_frames(const QStringList &command, RasterProject &project,
                        const FrameRender &render,
                        const std::function<void(int frame, int index)> &rendered)
{
    // The command has to read raw frames from standard input, at the size render_frames produces
    // for this scale.
    FfmpegFeed feed(command);
    QString failure;
    const bool fed = render_frames(project, render, [&](int frame, int index, const QImage &image) {
        if (image.isNull()) {
            failure = QStringLiteral("Frame %1 could not be rendered (out of memory).").arg(frame);
            return false;
        }
        if (!feed.push(image))
            return false; // FFmpeg has ended; its error output says why
        // Reached only after the feed has accepted the frame, so progress does not count a frame
        // that was refused.
        rendered(frame, index);
        return true;
    });
    // Called whether or not the range was completed; `fed` tells the feed which of the two
    // happened.
    const FfmpegRun run = feed.finish(fed);
    // A frame that could not be rendered is the real cause, so its message takes precedence over
    // whatever FFmpeg reports about the shortened input.
    return failure.isEmpty() ? run : FfmpegRun{false, failure};
}

} // namespace vq
