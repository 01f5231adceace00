/*
 * Reduces a sound or movie file to a list of peak levels and a length in milliseconds. A file with
 * a WAV suffix is parsed directly first; if that is refused, or the suffix is another one, an
 * FFmpeg process decodes the file to raw 16-bit samples. Both routes unpack their bytes with the
 * same helper and end in the same peak reducer. They differ in the channel used: the direct route
 * takes the first one, while FFmpeg mixes all of them into one.
 */
#include "core/playback/waveform.h"

#include "core/export/ffmpeg_process.h"
#include "core/export/ffmpeg_search.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace vq {

namespace {

// At this rate a second of sound is 16000 bytes of output, so ten minutes put 9.6 MB in memory
// before they are reduced.
constexpr int FFMPEG_SAMPLE_RATE = 8000;
constexpr int FFMPEG_TIMEOUT_MS = 45000;
constexpr quint16 WAVE_FORMAT_PCM = 1;
constexpr quint16 WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

// Rounds to the nearest millisecond instead of cutting off: 1000 frames at 44100 Hz last 22.68 ms
// and give 23.
qint64 rounded_ms(double frames, double rate)
{
    return qint64(std::nearbyint(frames / rate * 1000.0));
}

// Reads one 16-bit sample at the start of each stride, so a stride of one whole frame picks out
// the first channel: 16-bit stereo is read at offsets 0, 4, 8. The stride must be above zero. An
// odd byte at the end is left out, as the loop needs two bytes for a sample.
std::vector<std::int16_t> little_endian_samples(const char *data, qsizetype byte_count,
                                                int stride_bytes)
{
    std::vector<std::int16_t> samples;
    samples.reserve(std::size_t(byte_count / stride_bytes));
    for (qsizetype offset = 0; offset + 2 <= byte_count; offset += stride_bytes)
        samples.push_back(qFromLittleEndian<qint16>(data + offset));
    return samples;
}

struct WavFormat
{
    int channels = 0;
    // In bytes for one channel, not in bits.
    int sample_width = 0;
    int rate = 0;
};

// The format of a PCM "fmt " chunk, or none when it is not PCM or not sane.
std::optional<WavFormat> pcm_format(const QByteArray &chunk)
{
    // The basic fields end at byte 16, so a shorter chunk would be read past its end.
    if (chunk.size() < 16)
        return std::nullopt;
    const char *data = chunk.constData();
    quint16 tag = qFromLittleEndian<quint16>(data);
    // The extensible form keeps its real encoding at bytes 24 and 25, hence the 26. A shorter
    // chunk keeps the extensible tag and is refused below.
    if (tag == WAVE_FORMAT_EXTENSIBLE && chunk.size() >= 26)
        tag = qFromLittleEndian<quint16>(data + 24); // first two bytes of the sub-format GUID
    // Bits are rounded up to whole bytes: 12 bits count as 2 bytes, and 0 bits as 0, which the
    // test below refuses. The rate is capped because the unsigned field can exceed an int.
    const WavFormat format{qFromLittleEndian<quint16>(data + 2),
                           (qFromLittleEndian<quint16>(data + 14) + 7) / 8,
                           int(std::min<quint32>(qFromLittleEndian<quint32>(data + 4), INT32_MAX))};
    if (tag != WAVE_FORMAT_PCM || format.channels < 1 || format.rate < 1 || format.sample_width < 1)
        return std::nullopt;
    return format;
}

// The first channel of a 16-bit PCM WAV file and its duration, or none when the file is not one
// (another sample width, a damaged or truncated file): the caller then asks FFmpeg.
std::optional<Waveform> read_pcm16_wav(const QString &path, int target)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray riff = file.read(12);
    if (riff.size() < 12 || !riff.startsWith("RIFF") || riff.mid(8, 4) != "WAVE")
        return std::nullopt;

    std::optional<WavFormat> format;
    // Other chunks may stand before the samples, so the chunks are walked in file order. The
    // format has to come before the data, or the file is refused.
    while (true) {
        const QByteArray header = file.read(8);
        if (header.size() < 8)
            return std::nullopt; // no data chunk
        const QByteArray id = header.left(4);
        // Held in 64 bits so that a size of 2 GiB or more stays positive in the comparison and the
        // seek.
        const qint64 size = qFromLittleEndian<quint32>(header.constData() + 4);
        if (size > file.size() - file.pos())
            return std::nullopt; // the chunk claims more bytes than the file holds
        if (id == "fmt ") {
            format = pcm_format(file.read(size));
            if (!format)
                return std::nullopt;
        } else if (id == "data") {
            if (!format || format->sample_width != 2)
                return std::nullopt;
            const int frame_bytes = format->channels * format->sample_width;
            // Only whole frames count: 10 bytes of 16-bit stereo make 2 frames of 4 bytes, and the
            // last 2 bytes are not used.
            const qint64 frames = size / frame_bytes;
            const QByteArray data = file.read(frames * frame_bytes);
            if (data.size() != frames * frame_bytes)
                return std::nullopt;
            return Waveform{
                _compress_peaks(little_endian_samples(data.constData(), data.size(), frame_bytes),
                                target),
                rounded_ms(double(frames), format->rate)};
        }
        // Chunks are padded to an even length.
        if (!file.seek(file.pos() + (id == "fmt " ? 0 : size) + (size & 1)))
            return std::nullopt;
    }
}

Waveform decode_with_ffmpeg(const QString &path, const QString &ffmpeg_path, int target)
{
    const QString ffmpeg = find_ffmpeg(ffmpeg_path);
    if (ffmpeg.isEmpty())
        return {};
    // The arguments drop any picture, mix to one channel and write samples without a header to
    // standard output, so the result can be unpacked with a stride of 2 and no parsing.
    const std::optional<FinishedRun> run = run_with_timeout(
        ffmpeg,
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"),
         ffmpeg_file_argument(path), QStringLiteral("-vn"), QStringLiteral("-ac"),
         QStringLiteral("1"), QStringLiteral("-ar"), QString::number(FFMPEG_SAMPLE_RATE),
         QStringLiteral("-f"), QStringLiteral("s16le"), QStringLiteral("pipe:1")},
        FFMPEG_TIMEOUT_MS, false);
    if (!run || !run->success || run->output.size() < 2)
        return {};
    const std::vector<std::int16_t> samples =
        little_endian_samples(run->output.constData(), run->output.size(), 2);
    return {_compress_peaks(samples, target),
            rounded_ms(double(samples.size()), FFMPEG_SAMPLE_RATE)};
}

} // namespace

Waveform extract_waveform(const QString &path, const QString &ffmpeg_path, int target)
{
    if (!QFileInfo(path).isFile())
        return {};
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("wav") || suffix == QLatin1String("wave")) {
        // A 24-bit WAV gives none here and falls through to FFmpeg. A valid file with an empty
        // data chunk does give a result, without peaks, and ends here.
        if (std::optional<Waveform> read = read_pcm16_wav(path, target))
            return *read;
    }
    return decode_with_ffmpeg(path, ffmpeg_path, target);
}

std::vector<double> _compress_peaks(const std::vector<std::int16_t> &samples, int target)
{
    if (samples.empty())
        return {};
    const std::size_t count = std::size_t(std::clamp(target, 64, 4096));
    // With fewer samples than peaks wanted the division gives 0; the floor of 1 keeps the loop
    // moving, so 10 samples give 10 peaks.
    const std::size_t step = std::max<std::size_t>(1, samples.size() / count);
    // Starting at 1 keeps silence from dividing by zero, and its peaks come out as 0. Magnitudes
    // are taken as int because 32768, the size of the lowest sample, does not fit in 16 bits.
    int scale = 1;
    for (const std::int16_t sample : samples)
        scale = std::max(scale, std::abs(int(sample)));

    std::vector<double> peaks;
    peaks.reserve(std::min(count, samples.size()));
    for (std::size_t start = 0; start < samples.size() && peaks.size() < count; start += step) {
        const std::size_t end = std::min(samples.size(), start + step);
        int loudest = 0;
        for (std::size_t index = start; index < end; ++index)
            loudest = std::max(loudest, std::abs(int(samples[index])));
        peaks.push_back(std::clamp(double(loudest) / scale, 0.0, 1.0));
    }
    return peaks;
}

} // namespace vq
