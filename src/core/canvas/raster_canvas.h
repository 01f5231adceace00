#pragma once

// The drawing surface: the current frame of the project under a view of pan, zoom, rotation and
// mirror, with onion skins, playback proxies and the tools (freehand drawing, eyedropper, fill,
// selection and transform, shapes). It never owns the project; the window hands it over.
//
// Two coordinate spaces: widget coordinates (logical pixels of the widget) and canvas coordinates
// (pixels of the raster, origin at its top-left corner). canvas_transform() maps the second onto
// the first; every tool works in canvas coordinates.

#include "core/brushes/brush_engine.h"
#include "core/brushes/stroke.h"
#include "core/brushes/tile_undo.h"
#include "core/canvas/composite_texture.h"
#include "core/canvas/lru_cache.h"
#include "core/canvas/shape_geometry.h"
#include "core/fill/fill_controller.h"
#include "core/playback/playback_proxies.h"
#include "core/tablet/tablet_sample.h"

#include <QBrush>
#include <QColor>
#include <QCursor>
#include <QImage>
#include <QList>
#include <QOpenGLWidget>
#include <QPainterPath>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QSize>
#include <QTimer>
#include <QTransform>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QPainter;

namespace vq {

class RasterProject;

class RasterCanvas : public QOpenGLWidget
{
    Q_OBJECT

public:
    enum class ToolMode
    {
        draw,
        move,
        eyedropper,
        fill,
        select_rect,
        select_lasso,
        transform,
        shape,
    };
    enum class Navigation
    {
        none,
        pan,
        zoom,
        rotate,
        alt_pending,
    };
    enum class TransformKind
    {
        move,
        scale,
        rotate,
    };
    // Which layers the fill searches its region on.
    enum class FillReference
    {
        all,
        current,
        reference,
    };

    explicit RasterCanvas(RasterProject &project, QWidget *parent = nullptr);
    ~RasterCanvas() override;

    // --- view ------------------------------------------------------------------------------
    double zoom() const { return zoom_; }
    QPointF pan() const { return pan_; }
    double view_rotation() const { return view_rotation_; }
    bool view_flip_x() const { return view_flip_x_; }
    // The window's view commands write these directly; each repaints.
    void set_zoom(double zoom);
    void set_pan(QPointF pan);
    void set_view_rotation(double degrees);
    void set_view_flip_x(bool flip);
    // Zoom 1, no pan, no rotation, no mirror.
    void reset_view();
    Navigation navigation_mode() const { return navigation_mode_; }
    bool temporary_pan() const { return temporary_pan_; }
    void set_temporary_pan(bool active);

    // Widget pixels per canvas pixel.
    double view_scale() const;
    QTransform canvas_transform() const;
    QPolygonF canvas_polygon() const;
    // (0, 0) when the view cannot be inverted; no clamping to the raster.
    QPointF to_canvas(double x, double y) const;
    QRect dirty_to_screen(const QRectF &rect) const;

    // --- rendering -------------------------------------------------------------------------
    const QImage &composite() const { return composite_; }
    int composite_frame() const { return composite_frame_; }
    QRectF pending_dirty() const { return pending_dirty_; }
    bool refresh_pending() const { return refresh_timer_.isActive(); }
    bool onion_enabled() const { return onion_enabled_; }
    void set_onion_enabled(bool enabled);
    int onion_pre() const { return onion_pre_; }
    int onion_post() const { return onion_post_; }
    double onion_pre_opacity() const { return onion_pre_opacity_; }
    double onion_post_opacity() const { return onion_post_opacity_; }
    QString onion_pre_tint() const { return onion_pre_tint_; }
    QString onion_post_tint() const { return onion_post_tint_; }
    bool playback() const { return playback_; }
    std::size_t proxy_count() const { return proxies_.size(); }
    bool has_proxy(int frame) const { return proxies_.contains(frame); }
    const PlaybackProxies &proxies() const { return proxies_; }
    std::size_t onion_count() const { return onion_cache_.size(); }
    bool has_onion(int frame, const QString &tint) const
    {
        return onion_cache_.contains({frame, tint});
    }
    // The widget rectangle the last paint redrew: the whole widget, or only what changed since
    // the paint before it.
    QRect last_painted_rect() const { return last_painted_rect_; }
    // With no frame, both caches empty; with one, that frame's proxy and onion entries go (the
    // proxy is shared by the frames that hold the same drawings).
    void invalidate(std::optional<int> frame = std::nullopt);
    void set_onion_config(double pre, double post, double pre_opacity, double post_opacity,
                          const QString &pre_tint, const QString &post_tint);
    void set_playback(bool active);

    // --- tools -----------------------------------------------------------------------------
    RasterProject &project() const { return *project_; }
    QColor color() const { return brush_.color(); }
    double brush_size() const { return brush_.size(); }
    QString brush_preset() const { return brush_.preset(); }
    const BrushEngine &brush() const { return brush_; }
    QString tool_mode() const;
    bool drawing() const { return drawing_; }
    // Ends a stroke in progress as a release would; the rest of the drag draws nothing. A stroke
    // paints into its drawing in the store, so a command that may replace or remove that drawing
    // ends it first.
    void finish_stroke() { _finish_draw(); }

    void set_project(RasterProject &project);
    void set_preset(const QString &name);
    // Unknown modes are ignored.
    void set_tool_mode(const QString &mode);
    void set_pressure_options(double curve, double smoothing, bool tilt_enabled);
    void set_brush_size(double size);
    void set_color(const QColor &color);
    // The wall clock, in seconds, that separates pen from mouse input; tests put their own in.
    void set_wall_clock(std::function<double()> clock);

    // --- fill ------------------------------------------------------------------------------
    void set_fill_options(double tolerance, double gap_close, bool contiguous,
                          const QString &reference_mode, double expand = 1, double feather = 0,
                          bool preview = true);
    int fill_tolerance() const { return fill_tolerance_; }
    int fill_gap_close() const { return fill_gap_close_; }
    bool fill_contiguous() const { return fill_contiguous_; }
    QString fill_reference_mode() const;
    int fill_expand() const { return fill_expand_; }
    int fill_feather() const { return fill_feather_; }
    bool fill_preview_enabled() const { return fill_preview_enabled_; }
    bool fill_busy() const { return fill_busy_; }
    const QImage &fill_preview_image() const { return fill_preview_image_; }
    QRectF fill_preview_rect() const { return fill_preview_rect_; }
    void clear_fill_preview(bool cancel_pending = true);

    // --- selection and transform -----------------------------------------------------------
    const QPainterPath &selection_path() const { return selection_path_; }
    QPointF transform_pivot() const { return transform_pivot_; }
    QPointF transform_translate() const { return transform_translate_; }
    double transform_rotation() const { return transform_rotation_; }
    double transform_scale() const { return transform_scale_; }
    double transform_scale_x() const { return transform_scale_x_; }
    double transform_scale_y() const { return transform_scale_y_; }
    bool transforming() const { return transforming_; }
    // The two lines of the transform readout.
    std::pair<QString, QString> transform_readout() const;
    void clear_selection();
    void select_all();
    void set_transform_operation(const QString &operation);
    bool apply_selection_transform(double translate_x = 0.0, double translate_y = 0.0,
                                   double rotation = 0.0, double scale_x = 1.0,
                                   double scale_y = 1.0, std::optional<QPointF> pivot = {});
    bool flip_selection(bool horizontal);

    // --- shapes ----------------------------------------------------------------------------
    QString shape_type() const { return shape_name(shape_type_); }
    bool shaping() const { return shaping_; }
    void set_shape_type(const QString &name);
    void set_shape_options(bool stroke, bool fill, const QColor &fill_color);
    QPainterPath _shape_path(QPointF start, QPointF end) const;

    static QBrush _make_checker();
    static QCursor _make_fill_cursor();

public slots:
    void refresh_frame();
    // Queues a partial refresh of `rect` (canvas coordinates); flushes come at most every 8 ms.
    void refresh_region(const QRectF &rect);
    // The refresh timer's slot; call it to bring the composite up to date at once.
    void _flush_refresh_region();
    void prewarm_proxy(const QList<int> &frames);

signals:
    void status_changed(const QString &text);
    void undo_command(const vq::UndoRecord &record);
    void color_changed(const QColor &color);
    void selection_changed(bool present);
    void content_changed(int frame);

protected:
    void initializeGL() override;
    void paintGL() override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void tabletEvent(QTabletEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    // The key of a hover preview: a new request goes out only when one of these changes.
    struct FillPreviewKey
    {
        int px = 0;
        int py = 0;
        int frame = 0;
        int tolerance = 0;
        bool contiguous = true;
        FillReference reference = FillReference::all;
        int gap_close = 0;
        int expand = 0;
        QRgb color = 0;
        bool operator==(const FillPreviewKey &) const = default;
    };
    struct FillRequest
    {
        const RasterProject *project = nullptr;
        int frame = 0;
        QString layer;
        std::uint64_t revision = 0;
        QRgb color = 0;
        QPointF point;
    };
    struct PreviewRequest
    {
        FillPreviewKey key;
        double scale = 1.0;
        QRgb color = 0;
    };
    using OnionKey = std::pair<int, QString>;
    struct OnionSkin
    {
        QImage image;
        double opacity = 1.0;
    };
    // What a paint shows besides the composite's pixels and the cursor overlay. While it stays the
    // same, the framebuffer (kept from one paint to the next) is redrawn only where those changed.
    struct PaintedScene
    {
        QSize size;
        qreal pixel_ratio = 1.0;
        QTransform view;
        bool transparent_background = false;
        QString background_color;
        std::vector<std::pair<qint64, double>> onion_skins;
        qint64 fill_preview = 0;
        QRectF fill_preview_rect;
        QPainterPath selection;
        QPointF pivot;
        // Overlays that follow the pointer or the clock: playback, shape and transform drags and
        // the transform readout; any of them makes every paint a whole one.
        bool moving = false;
        bool operator==(const PaintedScene &) const = default;
    };

    // view (raster_canvas_view.cpp)
    bool _navigation_press(QPointF position, Qt::MouseButton button,
                           Qt::KeyboardModifiers modifiers);
    bool _navigation_move(QPointF position);
    void _navigation_release();

    // rendering (raster_canvas_render.cpp)
    QImage _onion_image(int frame, const QString &tint);
    QImage _proxy_image(int frame);
    std::vector<OnionSkin> _onion_skins();
    PaintedScene _painted_scene(const std::vector<OnionSkin> &skins) const;
    QRect _cursor_rect() const;
    QRect _repaint_area(const PaintedScene &scene, const QRect &cursor) const;
    void _ensure_composite();
    void _upload_composite();
    void _paint(QPainter &painter, const std::vector<OnionSkin> &skins, const QRect &area);
    void _paint_surround(QPainter &painter, const QRect &area);
    void _paint_composite(QPainter &painter, const QRect &area);
    void _paint_cursor(QPainter &painter);
    void _paint_transform_readout(QPainter &painter);
    void _release_texture();

    // input (raster_canvas_input.cpp)
    double _wall_time() const;
    bool _pen_recently() const;
    void _press(QPointF position, const TabletSample &sample, Qt::MouseButton button,
                Qt::KeyboardModifiers modifiers);
    void _move(QPointF position, const TabletSample &sample);
    void _release();
    void _set_mode_cursor();
    // Whether a change of the current frame's pixels on `changed` can be patched into the kept
    // composite (no filter or blend mode spreads it), and the bookkeeping once it has been.
    bool _composite_patchable(const Layer &changed) const;
    void _composite_patched(const QRect &rect);

    // freehand drawing and eyedropper (raster_canvas_draw.cpp)
    void _begin_draw(QPointF point, const TabletSample &sample);
    void _continue_draw(QPointF point, const TabletSample &sample);
    void _finish_draw();
    void _sample(QPointF point);
    bool _inside_raster(QPointF point) const;
    bool _active_layer_locked() const;

    // fill (raster_canvas_fill.cpp)
    QImage _fill_reference_image(double scale = 1.0);
    void _update_fill_preview(QPointF point);
    void _fill(QPointF point);
    void _forget_fill_requests();
    void _fill_preview_ready(int request_id, const std::optional<vq::FloodFillResult> &result);
    void _fill_ready(int request_id, const std::optional<vq::FloodFillResult> &result);
    void _fill_failed(const QString &kind, const QString &message);
    void _restore_fill_cursor();

    // selection and transform (raster_canvas_selection.cpp)
    void _begin_selection(QPointF point);
    void _update_selection(QPointF point);
    void _finish_selection();
    void _begin_transform(QPointF point, Qt::KeyboardModifiers modifiers);
    void _update_transform(QPointF point);
    void _finish_transform();
    QImage _selection_mask(const QPainterPath &path) const;

    // shapes (raster_canvas_shapes.cpp)
    void _begin_shape(QPointF point);
    void _finish_shape();

    RasterProject *project_;
    BrushEngine brush_;

    // view
    double zoom_ = 1.0;
    QPointF pan_;
    double view_rotation_ = 0.0;
    bool view_flip_x_ = false;
    Navigation navigation_mode_ = Navigation::none;
    bool temporary_pan_ = false;
    QPointF last_screen_{-1000.0, -1000.0};
    QPointF alt_pick_point_;
    QPointF alt_pick_screen_;
    bool alt_pick_moved_ = false;

    // rendering
    QImage composite_;
    int composite_frame_ = -1;
    QRectF pending_dirty_;
    QTimer refresh_timer_;
    PlaybackProxies proxies_;
    LruCache<OnionKey, QImage> onion_cache_{12};
    bool onion_enabled_ = true;
    int onion_pre_ = 1;
    int onion_post_ = 1;
    double onion_pre_opacity_ = 0.22;
    double onion_post_opacity_ = 0.18;
    QString onion_pre_tint_ = QStringLiteral("#D94B50");
    QString onion_post_tint_ = QStringLiteral("#3E9B72");
    bool playback_ = false;
    QBrush checker_;
    // The composite on the GPU, and what of it the texture still lacks: all of it, or a rectangle.
    CompositeTexture texture_;
    bool texture_stale_ = true;
    QRect texture_dirty_;
    // What the framebuffer shows: the scene and the cursor overlay's rectangle of the last paint.
    std::optional<PaintedScene> painted_scene_;
    QRect painted_cursor_;
    QRect last_painted_rect_;

    // tools
    ToolMode tool_mode_ = ToolMode::draw;
    bool drawing_ = false;
    // The freehand stroke in progress: its key stays the same even when the window moves on.
    std::unique_ptr<Stroke> stroke_;
    QPointF last_canvas_;
    double last_time_ = 0.0;
    TabletSample last_sample_ = mouse_sample();
    double last_tablet_time_ = 0.0;
    std::function<double()> wall_clock_;

    // fill
    int fill_tolerance_ = 26;
    int fill_gap_close_ = 1;
    bool fill_contiguous_ = true;
    FillReference fill_reference_mode_ = FillReference::all;
    int fill_expand_ = 1;
    int fill_feather_ = 0;
    bool fill_preview_enabled_ = true;
    QImage fill_preview_image_;
    QRectF fill_preview_rect_;
    std::optional<FillPreviewKey> fill_preview_key_;
    double fill_preview_time_ = 0.0;
    bool fill_busy_ = false;
    std::map<int, FillRequest> fill_request_context_;
    std::map<int, PreviewRequest> fill_preview_context_;
    FloodFillController fill_controller_;
    QCursor fill_cursor_;

    // selection and transform
    QPainterPath selection_path_;
    std::vector<QPointF> selection_points_;
    bool selecting_ = false;
    QPointF selection_start_;
    QPointF transform_pivot_;
    TransformKind transform_operation_ = TransformKind::move;
    TransformKind transform_kind_ = TransformKind::move;
    bool transforming_ = false;
    QPointF transform_start_;
    QPointF transform_translate_;
    double transform_rotation_ = 0.0;
    double transform_scale_ = 1.0;
    double transform_scale_x_ = 1.0;
    double transform_scale_y_ = 1.0;
    QImage transform_preview_image_;
    QTransform transform_matrix_;

    // shapes
    ShapeType shape_type_ = ShapeType::line;
    bool shape_stroke_ = true;
    bool shape_fill_ = false;
    QColor shape_fill_color_{QStringLiteral("#FFFFFF")};
    bool shaping_ = false;
    QPointF shape_start_;
    QPointF shape_end_;
};

} // namespace vq
