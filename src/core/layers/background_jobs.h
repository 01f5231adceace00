#pragma once

// Image work (PNG encoding and decoding) for frame store keys on a thread pool of its own, so that
// the GUI thread waits only for what it needs at once. Results come back on the GUI thread through
// `deliver`, together with the token the work was submitted with; the receiver compares the token
// with the key's current state to tell whether the result is still wanted.

#include "core/layers/raster_project_types.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>

namespace vq {

// The pool of the store's background work. Its threads run below the GUI thread's priority, so
// that an encode never preempts the frame the user is waiting for; work the GUI thread waits for
// before a worker has taken it runs on the GUI thread itself.
QThreadPool &background_pool();
// Lowers the calling worker thread's priority, once per thread.
void lower_background_thread_priority();

template <typename Result> class BackgroundJobs : public QObject
{
public:
    using Delivery = std::function<void(const ImageKey &, qint64 token, const Result &)>;

    explicit BackgroundJobs(Delivery deliver) : deliver_(std::move(deliver)) {}

    // Work still running when this goes keeps only its own inputs; its result is never delivered.
    ~BackgroundJobs() override = default;

    bool pending(const ImageKey &key, qint64 token) const
    {
        const auto found = jobs_.find(key);
        return found != jobs_.end() && found->second.token == token;
    }

    // Starts `work` for the key, unless work with the same token is pending already; work with
    // another token is superseded and its result dropped.
    template <typename Work> void submit(const ImageKey &key, qint64 token, Work work)
    {
        if (pending(key, token))
            return;
        Job job{next_serial_++, token,
                QtConcurrent::run(&background_pool(), [work = std::move(work)]() mutable {
                    lower_background_thread_priority();
                    return work();
                })};
        auto *watcher = new QFutureWatcher<Result>(this);
        QObject::connect(watcher, &QFutureWatcherBase::finished, this,
                         [this, watcher, key, serial = job.serial] {
                             watcher->deleteLater();
                             deliver_finished(key, serial);
                         });
        watcher->setFuture(job.result);
        jobs_[key] = std::move(job);
    }

    // Waits for the key's work, running it on this thread when no worker has taken it yet, and
    // delivers it now.
    void finish(const ImageKey &key)
    {
        const auto found = jobs_.find(key);
        if (found == jobs_.end())
            return;
        found->second.result.waitForFinished();
        deliver_finished(key, found->second.serial);
    }

    void finish_oldest()
    {
        const auto oldest =
            std::min_element(jobs_.begin(), jobs_.end(), [](const auto &a, const auto &b) {
                return a.second.serial < b.second.serial;
            });
        if (oldest != jobs_.end())
            finish(oldest->first);
    }

    std::size_t pending_count() const { return jobs_.size(); }

private:
    struct Job
    {
        std::uint64_t serial = 0;
        qint64 token = 0;
        QFuture<Result> result;
    };

    // Takes the key by value: callers may name it through the entry that delivery removes.
    void deliver_finished(ImageKey key, std::uint64_t serial)
    {
        const auto found = jobs_.find(key);
        if (found == jobs_.end() || found->second.serial != serial)
            return; // delivered already, or superseded by newer work on the key
        const Job done = std::move(found->second);
        jobs_.erase(found);
        deliver_(key, done.token, done.result.result());
    }

    Delivery deliver_;
    std::map<ImageKey, Job> jobs_;
    std::uint64_t next_serial_ = 1;
};

} // namespace vq
