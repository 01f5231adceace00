#pragma once

#include <cstddef>

namespace vq {

// The machine's physical memory in bytes (0 when the system does not say), read once.
std::size_t physical_memory();

} // namespace vq
