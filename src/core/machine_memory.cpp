#include "core/machine_memory.h"

#include <algorithm>

#include <unistd.h>

namespace vq {

std::size_t physical_memory()
{
    // A failed page count of -1 is clamped to 0, which makes the product 0.
    static const std::size_t bytes =
        std::size_t(std::max(0L, sysconf(_SC_PHYS_PAGES))) * std::size_t(sysconf(_SC_PAGE_SIZE));
    return bytes;
}

} // namespace vq
