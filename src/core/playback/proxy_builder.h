#pragma once

// Builds playback proxies ahead on a pool of worker threads, all cores but one (at least two):
// each job draws a proxy from its look alone (shared PNG bytes, detached pixels), never from the
// project, so the store's images and the project's state are not touched off the GUI thread.
// Finished proxies wait in a mailbox that the GUI thread empties with take_finished(); one
// queued, argument-free `finished` signal tells it that there is something to take. GUI thread,
// except the jobs.

#include "core/playback/proxy_look.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QThreadPool>

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace vq {

class ProxyBuilder : public QObject
{
    Q_OBJECT

public:
    explicit ProxyBuilder(QObject *parent = nullptr);
    // Jobs not started are dropped; running ones are waited for.
    ~ProxyBuilder() override;

    int thread_count() const { return pool_.maxThreadCount(); }

    // Starts building the look's proxy, unless it is being built already.
    void request(ProxyLook look);
    bool pending(const QByteArray &key) const { return jobs_.contains(key); }
    std::size_t pending_count() const { return std::size_t(jobs_.size()); }
    // The proxy of a requested look: built on this thread when no worker has started it, else
    // waited for. Null when the look was not requested.
    QImage wait(const QByteArray &key);
    // Requests not started yet are dropped, and results of those running are thrown away.
    void cancel();
    // The same for the requests whose look is not among these: looks that an edit has retired.
    void keep_only(const QSet<QByteArray> &keys);

    // The proxies finished since the last call, in the order they were finished.
    std::vector<std::pair<QByteArray, QImage>> take_finished();

signals:
    void finished();

private:
    class Job;
    void _deliver(const std::shared_ptr<Job> &job);

    QHash<QByteArray, std::shared_ptr<Job>> jobs_;
    std::mutex mailbox_mutex_;
    std::vector<std::shared_ptr<Job>> mailbox_;
    // Declared last so that it goes first: no job outlives the members it delivers into.
    QThreadPool pool_;
};

} // namespace vq
