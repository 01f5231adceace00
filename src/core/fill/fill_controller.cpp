#include "core/fill/fill_controller.h"

#include <QMutex>
#include <QMutexLocker>
#include <QRunnable>

#include <exception>
#include <vector>

namespace vq {

namespace {

constexpr int POOL_THREADS = 2;

QString kind_text(bool preview)
{
    return preview ? QStringLiteral("preview") : QStringLiteral("fill");
}

QImage held(const QImage &reference, FloodFillController::Pixels pixels)
{
    return pixels == FloodFillController::Pixels::share ? reference : reference.copy();
}

} // namespace

struct FloodFillController::Completion
{
    enum class State
    {
        finished,
        empty,
        failed,
    };
    State state = State::empty;
    Kind kind = Kind::preview;
    int request_id = 0;
    std::optional<FloodFillResult> result;
    QString error;
};

// The completions not yet handled, and the controller to wake for them while it exists.
class FloodFillController::CompletionQueue
{
public:
    explicit CompletionQueue(FloodFillController *controller) : _controller(controller) {}

    bool receiver_alive()
    {
        QMutexLocker locker(&_completion_lock);
        return _controller != nullptr;
    }

    // The wake-up is posted under the lock so that the controller cannot be destroyed between
    // the check and the post; a posted event dies with its receiver.
    void push(Completion completion)
    {
        QMutexLocker locker(&_completion_lock);
        if (!_controller)
            return;
        _completed.push_back(std::move(completion));
        QMetaObject::invokeMethod(_controller, &FloodFillController::_drain_completed,
                                  Qt::QueuedConnection);
    }

    std::vector<Completion> take_all()
    {
        QMutexLocker locker(&_completion_lock);
        return std::exchange(_completed, {});
    }

    void detach_receiver()
    {
        QMutexLocker locker(&_completion_lock);
        _controller = nullptr;
        _completed.clear();
    }

private:
    QMutex _completion_lock;
    FloodFillController *_controller;
    std::vector<Completion> _completed;
};

// One request's computation. It owns its pixels and reaches the controller only through the
// shared completion queue.
class FloodFillController::FillTask : public QRunnable
{
public:
    FillTask(std::shared_ptr<CompletionQueue> queue, Kind kind, int request_id, QImage reference,
             const QPointF &point, const FillOptions &options)
        : queue_(std::move(queue)), kind_(kind), request_id_(request_id),
          reference_(std::move(reference)), point_(point), options_(options)
    {
        setAutoDelete(false);
    }

    void run() override
    {
        // The controller may delete this task as soon as its completion is queued: nothing
        // after the push may touch a member.
        const std::shared_ptr<CompletionQueue> queue = queue_;
        if (!queue->receiver_alive())
            return;
        Completion completion;
        completion.kind = kind_;
        completion.request_id = request_id_;
        try {
            std::optional<FloodFillResult> result =
                build_fill_mask(reference_, point_, options_.tolerance, options_.gap_close,
                                options_.contiguous, options_.expand, options_.feather);
            if (result) {
                // A mask that nobody else holds travels as it is; copying a fill's mask costs
                // about a millisecond of the time the user waits.
                if (!result->mask.isDetached())
                    result->mask = result->mask.copy();
                completion.state = Completion::State::finished;
                completion.result = std::move(result);
            } else {
                completion.state = Completion::State::empty;
            }
        } catch (const std::exception &error) {
            completion.state = Completion::State::failed;
            completion.error = QString::fromLocal8Bit(error.what());
        } catch (...) {
            completion.state = Completion::State::failed;
            completion.error = QStringLiteral("Unknown error");
        }
        queue->push(std::move(completion));
    }

private:
    const std::shared_ptr<CompletionQueue> queue_;
    const Kind kind_;
    const int request_id_;
    const QImage reference_;
    const QPointF point_;
    const FillOptions options_;
};

FloodFillController::FloodFillController(QObject *parent)
    : QObject(parent), _completed(std::make_shared<CompletionQueue>(this))
{
    pool.setMaxThreadCount(POOL_THREADS);
}

FloodFillController::~FloodFillController()
{
    _completed->detach_receiver();
    // Tasks not yet started never run; the running ones finish into a queue that drops them.
    pool.clear();
    pool.waitForDone();
}

int FloodFillController::request_preview(const QImage &reference, const QPointF &point,
                                         const FillOptions &options, Pixels pixels)
{
    const int id = ++_preview_id;
    if (_preview_running) {
        _pending_preview = PendingPreview{id, held(reference, pixels), point, options};
    } else {
        _preview_running = true;
        _start_task(Kind::preview, id, held(reference, pixels), point, options);
    }
    return id;
}

int FloodFillController::request_fill(const QImage &reference, const QPointF &point,
                                      const FillOptions &options, Pixels pixels)
{
    const int id = ++_fill_id;
    cancel_previews();
    _start_task(Kind::fill, id, held(reference, pixels), point, options);
    return id;
}

void FloodFillController::cancel_previews()
{
    ++_preview_id;
    _pending_preview.reset();
}

void FloodFillController::_start_task(Kind kind, int id, QImage image, const QPointF &point,
                                      const FillOptions &options)
{
    auto task = std::make_unique<FillTask>(_completed, kind, id, std::move(image), point, options);
    FillTask *runnable = task.get();
    _active_tasks[{kind, id}] = std::move(task);
    pool.start(runnable);
}

void FloodFillController::_drain_completed()
{
    for (Completion &completion : _completed->take_all()) {
        _active_tasks.erase({completion.kind, completion.request_id});
        const bool preview = completion.kind == Kind::preview;
        if (preview)
            _preview_running = false;
        if (completion.request_id == (preview ? _preview_id : _fill_id)) {
            switch (completion.state) {
            case Completion::State::finished:
            case Completion::State::empty:
                if (preview)
                    emit preview_ready(completion.request_id, completion.result);
                else
                    emit fill_ready(completion.request_id, completion.result);
                break;
            case Completion::State::failed:
                emit failed(kind_text(preview), completion.error);
                break;
            }
        }
        // A receiver of the signal may already have started a new preview.
        if (preview && !_preview_running && _pending_preview) {
            PendingPreview next = std::move(*_pending_preview);
            _pending_preview.reset();
            _preview_running = true;
            _start_task(Kind::preview, next.id, std::move(next.image), next.point, next.options);
        }
    }
}

} // namespace vq
