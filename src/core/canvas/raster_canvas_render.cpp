/*
 * Paints the canvas through OpenGL and keeps its pixels in step with the project. refresh_region
 * gathers changed rectangles until a timer patches them into composite_, while refresh_frame
 * rebuilds the whole composite. texture_stale_ and texture_dirty_ then tell the next paint what
 * the texture lacks. paintGL compares a snapshot of the scene with the last painted one to pick
 * the area to redraw, uploads the composite, and only then draws, cut to that area. During
 * playback proxy images take the composite's place.
 */
#include "core/canvas/raster_canvas.h"

#include "core/constants.h"
#include "core/layers/image_functions.h"
#include "core/layers/raster_project.h"

#include <QFontMetrics>
#include <QMatrix4x4>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <cmath>

namespace vq {

namespace {

// Counted from the first changed rectangle; later ones join the same flush without restarting the
// wait.
constexpr int REFRESH_INTERVAL_MS = 8;

// Only the first letter decides, in either case: for 'm', both "Magenta" and "mint" give `chosen`.
// An empty choice gives `otherwise`.
QString tint_for(const QString &choice, char letter, const char *chosen, const char *otherwise)
{
    const QString lower = choice.toLower();
    return QLatin1String(!lower.isEmpty() && lower.front() == QLatin1Char(letter) ? chosen
                                                                                  : otherwise);
}

QString signed_one_decimal(double value)
{
    // Adding 0.0 turns a negative zero into zero, so no "-0.0" is shown.
    return QString::asprintf("%+.1f", value + 0.0);
}

// Cuts native drawing to `area` of the widget (logical pixels, a whole number of device pixels
// each), or lets it reach the whole widget when `area` is all of it.
void cut_native_drawing(QOpenGLFunctions &gl, const QRect &area, const QWidget &widget)
{
    if (area == widget.rect()) {
        // Lifts any earlier cut, which would otherwise still limit a whole paint.
        gl.glDisable(GL_SCISSOR_TEST);
        return;
    }
    // The cast loses nothing for a partial area, since _repaint_area returns one only at a
    // whole-number ratio.
    const int ratio = static_cast<int>(widget.devicePixelRatioF());
    // The framebuffer's rows run bottom up.
    const int bottom = (widget.height() - area.y() - area.height()) * ratio;
    gl.glEnable(GL_SCISSOR_TEST);
    // The origin is the lower left corner in device pixels. In a widget 600 high at ratio 2, an
    // area with y 100 and height 50 gets bottom (600 - 100 - 50) * 2 = 900.
    gl.glScissor(area.x() * ratio, bottom, area.width() * ratio, area.height() * ratio);
}

QString one_decimal(double value)
{
    return QString::asprintf("%.1f", value + 0.0);
}

QString title_case(RasterCanvas::TransformKind kind)
{
    switch (kind) {
    case RasterCanvas::TransformKind::move:
        return QStringLiteral("Move");
    case RasterCanvas::TransformKind::scale:
        return QStringLiteral("Scale");
    case RasterCanvas::TransformKind::rotate:
        return QStringLiteral("Rotate");
    }
    return {};
}

} // namespace

RasterCanvas::RasterCanvas(RasterProject &project, QWidget *parent)
    : QOpenGLWidget(parent), project_(&project), proxies_(project), fill_controller_(this)
{
    connect(&fill_controller_, &FloodFillController::preview_ready, this,
            &RasterCanvas::_fill_preview_ready);
    connect(&fill_controller_, &FloodFillController::fill_ready, this, &RasterCanvas::_fill_ready);
    connect(&fill_controller_, &FloodFillController::failed, this, &RasterCanvas::_fill_failed);
    // One timeout per batch; refresh_region starts the timer again for the next one.
    refresh_timer_.setSingleShot(true);
    refresh_timer_.setInterval(REFRESH_INTERVAL_MS);
    connect(&refresh_timer_, &QTimer::timeout, this, &RasterCanvas::_flush_refresh_region);
    fill_cursor_ = _make_fill_cursor();
    checker_ = _make_checker();
    // Starts at the centre of the raster: 1920 by 1080 gives (960, 540).
    transform_pivot_ = QPointF(project.width * 0.5, project.height * 0.5);

    setProperty(NATIVE_TABLET_INPUT_PROPERTY, true);
    // Moves must arrive with no button held, because the brush ring and the fill preview follow a
    // hovering pointer. WA_TabletTracking below does the same for the pen.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_TabletTracking);
    setMinimumSize(640, 360);
    // The framebuffer keeps its pixels from one paint to the next, so that a paint after a small
    // change redraws only that part of the widget.
    setUpdateBehavior(QOpenGLWidget::PartialUpdate);
    // Works without a GL context: it builds the composite and marks the texture stale, and the
    // upload waits for paintGL.
    refresh_frame();
}

RasterCanvas::~RasterCanvas()
{
    // Comes first, while the context still exists, because freeing a texture needs it current.
    _release_texture();
    // The base class destroys the context after this object is gone; its last signal must not
    // reach this object's slots then.
    if (context())
        disconnect(context(), nullptr, this, nullptr);
}

void RasterCanvas::initializeGL()
{
    // A new context (the widget moved to another window) starts without our texture.
    texture_stale_ = true;
    // The new framebuffer holds none of the old pixels, so forgetting the painted scene forces a
    // whole repaint. The connection below is unique because this method can run once per context.
    painted_scene_.reset();
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &RasterCanvas::_release_texture,
            Qt::UniqueConnection);
}

void RasterCanvas::_release_texture()
{
    // Without a context no texture can have been uploaded, so there is nothing to free.
    if (!context())
        return;
    makeCurrent();
    texture_.release();
    doneCurrent();
    // Makes the next paint upload the whole composite instead of just its changed part.
    texture_stale_ = true;
}

// One tile is two by two squares of 12 pixels. _paint fills with it under the canvas transform, so
// the squares scale with the view.
QBrush RasterCanvas::_make_checker()
{
    QImage image(24, 24, argb32());
    image.fill(QColor(QStringLiteral("#D7D7D7")));
    QPainter painter(&image);
    painter.fillRect(0, 0, 12, 12, QColor(QStringLiteral("#EEEEEE")));
    painter.fillRect(12, 12, 12, 12, QColor(QStringLiteral("#EEEEEE")));
    painter.end();
    return QBrush(QPixmap::fromImage(image));
}

void RasterCanvas::refresh_frame()
{
    // Moving on mid-stroke ends the stroke first: the eviction below may take its image away.
    if (drawing_ && stroke_ && stroke_->frame() != project_->current_frame)
        _finish_draw();
    refresh_timer_.stop();
    // The full composite built below covers any region still waiting for a patch.
    pending_dirty_ = QRectF();
    project_->evict_around(project_->current_frame);
    composite_ = project_->composite(project_->current_frame);
    // Kept beside the image so that _ensure_composite and _composite_patchable can tell whether it
    // belongs to the current frame.
    composite_frame_ = project_->current_frame;
    texture_stale_ = true;
    update();
}

// Takes canvas coordinates and only records the change; the composite is not touched until
// _flush_refresh_region runs. Parts outside the raster are cut off, and an empty rest is ignored.
void RasterCanvas::refresh_region(const QRectF &rect)
{
    const QRectF inside = rect.intersected(QRectF(0, 0, project_->width, project_->height));
    if (inside.isEmpty())
        return;
    // The union is a bounding box: 10 by 10 changes at (0, 0) and (90, 90) become one patch of 100
    // by 100.
    pending_dirty_ = pending_dirty_.isEmpty() ? inside : pending_dirty_.united(inside);
    // A running timer is left alone. Restarting it on each call would put the flush off for as
    // long as a fast stroke lasts.
    if (!refresh_timer_.isActive())
        refresh_timer_.start();
}

void RasterCanvas::_flush_refresh_region()
{
    refresh_timer_.stop();
    // Rounds outwards, so partly covered pixels are included: an extent from 10.2 to 20.7 becomes
    // 10 to 21. The result is then cut to the raster again.
    const QRect aligned =
        pending_dirty_.toAlignedRect().intersected(QRect(0, 0, project_->width, project_->height));
    pending_dirty_ = QRectF();
    if (aligned.isEmpty())
        return;
    // The test looks at the active layer, which is taken to be the one that changed. If a patch
    // will not do, the whole frame is rebuilt.
    if (!_composite_patchable(project_->active_layer())) {
        refresh_frame();
        return;
    }
    // In place: a fill's worker that shared the composite has let go of it by now, and the patch
    // detaches it from anyone who still holds it.
    project_->composite_into(composite_, project_->current_frame, aligned);
    _composite_patched(aligned);
}

// A patch is allowed only for an unfiltered layer in Normal blend mode, and only into an existing
// composite of the current frame. Patching another frame's composite would mix two frames in one
// image.
bool RasterCanvas::_composite_patchable(const Layer &changed) const
{
    return changed.filter_name == QLatin1String("None") &&
           changed.blend_mode == QLatin1String("Normal") && !composite_.isNull() &&
           composite_frame_ == project_->current_frame;
}

// Call this after composite_ has changed inside `rect`, given in canvas pixels. The rectangles add
// up in texture_dirty_ until the next upload, so several patches between two paints are not lost.
void RasterCanvas::_composite_patched(const QRect &rect)
{
    texture_dirty_ = texture_dirty_.united(rect);
    proxies_.invalidate(project_->current_frame);
    update(dirty_to_screen(rect));
}

// No frame means every frame. Only the proxy and onion caches are dropped; composite_ stays and no
// repaint is requested, so that is up to the caller.
void RasterCanvas::invalidate(std::optional<int> frame)
{
    proxies_.invalidate(frame);
    if (!frame) {
        onion_cache_.clear();
        return;
    }
    // The key pairs frame and tint, so comparing the frame alone removes that frame's images in
    // both tints.
    onion_cache_.erase_if([&](const OnionKey &key) { return key.first == *frame; });
}

// Returns the frame's composite at ONION_SCALE, flattened to a single colour. The tint is part of
// the cache key, so a changed tint makes a new image instead of reusing the old one.
QImage RasterCanvas::_onion_image(int frame, const QString &tint)
{
    if (const QImage *cached = onion_cache_.find({frame, tint}))
        return *cached;
    const QImage base = project_->composite(frame, ONION_SCALE);
    QImage image(base.size(), argb32());
    image.fill(Qt::transparent);
    // A painter cannot begin on a null image, which is what an empty composite size gives.
    if (!image.isNull()) {
        QPainter painter(&image);
        painter.drawImage(0, 0, base);
        // SourceIn keeps the alpha already there and replaces the colour: a half-transparent pixel
        // becomes half-transparent tint, and an empty one stays empty.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), QColor(tint));
    }
    return onion_cache_.insert({frame, tint}, image);
}

QImage RasterCanvas::_proxy_image(int frame)
{
    return proxies_.image(frame);
}

void RasterCanvas::prewarm_proxy(const QList<int> &frames)
{
    proxies_.prewarm(frames);
}

void RasterCanvas::set_onion_enabled(bool enabled)
{
    onion_enabled_ = enabled;
    update();
}

void RasterCanvas::set_onion_config(double pre, double post, double pre_opacity,
                                    double post_opacity, const QString &pre_tint,
                                    const QString &post_tint)
{
    // Clamped before the truncation, so that no value overflows the conversion.
    onion_pre_ = static_cast<int>(clamp(pre, 0, ONION_MAX_PRE));
    onion_post_ = static_cast<int>(clamp(post, 0, ONION_MAX_POST));
    onion_pre_opacity_ = clamp(pre_opacity, 0.0, 1.0);
    onion_post_opacity_ = clamp(post_opacity, 0.0, 1.0);
    // Whatever does not start with 'm' here, or 'b' below, takes the second colour, so an unknown
    // name still gives a valid tint.
    onion_pre_tint_ = tint_for(pre_tint, 'm', "#C94BA8", "#D94B50");
    onion_post_tint_ = tint_for(post_tint, 'b', "#4A8FE7", "#3E9B72");
    update();
}

void RasterCanvas::set_playback(bool active)
{
    // Starting playback abandons a stroke, shape or selection in progress without calling its
    // finish step. Until playback stops, the event handlers refuse new presses and moves.
    if (active) {
        playback_ = true;
        refresh_timer_.stop();
        pending_dirty_ = QRectF();
        drawing_ = false;
        stroke_.reset();
        shaping_ = false;
        selecting_ = false;
        if (fill_busy_) {
            fill_request_context_.clear();
            fill_busy_ = false;
        }
        clear_fill_preview();
        unsetCursor();
    } else {
        playback_ = false;
        if (tool_mode_ == ToolMode::fill)
            setCursor(fill_cursor_);
    }
    update();
}

void RasterCanvas::paintGL()
{
    // Playback draws proxies, so neither the composite nor its upload is needed then.
    if (!playback_)
        _ensure_composite();
    const std::vector<OnionSkin> skins = _onion_skins();
    PaintedScene scene = _painted_scene(skins);
    const QRect cursor = _cursor_rect();
    // Must come before the two assignments below, since it compares against the previous scene and
    // cursor. It must also precede _upload_composite, which clears the texture_dirty_ rectangle
    // read here.
    const QRect area = _repaint_area(scene, cursor);
    painted_scene_ = std::move(scene);
    painted_cursor_ = cursor;
    last_painted_rect_ = area;
    // Before any drawing: the driver finishes the draws queued so far before it writes into a
    // texture that they might read.
    if (!playback_)
        _upload_composite();
    // Nothing differs from the last paint, and the framebuffer has kept its pixels.
    if (area.isEmpty())
        return;
    QPainter painter(this);
    _paint(painter, skins, area);
}

std::vector<RasterCanvas::OnionSkin> RasterCanvas::_onion_skins()
{
    if (playback_ || !onion_enabled_)
        return {};
    const auto [previous, following] =
        project_->neighbour_keys(project_->current_frame, std::min(onion_pre_, ONION_MAX_PRE),
                                 std::min(onion_post_, ONION_MAX_POST));
    std::vector<OnionSkin> skins;
    for (const int frame : previous) // ascending: the farthest first
        skins.push_back({_onion_image(frame, onion_pre_tint_), onion_pre_opacity_});
    // Skins are painted in list order, so those of following frames lie over those of previous
    // ones.
    for (const int frame : following)
        skins.push_back({_onion_image(frame, onion_post_tint_), onion_post_opacity_});
    return skins;
}

// Records what the picture depends on apart from the composite's pixels and the cursor, which have
// rectangles of their own. If two snapshots are equal, pixels outside those rectangles can be
// kept. Anything new that _paint draws has to be recorded here or set `moving`.
RasterCanvas::PaintedScene RasterCanvas::_painted_scene(const std::vector<OnionSkin> &skins) const
{
    PaintedScene scene;
    scene.size = size();
    scene.pixel_ratio = devicePixelRatioF();
    scene.view = canvas_transform();
    scene.transparent_background = project_->transparent_background;
    scene.background_color = project_->background_color;
    // The cache key stands for the pixels: comparing it is cheap, and an image that was rebuilt
    // has a new one.
    for (const OnionSkin &skin : skins)
        scene.onion_skins.emplace_back(skin.image.cacheKey(), skin.opacity);
    if (tool_mode_ == ToolMode::fill && !fill_preview_image_.isNull() &&
        !fill_preview_rect_.isEmpty()) {
        scene.fill_preview = fill_preview_image_.cacheKey();
        scene.fill_preview_rect = fill_preview_rect_;
    }
    // The pivot counts only along with a selection, because its cross is drawn only then.
    if (!selection_path_.isEmpty()) {
        scene.selection = selection_path_;
        scene.pivot = transform_pivot_;
    }
    // Shape, drag and readout change without a trace in the snapshot, so while they may show, the
    // whole widget is repainted.
    scene.moving = playback_ || shaping_ || transforming_ || tool_mode_ == ToolMode::transform;
    return scene;
}

// Gives the widget rectangle that _paint_cursor may touch, empty where it draws nothing. The two
// must agree: a ring larger than this would leave traces as it moves.
QRect RasterCanvas::_cursor_rect() const
{
    if (playback_)
        return {};
    // Each reach goes two pixels beyond the overlay's pen, for its antialiased edge.
    if (tool_mode_ == ToolMode::draw) {
        // Brush size 20 at view scale 2 has a radius of 20 and so a reach of 23.
        const double reach = std::max(0.5, brush_.size() * view_scale() * 0.5) + 3.0;
        return QRectF(last_screen_ - QPointF(reach, reach), last_screen_ + QPointF(reach, reach))
            .toAlignedRect();
    }
    if (tool_mode_ == ToolMode::fill) {
        const QPointF centre = last_screen_ + QPointF(15, 15);
        // Disc radius, half of the 1.5 pen, and the margin: 8.75 in all.
        const double reach = 6.0 + 0.75 + 2.0;
        return QRectF(centre - QPointF(reach, reach), centre + QPointF(reach, reach))
            .toAlignedRect();
    }
    return {};
}

// Returns the whole widget unless the last paint's pixels can be kept. Otherwise it is the box
// around the old cursor, the new cursor and the changed texels: the old place has to be erased and
// the new one drawn. The box may be empty.
QRect RasterCanvas::_repaint_area(const PaintedScene &scene, const QRect &cursor) const
{
    // Native drawing is cut to the same device pixels as the painter's clip only when a logical
    // pixel is a whole number of them.
    const qreal ratio = scene.pixel_ratio;
    // Ratio 2.0 passes, while 1.5 fails against its floor of 1 and leads to a whole repaint.
    const bool whole_pixels = ratio == std::floor(ratio);
    // A stale or wrongly sized texture rules out a partial paint, because texture_dirty_ then no
    // longer describes all that changes on screen.
    const bool kept = painted_scene_ && *painted_scene_ == scene && !scene.moving && whole_pixels &&
                      !texture_stale_ && texture_.holds(composite_.size());
    if (!kept)
        return rect();
    // Each part is cut to the widget first: a cursor that has not arrived yet lies far outside.
    QRect area = painted_cursor_.intersected(rect()).united(cursor.intersected(rect()));
    if (!texture_dirty_.isEmpty()) {
        // Bilinear sampling reaches one texel beyond the changed ones.
        const QRectF reach = QRectF(texture_dirty_).adjusted(-1, -1, 1, 1);
        area = area.united(dirty_to_screen(reach).intersected(rect()));
    }
    return area;
}

// Catches a current frame that moved on without refresh_frame. Changed content within the same
// frame is not noticed here; that comes through the refresh methods.
void RasterCanvas::_ensure_composite()
{
    if (!composite_.isNull() && composite_frame_ == project_->current_frame)
        return;
    composite_ = project_->composite(project_->current_frame);
    composite_frame_ = project_->current_frame;
    texture_stale_ = true;
}

void RasterCanvas::_paint(QPainter &painter, const std::vector<OnionSkin> &skins, const QRect &area)
{
    // The length of one screen pixel in canvas units: 0.25 at view scale 4. The floor of 0.02
    // keeps it at 50 or less and avoids a division by zero.
    const double cosmetic = 1.0 / std::max(0.02, view_scale());
    const QRectF raster(0, 0, project_->width, project_->height);
    // A paint of part of the widget draws everything a whole paint draws, cut to that part.
    if (area != rect())
        painter.setClipRect(area);
    _paint_surround(painter, area);

    painter.save();
    painter.setTransform(canvas_transform());
    // Intersecting matters: replacing the clip would undo the cut to `area` set above.
    painter.setClipRect(raster, Qt::IntersectClip);
    if (project_->transparent_background)
        painter.fillRect(raster, checker_);
    else
        painter.fillRect(raster, QColor(project_->background_color));
    painter.setRenderHint(QPainter::SmoothPixmapTransform);

    if (playback_) {
        // Drawn into the full raster rectangle, so a proxy of another size is stretched to fit.
        // The onion skins below rely on the same.
        painter.drawImage(raster, _proxy_image(project_->current_frame));
    } else {
        for (const OnionSkin &skin : skins) {
            painter.setOpacity(skin.opacity);
            painter.drawImage(raster, skin.image);
        }
        // The skins leave their own opacity behind, which must not carry over to what follows.
        painter.setOpacity(1.0);
        _paint_composite(painter, area);

        if (tool_mode_ == ToolMode::fill && !fill_preview_image_.isNull() &&
            !fill_preview_rect_.isEmpty()) {
            painter.setOpacity(0.42);
            painter.drawImage(fill_preview_rect_, fill_preview_image_);
            painter.setOpacity(1.0);
        }
        if (shaping_) {
            if (shape_stroke_) {
                // The outline is never thinner than one screen pixel, so a small brush still shows
                // when zoomed out.
                QPen pen(brush_.color(), std::max(cosmetic, brush_.size()), Qt::DashLine,
                         Qt::RoundCap);
                painter.setPen(pen);
            } else {
                painter.setPen(Qt::NoPen);
            }
            QColor fill = shape_fill_color_;
            fill.setAlpha(90);
            painter.setBrush(shape_fill_ ? QBrush(fill) : QBrush(Qt::NoBrush));
            painter.drawPath(_shape_path(shape_start_, shape_end_));
            painter.setBrush(Qt::NoBrush);
        }
        if (transforming_ && !transform_preview_image_.isNull()) {
            painter.save();
            painter.setOpacity(0.78);
            // Qt applies the left factor first: the drag acts in canvas coordinates, and the view
            // transform follows.
            painter.setTransform(transform_matrix_ * canvas_transform());
            painter.drawImage(QPointF(0, 0), transform_preview_image_);
            painter.restore();
        }
        if (!selection_path_.isEmpty()) {
            // The stored path and pivot stay as they are during a drag; only the mapped copies
            // drawn here follow it.
            const QTransform drag = transforming_ ? transform_matrix_ : QTransform();
            painter.setPen(QPen(QColor(QStringLiteral("#20B8D8")), cosmetic, Qt::DashLine));
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(drag.map(selection_path_));
            // Arms of six screen pixels in canvas units: 3 at view scale 2. The cross keeps its
            // size at any zoom above the floor.
            const double r = 6.0 / std::max(0.02, view_scale());
            const QPointF pivot = drag.map(transform_pivot_);
            painter.setPen(QPen(QColor(QStringLiteral("#F4C443")), cosmetic));
            painter.drawLine(pivot - QPointF(r, 0), pivot + QPointF(r, 0));
            painter.drawLine(pivot - QPointF(0, r), pivot + QPointF(0, r));
        }
    }
    painter.restore();

    // The restore brought back widget coordinates and the cut to `area`, so the border and cursor
    // below have pen widths that do not depend on zoom.
    painter.setOpacity(1.0);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(QStringLiteral("#656A70")), 1.0));
    painter.drawPolygon(canvas_polygon());
    if (!playback_) {
        _paint_cursor(painter);
        if (tool_mode_ == ToolMode::transform)
            _paint_transform_readout(painter);
    }
}

void RasterCanvas::_paint_surround(QPainter &painter, const QRect &area)
{
    const QColor surround(QStringLiteral("#202225"));
    // Clearing is one memory fill, where a painted rectangle is a full pass of fragments.
    if (QOpenGLContext *context = QOpenGLContext::currentContext()) {
        // Raw GL calls must stay between the begin and end calls, which let the painter flush its
        // work and set its own state up again.
        painter.beginNativePainting();
        QOpenGLFunctions *gl = context->functions();
        // glClear ignores the painter's clip but obeys the scissor; without this cut a partial
        // paint would wipe the pixels that were kept.
        cut_native_drawing(*gl, area, *this);
        gl->glClearColor(surround.redF(), surround.greenF(), surround.blueF(), 1.0f);
        gl->glClear(GL_COLOR_BUFFER_BIT);
        painter.endNativePainting();
        return;
    }
    // Without a GL context the painter's clip does the cutting.
    painter.fillRect(rect(), surround);
}

void RasterCanvas::_upload_composite()
{
    if (composite_.isNull() || !QOpenGLContext::currentContext())
        return;
    // A failed upload leaves the texture marked stale, so the next paint tries again with the
    // whole image.
    if (texture_stale_ || !texture_.holds(composite_.size()))
        texture_stale_ = !texture_.upload(composite_);
    else if (!texture_dirty_.isEmpty())
        texture_.upload(composite_, texture_dirty_);
    // Cleared after a whole upload too, since that covers every changed part.
    texture_dirty_ = QRect();
}

void RasterCanvas::_paint_composite(QPainter &painter, const QRect &area)
{
    if (composite_.isNull())
        return;
    QOpenGLContext *context = QOpenGLContext::currentContext();
    // Without a usable texture the painter draws the image itself, so a failed upload does not
    // leave the canvas blank.
    if (!context || !texture_.holds(composite_.size())) {
        painter.drawImage(QRectF(0, 0, project_->width, project_->height), composite_);
        return;
    }
    painter.beginNativePainting();
    if (area != rect())
        cut_native_drawing(*context->functions(), area, *this);
    QMatrix4x4 widget_to_clip;
    // Top is 0 and bottom is the height, which turns the y axis over: widget (0, 0) lands at clip
    // (-1, 1).
    widget_to_clip.ortho(0.0f, float(width()), float(height()), 0.0f, -1.0f, 1.0f);
    // The right factor applies first: canvas to widget, then widget to clip space.
    texture_.draw(widget_to_clip * QMatrix4x4(canvas_transform()));
    painter.endNativePainting();
}

void RasterCanvas::_paint_cursor(QPainter &painter)
{
    painter.setRenderHint(QPainter::Antialiasing);
    if (tool_mode_ == ToolMode::draw) {
        painter.setPen(QPen(QColor(QStringLiteral("#F3C84B")), 1.0));
        painter.setBrush(Qt::NoBrush);
        // Keep this in step with _cursor_rect, which works out the same radius for the repaint.
        const double radius = std::max(0.5, brush_.size() * view_scale() * 0.5);
        painter.drawEllipse(last_screen_, radius, radius);
    } else if (tool_mode_ == ToolMode::fill) {
        // Set off from the pointer so that the disc does not hide the point to be filled.
        const QPointF centre = last_screen_ + QPointF(15, 15);
        painter.setPen(QPen(QColor(QStringLiteral("#F3F5F6")), 1.5));
        painter.setBrush(brush_.color());
        painter.drawEllipse(centre, 6.0, 6.0);
        painter.setPen(QPen(QColor(QStringLiteral("#202225")), 1.0));
        painter.drawLine(centre - QPointF(3, 0), centre + QPointF(3, 0));
    }
}

std::pair<QString, QString> RasterCanvas::transform_readout() const
{
    const TransformKind kind = transforming_ ? transform_kind_ : transform_operation_;
    // With no drag running, scale and rotate show a translation of zero; move shows the stored
    // one.
    const bool translated = transforming_ || kind == TransformKind::move;
    const QPointF t = translated ? transform_translate_ : QPointF();
    const double sx = transform_scale_x_ * 100.0;
    const double sy = transform_scale_y_ * 100.0;
    const QString first =
        QStringLiteral("%1   TX %2   TY %3")
            .arg(title_case(kind), signed_one_decimal(t.x()), signed_one_decimal(t.y()));
    const QString rotation = signed_one_decimal(transform_rotation_);
    // Compares percentages: 100.02 and 100.00 share one figure, while 150 and 100 are shown as X
    // and Y.
    const QString second =
        std::abs(sx - sy) < 0.05
            ? QStringLiteral("Scale %1%   Rotation %2\u00B0").arg(one_decimal(sx), rotation)
            : QStringLiteral("Scale X %1%  Y %2%   Rotation %3\u00B0")
                  .arg(one_decimal(sx), one_decimal(sy), rotation);
    return {first, second};
}

void RasterCanvas::_paint_transform_readout(QPainter &painter)
{
    const auto [first, second] = transform_readout();
    const QFontMetrics metrics(font());
    const int text_width =
        std::max(metrics.horizontalAdvance(first), metrics.horizontalAdvance(second));
    const int line_height = metrics.height();
    // Nine pixels of padding on each side; the 14 below is five above the text and nine under it.
    const double box_width = text_width + 18;
    const double box_height = 2 * line_height + 14;
    const QPointF anchor = last_screen_ + QPointF(18, 18);
    // Holds the box six pixels inside the widget: at width 400 with a box of 200, an anchor at 300
    // gives 194. The inner maximum puts a box wider than the widget at 6 instead of a negative
    // position.
    const double x = std::min(std::max(6.0, anchor.x()), std::max(6.0, width() - box_width - 6));
    const double y = std::min(std::max(6.0, anchor.y()), std::max(6.0, height() - box_height - 6));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(QStringLiteral("#737A82")), 1.0));
    painter.setBrush(QColor(24, 27, 31, 225));
    painter.drawRoundedRect(QRectF(x, y, box_width, box_height), 5.0, 5.0);
    painter.setPen(QColor(QStringLiteral("#F0C84F")));
    painter.drawText(QRectF(x + 9, y + 5, text_width, line_height),
                     Qt::AlignLeft | Qt::AlignVCenter, first);
    painter.setPen(QColor(QStringLiteral("#E7EAED")));
    painter.drawText(QRectF(x + 9, y + 5 + line_height, text_width, line_height),
                     Qt::AlignLeft | Qt::AlignVCenter, second);
}

} // namespace vq
