#pragma once

// The strip of frame cells under the canvas: a ruler of frame numbers, one row of cells for all
// layers, a mini-map of the whole range, the sound track's waveform and a scroll bar.
//
// The view is passive: it reads the project it is given and announces what the user asks for
// through its signals; it never changes the project. Its selection mirrors the engine's.

#include "core/layers/raster_project.h"

#include <QImage>
#include <QList>
#include <QStaticText>
#include <QWidget>

#include <map>
#include <optional>
#include <set>
#include <vector>

class QScrollBar;

namespace vq {

// The horizontal bands from the top, in pixels: the ruler [0, ruler), the cells
// [ruler, cells_bottom), the mini-map, the waveform, and the scroll bar in the last `scrollbar`.
struct TimelineBands
{
    int ruler = 0;
    int cells_bottom = 0;
    int minimap = 0;
    int waveform = 0;
    int scrollbar = 0;
};

class TimelineWidget : public QWidget
{
    Q_OBJECT

public:
    enum class PointerMode
    {
        Idle,
        Scrub,
        KeyPending,
        KeyDrag
    };

    // The project stays owned by the caller; it must outlive the widget or be replaced first.
    explicit TimelineWidget(RasterProject &project, QWidget *parent = nullptr);

    RasterProject &project() const { return *project_; }
    int cell_width() const { return cell_width_; }
    int offset() const { return offset_; }
    QList<int> selected_frames() const
    {
        return {selected_frames_.begin(), selected_frames_.end()};
    }
    QList<int> cache_frames() const { return {cache_frames_.begin(), cache_frames_.end()}; }
    PointerMode mode() const { return mode_; }
    int press_frame() const { return press_frame_; }
    int drag_delta() const { return drag_delta_; }
    QScrollBar &h_scrollbar() const { return *h_scrollbar_; }

    TimelineBands bands() const;
    int visible_count() const;
    int largest_offset() const;
    int frame_at(double x) const;
    int x_for_frame(int frame) const;

    void set_project(RasterProject &project);

public slots:
    void set_selected_frames(const QList<int> &frames);
    void sync_range();
    void set_cache_frames(const QList<int> &frames);
    void mark_frame_dirty(int frame);
    void ensure_frame_visible(int frame);

signals:
    void frame_requested(int frame);
    void selection_requested(const QList<int> &frames);
    void move_requested(const QList<int> &frames, int delta);
    void copy_requested();
    void paste_requested();
    void delete_requested();
    void hold_requested(int frame);
    void insert_blank_requested(int frame);
    void remove_inbetween_requested(int frame);
    void scrub_started();
    void scrubbed(int frame);
    void scrub_finished();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void tabletEvent(QTabletEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    void _apply_height_limits();
    void _sync_scrollbar();
    void _on_scrollbar_moved(int value);

    // Painting (timeline_ui.cpp).
    bool _is_drawing_frame(int frame) const;
    bool _is_key_of_any_layer(int frame) const;
    // What the paint reads of the project for one frame on screen.
    struct CellFacts
    {
        bool drawing = false;    // a key of some layer there may hold drawing data
        bool any_key = false;    // some layer has a key there
        bool active_key = false; // the active layer has a key there
        bool held = false;       // the active layer holds an earlier key there
    };
    std::vector<CellFacts> _cell_facts(int first, int last) const;

    // What a cell shows in its column of the cells band, the ground around it included. The
    // current frame's wide outline is no part of it: it reaches into the neighbouring columns
    // and is drawn over them.
    struct CellLook
    {
        enum class Outline : char
        {
            Plain,
            Selected,
            None
        };
        enum class Mark : char
        {
            None,
            DrawingKey,
            BlankKey,
            Hold
        };
        QRgb fill = 0;
        Outline outline = Outline::Plain;
        bool cache_bar = false;
        Mark mark = Mark::None;
        auto operator<=>(const CellLook &) const = default;
    };
    CellLook _cell_look(int frame, const CellFacts &facts) const;
    void _draw_cell(QPainter &painter, const QRect &column, const CellLook &look);
    // A look drawn once into an image of one column, copied to every cell that shows it. The
    // images are kept for one cell size and pixel ratio.
    const QImage &_cell_tile(const CellLook &look, const QSize &column, qreal ratio);
    void _paint_minimap(QPainter &painter, int top, int height, bool copy_kept_images);
    void _draw_minimap_marks(QPainter &painter, int top, int height);
    // The band's ground and key marks, kept until the marks change.
    const QImage &_minimap_band(int height, qreal ratio);
    void _paint_waveform(QPainter &painter, int top, int height, const QRect &dirty,
                         bool copy_kept_images);
    // The bars of the pixel columns `left` to `right` in a band at `top`.
    std::vector<QRect> _waveform_bars(int top, int height, int left, int right) const;
    // The band with its bars, kept while the peaks and what is scrolled into view stay the same.
    const QImage &_waveform_band(int height, qreal ratio);

    // The mini-map's key marks are kept between paints as one row of pixels, a column each,
    // since building them walks every key of every layer; stretched over the band's ground they
    // make the band's image. They are built again when the stamp of the key data differs or
    // after sync_range and set_project; mark_frame_dirty patches its frame's column of both.
    struct MinimapStamp
    {
        const RasterProject *project = nullptr;
        int frame_start = 0;
        int frame_end = 0;
        int width = 0;
        std::size_t layers = 0;
        std::size_t keys = 0;
        std::size_t nonempty = 0;
        bool operator==(const MinimapStamp &) const = default;
    };
    MinimapStamp _minimap_stamp() const;
    int _minimap_x(int frame) const;
    QRgb _minimap_pixel_of_column(int frame) const;
    const QImage &_minimap_row();
    // Everything the waveform band's pixels follow.
    struct WaveformStamp
    {
        std::vector<double> peaks;
        int frame_start = 0;
        int frame_end = 0;
        int offset = 0;
        int cell_width = 0;
        QSize size;
        qreal ratio = 1.0;
        bool operator==(const WaveformStamp &) const = default;
    };
    // The laid-out text of a frame number for the ruler.
    const QStaticText &_number_text(int frame);
    // The key marker of a cell, drawn once per size.
    const QImage &_key_marker(const QSize &size, bool drawing);

    // Pointer steps shared by mouse and pen (timeline_ui_input.cpp).
    void _pointer_press(const QPointF &position, Qt::KeyboardModifiers modifiers);
    void _pointer_move(const QPointF &position);
    void _pointer_release(const QPointF &position);
    void _scrub_emission(double x, bool forced);
    std::set<int> _click_selection(int frame, Qt::KeyboardModifiers modifiers) const;
    bool _selection_holds_active_key() const;
    bool _is_mouse_copy_of_pen() const;

    RasterProject *project_;
    int cell_width_ = 28;
    int offset_ = 0;
    std::set<int> selected_frames_;
    PointerMode mode_ = PointerMode::Idle;
    int press_frame_ = 1;
    double press_x_ = 0.0;
    int drag_delta_ = 0;
    std::set<int> cache_frames_;
    std::optional<int> _last_scrub_frame;
    double _last_tablet_event = 0.0;
    bool _tablet_grabbed = false;
    double _wheel_accumulator = 0.0;
    QScrollBar *h_scrollbar_;
    QImage minimap_row_;
    std::optional<MinimapStamp> minimap_stamp_;
    QImage minimap_band_;
    std::optional<WaveformStamp> waveform_stamp_;
    QImage waveform_band_;
    std::map<CellLook, QImage> cell_tiles_;
    std::map<int, QStaticText> number_texts_;
    QImage drawing_marker_;
    QImage blank_marker_;
};

} // namespace vq
