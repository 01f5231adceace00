#include "core/export/ffmpeg_process.h"

#include "core/constants.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>

namespace vq {

namespace {

constexpr int ERROR_DETAIL_LENGTH = 5000;
constexpr int ENCODER_PROBE_TIMEOUT_MS = 15000;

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
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInvalidToNull);
    QString text = decoder.decode(bytes);
    text.remove(QChar(u'\0'));
    return text;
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
    const QString detail =
        last_characters(utf8_dropping_invalid(process.readAllStandardError()), ERROR_DETAIL_LENGTH);
    // A crash has no meaningful exit code, so it can never count as success.
    const bool success = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return {success, detail};
}

std::set<QString> encoders_in_listing(const QString &listing)
{
    std::set<QString> available{QStringLiteral("libx264"), QStringLiteral("libx265")};
    for (const ExportCodec &codec : EXPORT_CODECS) {
        const QString name = qs(codec.encoder);
        const QRegularExpression whole_word(
            QStringLiteral("(?<!\\w)%1(?!\\w)").arg(QRegularExpression::escape(name)),
            QRegularExpression::UseUnicodePropertiesOption);
        if (whole_word.match(listing).hasMatch())
            available.insert(name);
    }
    return available;
}

std::optional<QString> encoder_listing(const QString &program)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, {QStringLiteral("-hide_banner"), QStringLiteral("-encoders")});
    if (!process.waitForStarted(ENCODER_PROBE_TIMEOUT_MS))
        return std::nullopt;
    if (!process.waitForFinished(ENCODER_PROBE_TIMEOUT_MS)) {
        process.kill();
        process.waitForFinished(-1);
        return std::nullopt;
    }
    return utf8_dropping_invalid(process.readAll());
}

} // namespace vq
