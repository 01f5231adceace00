/*
 * Reads the arguments and the environment for choices made at start-up, and finds the program's
 * own folder. The two setting parsers take an optional string instead of a variable name, so the
 * result of environment_value can be passed straight in and each parser decides what an unset
 * variable means.
 */
#include "core/startup.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace vq {

namespace {

std::string trimmed(const std::string &text)
{
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    return text.substr(first, last - first + 1);
}

} // namespace

bool has_self_test_switch(int argc, char **argv)
{
    for (int i = 0; i < argc; ++i) {
        if (argv[i] && std::strcmp(argv[i], "--runtime-self-test") == 0)
            return true;
    }
    return false;
}

void prepare_media_backend()
{
    // A variable that is set but empty counts as a choice too, since only a missing one gives
    // null.
    if (!std::getenv("QT_MEDIA_BACKEND"))
        setenv("QT_MEDIA_BACKEND", "ffmpeg", 0);
}

std::optional<std::string> environment_value(const char *name)
{
    const char *value = std::getenv(name);
    if (!value)
        return std::nullopt;
    // Copied because a later change to the environment may invalidate the pointer from getenv.
    return std::string(value);
}

bool software_opengl_requested(const std::optional<std::string> &value)
{
    if (!value)
        return false;
    std::string word = trimmed(*value);
    std::transform(word.begin(), word.end(), word.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return word == "1" || word == "yes" || word == "true";
}

int opengl_samples(const std::optional<std::string> &value)
{
    constexpr int default_samples = 4;
    if (!value)
        return default_samples;
    const std::string text = trimmed(*value);
    long long number = 0;
    const char *begin = text.data();
    const char *end = text.data() + text.size();
    // from_chars accepts a minus sign but not a plus, so the plus is stepped over here.
    if (begin != end && *begin == '+')
        ++begin;
    const auto [stop, error] = std::from_chars(begin, end, number);
    if (text.empty() || stop != end ||
        (error != std::errc() && error != std::errc::result_out_of_range))
        return default_samples;
    // On overflow from_chars leaves the number untouched, so the sign picks the bound: twenty
    // nines give 8, and with a minus in front they give 0.
    if (error == std::errc::result_out_of_range)
        return text.front() == '-' ? 0 : 8;
    return int(std::clamp<long long>(number, 0, 8));
}

QString application_root()
{
    // Qt cannot give the program's path before its application object exists, so the kernel's link
    // to the running program is used until then.
    QString program = QCoreApplication::instance() ? QCoreApplication::applicationFilePath()
                                                   : QStringLiteral("/proc/self/exe");
    // The canonical path is empty when the file cannot be found; the unresolved path then serves
    // instead.
    const QString resolved = QFileInfo(program).canonicalFilePath();
    return QFileInfo(resolved.isEmpty() ? program : resolved).absolutePath();
}

} // namespace vq
