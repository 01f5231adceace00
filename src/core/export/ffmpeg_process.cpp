/*
 * Runs FFmpeg as a child process and turns its output into text, a success flag or a set of
 * encoder names. run_ffmpeg_command() waits as long as the run takes, while run_with_timeout()
 * gives up at a deadline; encoder_listing() builds on the latter, and encoders_in_listing() picks
 * the known encoders out of such a text. The calls block their thread until the process is done.
 */
#include "core/export/ffmpeg_process.h"

#include "core/constants.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>

namespace vq {

namespace {

constexpr int ERROR_DETAIL_LENGTH = 5000;
constexpr int ENCODER_PROBE_TIMEOUT_MS = 15000;

// Counts UTF-16 units, so the result can be one shorter than `count`: of 5001 units the last 5000
// are kept, or 4999 when the cut falls inside a surrogate pair.
QString last_characters(const QString &text, int count)
{
    if (text.size() <= count)
        return text;
    QString tail = text.right(count);
    // Never start with half of a surrogate pair.
    if (tail.front().isLowSurrogate())
        tail.remove(0, 1);
    return tail;
}

} // namespace

QString utf8_dropping_invalid(const QByteArray &bytes)
{
    // Undecodable bytes become null characters, which are then removed; genuine null characters in
    // the input go with them.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInvalidToNull);
    QString text = decoder.decode(bytes);
    text.remove(QChar(u'\0'));
    return text;
}

QString ffmpeg_error_detail(const QByteArray &error_output)
{
    return last_characters(utf8_dropping_invalid(error_output), ERROR_DETAIL_LENGTH);
}

FfmpegRun run_ffmpeg_command(const QStringList &command)
{
    if (command.isEmpty())
        return {false, QStringLiteral("No FFmpeg program was given.")};
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(command.front(), command.mid(1));
    if (!process.waitForStarted(-1))
        return {false, QStringLiteral("FFmpeg could not be started: %1").arg(command.front())};
    process.waitForFinished(-1);
    const QString detail = ffmpeg_error_detail(process.readAllStandardError());
    // A crash has no meaningful exit code, so it can never count as success.
    const bool success = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return {success, detail};
}

std::set<QString> encoders_in_listing(const QString &listing)
{
    std::set<QString> available{QStringLiteral("libx264"), QStringLiteral("libx265")};
    for (const ExportCodec &codec : EXPORT_CODECS) {
        const QString name = qs(codec.encoder);
        // The lookarounds refuse a letter, digit or underscore on either side, so libx264 is not
        // found inside libx264rgb.
        const QRegularExpression whole_word(
            QStringLiteral("(?<!\\w)%1(?!\\w)").arg(QRegularExpression::escape(name)),
            QRegularExpression::UseUnicodePropertiesOption);
        if (whole_word.match(listing).hasMatch())
            available.insert(name);
    }
    return available;
}

std::optional<FinishedRun> run_with_timeout(const QString &program, const QStringList &arguments,
                                            int timeout_ms, bool keep_error_output)
{
    QProcess process;
    if (keep_error_output)
        process.setProcessChannelMode(QProcess::MergedChannels);
    else
        process.setStandardErrorFile(QProcess::nullDevice());
    // One deadline covers both waits: with 15000 ms allowed and 2000 spent on starting, 13000
    // remain for the run.
    const QDeadlineTimer deadline(timeout_ms);
    process.start(program, arguments);
    if (!process.waitForStarted(int(deadline.remainingTime())))
        return std::nullopt;
    if (!process.waitForFinished(int(deadline.remainingTime()))) {
        process.kill();
        // Waits for the killed process to be gone before the QProcess is destroyed.
        process.waitForFinished(-1);
        return std::nullopt;
    }
    // A run that ended with an error code still returns its output, with success false; only a
    // failed start or a time-out gives none.
    return FinishedRun{process.readAllStandardOutput(),
                       process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0};
}

std::optional<QString> encoder_listing(const QString &program)
{
    const std::optional<FinishedRun> run =
        run_with_timeout(program, {QStringLiteral("-hide_banner"), QStringLiteral("-encoders")},
                         ENCODER_PROBE_TIMEOUT_MS, true);
    // The success flag is not looked at, so the text of a failed run is returned too.
    if (!run)
        return std::nullopt;
    return utf8_dropping_invalid(run->output);
}

} // namespace vq
