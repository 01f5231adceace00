// Repainting the timeline view of a full project (32 layers, keys and drawings all along, a
// waveform), whole and after one drawn cell changed, against painting as many plain filled
// rectangles as the view has cells and bands in the same way.
//
// The whole repaint renders the widget's own painting into an image, without its child scroll
// bar, whose style drawing is Qt's and costs as much again; once as it stands and once after
// scrolling by a frame, which draws anew what the view keeps between paints. The repaint of one
// dirty cell runs as the event loop would run it after mark_frame_dirty; it never touches the
// scroll bar.
//
// The arguments are the frame count and the canvas side: the cost should follow neither, since
// only the cells on screen are painted and no picture is read.

#include "ui/timeline_ui.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <cmath>
#include <memory>

namespace {

constexpr int TIMELINE_WIDTH = 1400;
constexpr int DIRTY_FRAME = 31;

// Every layer gets keys at its own spacing; three of four carry drawing bytes, the rest are blank.
// Pasting stores the bytes without decoding anything, and a blank key is only a frame of the key
// set, so the canvas size costs nothing here.
std::unique_ptr<vq::RasterProject> full_project(int frames, int canvas)
{
    auto project = std::make_unique<vq::RasterProject>(canvas, canvas);
    while (project->add_layer()) {
    }
    const QByteArray drawing = vq::png_bytes(vq::empty_image(1, 1));
    for (std::size_t index = 0; index < project->layers.size(); ++index) {
        const QString &layer_id = project->layers[index].id;
        vq::KeyPayload payload;
        const int spacing = 2 + int(index % 3);
        for (int offset = int(index % 3); offset < frames; offset += spacing) {
            if (offset % 4 == 0)
                project->keys[layer_id].insert(1 + offset);
            else
                payload[offset] = drawing;
        }
        project->paste_keys(1, payload, layer_id);
    }
    project->frame_end = frames;
    project->current_frame = 30;
    project->audio_waveform.resize(2048);
    for (std::size_t index = 0; index < project->audio_waveform.size(); ++index)
        project->audio_waveform[index] = std::abs(std::sin(double(index) * 0.05));
    return project;
}

class PaintCounter : public QObject
{
public:
    long long paints = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// The baseline: one plain filled rectangle for each cell and band of the timeline.
class RectanglesWidget : public QWidget
{
public:
    explicit RectanglesWidget(int count) : count_(count) {}

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter painter(this);
        painter.setClipRegion(event->region());
        const int cell = std::max(1, width() / count_);
        for (int index = 0; index < count_; ++index)
            painter.fillRect(index * cell, 0, cell - 1, height(), QColor(40 + index % 7, 46, 51));
    }

private:
    int count_;
};

// Runs the widget repaint that pending update requests ask for, as the event loop would.
void repaint_pending(QWidget &widget, PaintCounter &counter)
{
    const long long before = counter.paints;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    if (counter.paints == before)
        widget.repaint();
}

struct Setting
{
    std::unique_ptr<vq::RasterProject> project;
    std::unique_ptr<vq::TimelineWidget> timeline;
    std::unique_ptr<RectanglesWidget> rectangles;
    PaintCounter counter;

    explicit Setting(const benchmark::State &state)
        : project(full_project(int(state.range(0)), int(state.range(1)))),
          timeline(std::make_unique<vq::TimelineWidget>(*project))
    {
        timeline->resize(TIMELINE_WIDTH, timeline->minimumHeight());
        timeline->set_selected_frames({30, 32});
        timeline->set_cache_frames({30, 31, 32, 33});
        timeline->show();
        // The cells on screen and the four bands.
        rectangles = std::make_unique<RectanglesWidget>(timeline->visible_count() + 4);
        rectangles->resize(timeline->size());
        rectangles->show();
        timeline->installEventFilter(&counter);
        rectangles->installEventFilter(&counter);
        QCoreApplication::processEvents();
    }

    // What mark_frame_dirty asks to repaint: the cell with its outline and the mini-map strip.
    void dirty_rectangles_like_one_cell()
    {
        const vq::TimelineBands bands = timeline->bands();
        const int cell = timeline->cell_width();
        rectangles->update(timeline->x_for_frame(DIRTY_FRAME) - 3, bands.ruler - 2, cell + 6,
                           bands.cells_bottom - bands.ruler + 5);
        rectangles->update(0, bands.cells_bottom, rectangles->width(), bands.minimap + 2);
    }
};

void report_paints(benchmark::State &state, const PaintCounter &counter)
{
    state.counters["paints_per_iteration"] =
        double(counter.paints) / double(std::max<benchmark::IterationCount>(1, state.iterations()));
}

void render_whole(benchmark::State &state, QWidget &widget, PaintCounter &counter)
{
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    counter.paints = 0;
    for (auto _ : state) {
        widget.render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground);
        benchmark::DoNotOptimize(image.constBits());
    }
    report_paints(state, counter);
}

void timeline_full_repaint(benchmark::State &state)
{
    Setting setting(state);
    render_whole(state, *setting.timeline, setting.counter);
}

void rectangles_full_repaint(benchmark::State &state)
{
    Setting setting(state);
    render_whole(state, *setting.rectangles, setting.counter);
}

// Scrolled by a frame before each repaint, as while the user scrolls or the playhead pages on:
// the waveform band, kept between paints otherwise, is drawn anew every time.
void timeline_full_repaint_after_scrolling(benchmark::State &state)
{
    Setting setting(state);
    QImage image(setting.timeline->size(), QImage::Format_ARGB32_Premultiplied);
    QScrollBar &scroll_bar = setting.timeline->h_scrollbar();
    setting.counter.paints = 0;
    for (auto _ : state) {
        scroll_bar.setValue(1 - scroll_bar.value());
        setting.timeline->render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground);
        benchmark::DoNotOptimize(image.constBits());
    }
    report_paints(state, setting.counter);
}

void timeline_mark_frame_dirty(benchmark::State &state)
{
    Setting setting(state);
    setting.counter.paints = 0;
    for (auto _ : state) {
        setting.timeline->mark_frame_dirty(DIRTY_FRAME);
        repaint_pending(*setting.timeline, setting.counter);
    }
    report_paints(state, setting.counter);
}

void rectangles_one_cell_region(benchmark::State &state)
{
    Setting setting(state);
    setting.counter.paints = 0;
    for (auto _ : state) {
        setting.dirty_rectangles_like_one_cell();
        repaint_pending(*setting.rectangles, setting.counter);
    }
    report_paints(state, setting.counter);
}

void projects(benchmark::internal::Benchmark *benchmark)
{
    benchmark->ArgNames({"frames", "canvas"});
    benchmark->Args({2400, 4096})->Args({2400, 64})->Args({120, 4096});
    benchmark->Unit(benchmark::kMicrosecond);
}

BENCHMARK(timeline_full_repaint)->Apply(projects);
BENCHMARK(rectangles_full_repaint)->Apply(projects);
BENCHMARK(timeline_full_repaint_after_scrolling)->Apply(projects);
BENCHMARK(timeline_mark_frame_dirty)->Apply(projects);
BENCHMARK(rectangles_one_cell_region)->Apply(projects);

} // namespace
