#pragma once

// Peak levels of an audio or movie file for the timeline's waveform strip. 16-bit PCM WAV files
// are read here; everything else is decoded by the FFmpeg program. No widgets.

#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <vector>

namespace vq {

struct Waveform
{
    std::vector<double> peaks; // 0..1 in time order, at most the target count
    qint64 duration_ms = 0;
};

// (no peaks, 0) on any failure: a missing file, no FFmpeg for a file we cannot read ourselves,
// an FFmpeg error or a decode that takes longer than 45 seconds.
Waveform extract_waveform(const QString &path, const QString &ffmpeg_path = {}, int target = 2048);

// One peak per equal chunk of samples, relative to the loudest sample; target is held to 64..4096.
std::vector<double> _compress_peaks(const std::vector<std::int16_t> &samples, int target = 2048);

} // namespace vq
