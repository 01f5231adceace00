#pragma once

// Runs fill computations on a private pool of worker threads and hands the results back on the
// controller's own thread. Only the newest preview and the newest fill are ever delivered.

#include "core/fill/fill_mask.h"

#include <QImage>
#include <QObject>
#include <QPointF>
#include <QString>
#include <QThreadPool>

#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace vq {

struct FillOptions
{
    int tolerance = 24;
    int gap_close = 1;
    bool contiguous = true;
    int expand = 1;
    int feather = 0;
};

class FloodFillController : public QObject
{
    Q_OBJECT

public:
    explicit FloodFillController(QObject *parent = nullptr);
    // Waits for the tasks already running; their results are thrown away.
    ~FloodFillController() override;

    // How a task holds its reference image.
    enum class Pixels
    {
        // Pixels of its own, copied before the request returns: the caller may change or free
        // the image's memory at once, wherever that memory lives.
        copy,
        // The image shared as QImage shares, for an image that owns its memory (not one made
        // over a buffer of the caller's): every write through QImage detaches it first, so the
        // worker still reads the pixels of the request, and no frame is copied to find out.
        share,
    };

    // Both return the new request id.
    int request_preview(const QImage &reference, const QPointF &point,
                        const FillOptions &options = {}, Pixels pixels = Pixels::copy);
    int request_fill(const QImage &reference, const QPointF &point, const FillOptions &options = {},
                     Pixels pixels = Pixels::copy);
    // Running and waiting previews become obsolete and deliver nothing.
    void cancel_previews();

signals:
    // No result: the request found no region.
    void preview_ready(int request_id, const std::optional<vq::FloodFillResult> &result);
    void fill_ready(int request_id, const std::optional<vq::FloodFillResult> &result);
    // kind is "preview" or "fill".
    void failed(const QString &kind, const QString &message);

private slots:
    // Invoked only through the event loop, woken by the workers.
    void _drain_completed();

private:
    enum class Kind
    {
        preview,
        fill,
    };
    struct Completion;
    class CompletionQueue;
    class FillTask;
    struct PendingPreview
    {
        int id = 0;
        QImage image;
        QPointF point;
        FillOptions options;
    };

    void _start_task(Kind kind, int id, QImage image, const QPointF &point,
                     const FillOptions &options);

    QThreadPool pool;
    int _preview_id = 0;
    int _fill_id = 0;
    bool _preview_running = false;
    std::optional<PendingPreview> _pending_preview;
    // Shared with the tasks, so that a task finishing after the controller is gone finds it.
    std::shared_ptr<CompletionQueue> _completed;
    std::map<std::pair<Kind, int>, std::unique_ptr<FillTask>> _active_tasks;
};

} // namespace vq
