#pragma once

#include <stdexcept>
#include <string>

#include <QString>

namespace vq {

// The one error type of the project model; what() is the text shown to the user.
class ProjectError : public std::runtime_error
{
public:
    explicit ProjectError(const QString &message) : std::runtime_error(message.toStdString()) {}
    explicit ProjectError(const std::string &message) : std::runtime_error(message) {}
    QString message() const { return QString::fromStdString(what()); }
};

} // namespace vq
