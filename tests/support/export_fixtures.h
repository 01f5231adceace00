#pragma once

// Fixtures for the export tests: projects whose every frame shows its own colour, and what
// ffprobe says about a written video.

#include "core/layers/raster_project.h"

#include <QColor>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <memory>

namespace vq::test {

// Frame f of 1..frames is a key holding a rectangle whose colour differs from every other frame.
inline std::unique_ptr<RasterProject> numbered_project(int width, int height, int frames)
{
    auto project = std::make_unique<RasterProject>(width, height, 24);
    project->frame_end = frames;
    const QString id = project->active_layer_id;
    for (int frame = 1; frame <= frames; ++frame) {
        QImage &image = project->edit_image(frame, id);
        QPainter painter(&image);
        painter.fillRect(QRect(0, 0, width / 2, height / 2),
                         QColor::fromHsv((frame * 37) % 360, 200, 100 + (frame * 13) % 150));
        painter.end();
        project->mark_dirty(frame, id);
    }
    project->commit_all();
    project->evict_around(1);
    return project;
}

// The streams ffprobe finds, each with "codec_type", "codec_name", "width", "height" and, for
// video, "nb_read_frames"; an empty array when it cannot read the file.
inline nlohmann::json probe_streams(const QString &file)
{
    QProcess process;
    process.start(QStandardPaths::findExecutable(QStringLiteral("ffprobe")),
                  {"-v", "error", "-count_frames", "-show_entries",
                   "stream=codec_type,codec_name,width,height,nb_read_frames", "-of", "json",
                   file});
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return nlohmann::json::array();
    const auto parsed =
        nlohmann::json::parse(process.readAllStandardOutput().toStdString(), nullptr, false);
    if (parsed.is_discarded() || !parsed.contains("streams"))
        return nlohmann::json::array();
    return parsed["streams"];
}

inline nlohmann::json stream_of(const nlohmann::json &streams, const std::string &type)
{
    for (const auto &stream : streams) {
        if (stream.value("codec_type", "") == type)
            return stream;
    }
    return nullptr;
}

inline int frame_count(const nlohmann::json &video)
{
    return video.is_null() ? -1 : std::stoi(video.value("nb_read_frames", "-1"));
}

// One checksum per decoded video frame, in order (the frames as FFmpeg decodes them).
inline QStringList frame_checksums(const QString &file)
{
    QProcess process;
    process.start(QStandardPaths::findExecutable(QStringLiteral("ffmpeg")),
                  {"-v", "error", "-i", file, "-map", "0:v", "-f", "framemd5", "-"});
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return {};
    QStringList sums;
    for (const QByteArray &line : process.readAllStandardOutput().split('\n')) {
        if (!line.startsWith('#') && !line.trimmed().isEmpty())
            sums.append(QString::fromLatin1(line.split(',').last().trimmed()));
    }
    return sums;
}

} // namespace vq::test
