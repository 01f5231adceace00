#pragma once

// Short bursts of work on many threads (an edit the user is waiting for), where waking pool
// threads takes long next to the work itself.

#include <functional>

namespace vq {

// Runs `work(index)` for every index in [0, count) on the calling thread and on threads of the
// global pool, and returns when all are done. The calling thread starts at once and the others
// join as they wake, so that a burst shorter than a thread's wake-up is not kept waiting for one;
// a thread that wakes once every index is taken leaves without calling `work`.
void parallel_for(int count, const std::function<void(int)> &work);

} // namespace vq
