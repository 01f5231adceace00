#pragma once

// A layer's record in the project description. Only the file's readers and writers need JSON,
// so it stays out of layer.h.

#include "core/layers/layer.h"

#include <nlohmann/json.hpp>

namespace vq {

nlohmann::ordered_json layer_to_json(const Layer &layer);
// Absent or unusable values take their defaults; only a number member that holds another JSON
// type throws ProjectError.
Layer layer_from_json(const nlohmann::json &object);

} // namespace vq
