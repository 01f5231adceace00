#pragma once

// Keeps a test away from the user's own settings and files: while it lives, the settings store,
// the data, cache and configuration folders and the home folder all lie in one temporary folder.

#include <QByteArray>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <array>
#include <utility>
#include <vector>

namespace vq::test {

class TemporarySettings
{
public:
    TemporarySettings()
    {
        QVERIFY2(folder_.isValid(), "no temporary folder");
        for (const auto &[variable, name] : variables_) {
            saved_.push_back({variable, qgetenv(variable)});
            const QString path = folder_.filePath(QString::fromLatin1(name));
            QDir().mkpath(path);
            qputenv(variable, path.toLocal8Bit());
        }
        for (const auto format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope,
                               folder_.filePath(QStringLiteral("config")));
    }
    ~TemporarySettings()
    {
        for (const auto &[variable, value] : saved_) {
            if (value.isNull())
                qunsetenv(variable);
            else
                qputenv(variable, value);
        }
    }
    TemporarySettings(const TemporarySettings &) = delete;
    TemporarySettings &operator=(const TemporarySettings &) = delete;

    QString path() const { return folder_.path(); }

private:
    static constexpr std::array<std::pair<const char *, const char *>, 5> variables_{{
        {"HOME", "home"},
        {"XDG_CONFIG_HOME", "config"},
        {"XDG_DATA_HOME", "data"},
        {"XDG_CACHE_HOME", "cache"},
        {"XDG_STATE_HOME", "state"},
    }};
    QTemporaryDir folder_;
    std::vector<std::pair<const char *, QByteArray>> saved_;
};

} // namespace vq::test
