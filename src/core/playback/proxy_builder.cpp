#include "core/playback/proxy_builder.h"

#include <QThread>

#include <algorithm>
#include <atomic>
#include <condition_variable>

namespace vq {

// One proxy on its way. Whoever claims it first, a worker or the GUI thread waiting for it,
// draws it; the other finds it claimed.
class ProxyBuilder::Job
{
public:
    explicit Job(ProxyLook look) : key_(look.key), look_(std::move(look)) {}

    const QByteArray &key() const { return key_; }

    bool claim()
    {
        std::lock_guard lock(mutex_);
        if (claimed_)
            return false;
        claimed_ = true;
        return true;
    }

    void build()
    {
        QImage image = render_proxy(look_);
        look_ = {}; // the pixels it was drawn from go now, not with the last reference
        std::lock_guard lock(mutex_);
        image_ = std::move(image);
        done_ = true;
        done_changed_.notify_all();
    }

    QImage wait()
    {
        std::unique_lock lock(mutex_);
        done_changed_.wait(lock, [this] { return done_; });
        return image_;
    }

    std::atomic<bool> cancelled{false};

private:
    const QByteArray key_;
    ProxyLook look_;
    std::mutex mutex_;
    std::condition_variable done_changed_;
    bool claimed_ = false;
    bool done_ = false;
    QImage image_;
};

ProxyBuilder::ProxyBuilder(QObject *parent) : QObject(parent)
{
    // One core stays with the GUI thread, which ticks and paints while the workers draw; but
    // never fewer than two workers: on two cores the GUI thread mostly sleeps while playing, and
    // one worker alone would build the first pass at half the speed the machine has.
    pool_.setMaxThreadCount(std::max(2, QThread::idealThreadCount() - 1));
}

ProxyBuilder::~ProxyBuilder()
{
    pool_.clear();
    pool_.waitForDone();
}

void ProxyBuilder::request(ProxyLook look)
{
    if (jobs_.contains(look.key))
        return;
    auto job = std::make_shared<Job>(std::move(look));
    jobs_.insert(job->key(), job);
    pool_.start([this, job] {
        if (!job->claim())
            return;
        job->build();
        _deliver(job);
    });
}

void ProxyBuilder::_deliver(const std::shared_ptr<Job> &job)
{
    std::lock_guard lock(mailbox_mutex_);
    mailbox_.push_back(job);
    if (mailbox_.size() == 1)
        QMetaObject::invokeMethod(this, &ProxyBuilder::finished, Qt::QueuedConnection);
}

QImage ProxyBuilder::wait(const QByteArray &key)
{
    const auto found = jobs_.constFind(key);
    if (found == jobs_.constEnd())
        return {};
    const std::shared_ptr<Job> job = *found;
    jobs_.erase(found);
    if (job->claim()) {
        job->build();
        return job->wait();
    }
    return job->wait();
}

void ProxyBuilder::cancel()
{
    pool_.clear();
    keep_only({});
}

void ProxyBuilder::keep_only(const QSet<QByteArray> &keys)
{
    for (auto job = jobs_.begin(); job != jobs_.end();) {
        if (keys.contains(job.key())) {
            ++job;
            continue;
        }
        (*job)->cancelled = true;
        (*job)->claim(); // a worker that comes to it later leaves it
        job = jobs_.erase(job);
    }
}

std::vector<std::pair<QByteArray, QImage>> ProxyBuilder::take_finished()
{
    std::vector<std::shared_ptr<Job>> done;
    {
        std::lock_guard lock(mailbox_mutex_);
        done.swap(mailbox_);
    }
    std::vector<std::pair<QByteArray, QImage>> proxies;
    for (const std::shared_ptr<Job> &job : done) {
        const auto current = jobs_.constFind(job->key());
        if (current != jobs_.constEnd() && *current == job)
            jobs_.erase(current);
        if (!job->cancelled)
            proxies.emplace_back(job->key(), job->wait());
    }
    return proxies;
}

} // namespace vq
