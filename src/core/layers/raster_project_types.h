#pragma once

#include <QString>

#include <utility>

namespace vq {

// (frame number, layer id): addresses one key's image in the frame store.
using ImageKey = std::pair<int, QString>;

} // namespace vq
