#include "core/parallel_for.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <memory>

namespace vq {

namespace {

// What the threads share; a helper that wakes after the call has returned still finds it.
struct Burst
{
    explicit Burst(int total, const std::function<void(int)> &job) : count(total), work(&job) {}

    // Takes and runs indices until none is left.
    void take_work()
    {
        for (int index = next++; index < count; index = next++) {
            (*work)(index);
            done.fetch_add(1, std::memory_order_release);
        }
    }

    const int count;
    // Valid while the call runs, which is as long as any index may still be taken.
    const std::function<void(int)> *work;
    std::atomic<int> next{0};
    std::atomic<int> done{0};
};

} // namespace

void parallel_for(int count, const std::function<void(int)> &work)
{
    if (count <= 0)
        return;
    const auto burst = std::make_shared<Burst>(count, work);
    QThreadPool *pool = QThreadPool::globalInstance();
    const int helpers = std::min(count, pool->maxThreadCount()) - 1;
    for (int i = 0; i < helpers; ++i)
        pool->start([burst] { burst->take_work(); });
    burst->take_work();
    // Every index is taken; what remains is at most one index on each helper.
    while (burst->done.load(std::memory_order_acquire) < count)
        QThread::yieldCurrentThread();
}

} // namespace vq
