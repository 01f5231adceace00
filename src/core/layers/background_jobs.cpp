#include "core/layers/background_jobs.h"

#include "core/constants.h"

#include <QThread>

#include <sys/resource.h>

namespace vq {

namespace {

// The thread the store lives on (the GUI thread): the first to hand work to the pool.
const QThread *store_thread = nullptr;

} // namespace

QThreadPool &background_pool()
{
    static QThreadPool pool;
    if (!store_thread)
        store_thread = QThread::currentThread();
    return pool;
}

void lower_background_thread_priority()
{
    // Qt's thread priorities below normal do nothing in Linux's ordinary scheduling class, and
    // its idle class can starve a job the GUI thread then waits for; a thread's nice value (per
    // thread on Linux) lowers its share without starving it. The store's own thread runs a job
    // itself when it waits for one no worker has started; it keeps its priority, which could not
    // be raised again.
    thread_local bool lowered = false;
    if (lowered || QThread::currentThread() == store_thread)
        return;
    lowered = true;
    setpriority(PRIO_PROCESS, 0, BACKGROUND_JOB_NICENESS);
}

} // namespace vq
