#include "core/canvas/raster_canvas.h"

#include "core/brushes/stroke.h"
#include "core/constants.h"
#include "core/layers/image_functions.h"
#include "core/layers/raster_project.h"

#include <QLocale>
#include <QPainter>
#include <QPixmap>
#include <QSysInfo>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <functional>

namespace vq {

namespace {

constexpr double PREVIEW_INTERVAL_SECONDS = 0.1;
constexpr double PREVIEW_OPACITY_LOW = 70;
constexpr double PREVIEW_OPACITY_HIGH = 150;

struct ReferenceName
{
    RasterCanvas::FillReference reference;
    const char *name;
};

constexpr std::array<ReferenceName, 3> REFERENCE_NAMES{{
    {RasterCanvas::FillReference::all, "all"},
    {RasterCanvas::FillReference::current, "current"},
    {RasterCanvas::FillReference::reference, "reference"},
}};

QString reference_name(RasterCanvas::FillReference reference)
{
    for (const ReferenceName &each : REFERENCE_NAMES) {
        if (each.reference == reference)
            return QLatin1String(each.name);
    }
    return QStringLiteral("all");
}

// Clamped before the truncation, so that no value overflows the conversion.
int whole_in(double value, int low, int high)
{
    return static_cast<int>(clamp(value, low, high));
}

// A fill radius for the reduced preview image: rounded halves to even, never negative.
int scaled_radius(int radius, double scale)
{
    return std::max(0, static_cast<int>(std::nearbyint(radius * scale)));
}

double monotonic_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// `color` where the mask is opaque.
QImage colour_patch(const QImage &mask, QRgb color)
{
    QImage patch(mask.size(), argb32());
    if (patch.isNull())
        return patch;
    patch.fill(QColor::fromRgba(color));
    QPainter painter(&patch);
    if (!painter.isActive())
        return {};
    painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    painter.drawImage(0, 0, mask.convertToFormat(argb32()));
    return patch;
}

// The raster engine's x * a / 255 on the four premultiplied channels at once, rounded the same
// way, so that the fill below gives the very pixels that painting the patch would.
constexpr quint32 byte_mul(quint32 x, quint32 a)
{
    quint32 t = (x & 0xff00ffu) * a;
    t = ((t + ((t >> 8) & 0xff00ffu) + 0x800080u) >> 8) & 0xff00ffu;
    x = ((x >> 8) & 0xff00ffu) * a;
    x = (x + ((x >> 8) & 0xff00ffu) + 0x800080u) & 0xff00ff00u;
    return x | t;
}

// `source` drawn over `target` (SourceOver), premultiplied.
constexpr quint32 source_over(quint32 source, quint32 target)
{
    if (source >= 0xff000000u)
        return source;
    if (source == 0)
        return target;
    return source + byte_mul(target, qAlpha(~source));
}

// Row loops go BLOCK pixels at a time: loops of a fixed length are turned into vector
// instructions, and a block of a fill is mostly all empty or all covered.
constexpr int BLOCK = 16;

// A fill mask's coverage, read in place, one 32-bit word per pixel: the fill delivers RGBA8888
// (bytes in memory order, alpha last) or, feathered, argb32() (a native word, alpha on top);
// anything else is made the second. Either way a fully covered pixel is white, all bits set.
class Coverage
{
public:
    static constexpr quint32 FULL = 0xffffffffu;

    explicit Coverage(const QImage &mask)
        : image_(mask.format() == QImage::Format_RGBA8888 || mask.format() == argb32()
                     ? mask
                     : mask.convertToFormat(argb32())),
          alpha_shift_(image_.format() == QImage::Format_RGBA8888 &&
                               QSysInfo::ByteOrder == QSysInfo::BigEndian
                           ? 0
                           : 24)
    {
    }

    bool isNull() const { return image_.isNull(); }

    const quint32 *row(int y) const
    {
        return reinterpret_cast<const quint32 *>(image_.constScanLine(y));
    }
    quint32 alpha(quint32 word) const { return (word >> alpha_shift_) & 0xffu; }
    quint32 alpha_bits() const { return 0xffu << alpha_shift_; }

    // Whether any pixel of `part` (in mask pixels) is covered at all.
    bool touches(const QRect &part) const
    {
        const int width = part.width();
        for (int y = part.top(); y <= part.bottom(); ++y) {
            const quint32 *words = row(y) + part.x();
            quint32 any = 0;
            int x = 0;
            for (; x + BLOCK <= width; x += BLOCK) {
                for (int i = 0; i < BLOCK; ++i)
                    any |= words[x + i];
            }
            for (; x < width; ++x)
                any |= words[x];
            if ((any & alpha_bits()) != 0)
                return true;
        }
        return false;
    }

private:
    QImage image_;
    int alpha_shift_;
};

// Pixels of a fill one at a time: `colour` (premultiplied) where the mask covers, under the
// drawing or over it.
template <bool Under>
void paint_pixels(quint32 *pixels, const quint32 *mask, int count, const Coverage &coverage,
                  quint32 colour)
{
    for (int x = 0; x < count; ++x) {
        const quint32 a = coverage.alpha(mask[x]);
        if (a == 0)
            continue;
        const quint32 patch = a == 255 ? colour : byte_mul(colour, a);
        pixels[x] = Under ? source_over(pixels[x], patch) : source_over(patch, pixels[x]);
    }
}

// One row of a fill, a block at a time. Most blocks are bare, or fully covered where the colour
// simply replaces the pixels (into empty space, or an opaque colour over the drawing); only the
// blocks along the region's edge and under line art take the rule pixel by pixel.
template <bool Under>
void paint_row(quint32 *pixels, const quint32 *mask, int width, const Coverage &coverage,
               quint32 colour)
{
    const bool opaque = colour >= 0xff000000u;
    int x = 0;
    for (; x + BLOCK <= width; x += BLOCK) {
        quint32 any = 0;
        quint32 all = Coverage::FULL;
        quint32 drawn = 0;
        for (int i = 0; i < BLOCK; ++i) {
            any |= mask[x + i];
            all &= mask[x + i];
            drawn |= pixels[x + i];
        }
        if ((any & coverage.alpha_bits()) == 0)
            continue;
        if (all == Coverage::FULL && (Under ? drawn == 0 : opaque)) {
            for (int i = 0; i < BLOCK; ++i)
                pixels[x + i] = colour;
            continue;
        }
        paint_pixels<Under>(pixels + x, mask + x, BLOCK, coverage, colour);
    }
    paint_pixels<Under>(pixels + x, mask + x, width - x, coverage, colour);
}

// A drawing's rows, written in place by several threads at once: taking them detaches the image
// once, here, where writing through the image itself would on every thread.
class PixelRows
{
public:
    explicit PixelRows(QImage &image) : bits_(image.bits()), bytes_per_line_(image.bytesPerLine())
    {
    }
    quint32 *row(int y) const { return reinterpret_cast<quint32 *>(bits_ + y * bytes_per_line_); }

private:
    uchar *bits_;
    qsizetype bytes_per_line_;
};

// The colour where the mask covers, painted into `image` over `area`, which lies in the mask's
// rectangle placed at `origin`: under the drawing into transparency, so anti-aliased line edges
// keep their look over it, and over it onto colour. Pixel for pixel what a colour patch masked
// with DestinationIn and then composited with SourceOver gives, without the three images of the
// filled area's size that takes.
void paint_fill(const PixelRows &image, const QRect &area, const Coverage &coverage, QPoint origin,
                quint32 premultiplied, bool under)
{
    const int width = area.width();
    for (int y = area.top(); y <= area.bottom(); ++y) {
        quint32 *pixels = image.row(y) + area.x();
        const quint32 *mask = coverage.row(y - origin.y()) + (area.x() - origin.x());
        if (under)
            paint_row<true>(pixels, mask, width, coverage, premultiplied);
        else
            paint_row<false>(pixels, mask, width, coverage, premultiplied);
    }
}

// Records and paints the filled rectangle one undo tile at a time on several threads, so that
// each tile is read for its undo copy, painted, read for its final state and handed to
// `painted_part` (when there is one) while it is in the cache; tiles the mask leaves bare are
// neither recorded nor painted.
bool fill_tiles(Stroke &edit, const QRect &dirty, const QImage &mask, QRgb color, bool under,
                const std::function<void(const QRect &)> &painted_part)
{
    QImage &image = edit.image();
    const Coverage coverage(mask);
    if (image.isNull() || image.format() != argb32() || coverage.isNull())
        return false;
    QImage swatch(1, 1, argb32());
    swatch.fill(QColor::fromRgba(color));
    const quint32 premultiplied = swatch.pixel(0, 0);
    const PixelRows rows(image);
    edit.paint_in_tiles(
        dirty,
        [&](const QRect &part) { return coverage.touches(part.translated(-dirty.topLeft())); },
        [&](const QRect &part) {
            paint_fill(rows, part, coverage, dirty.topLeft(), premultiplied, under);
            if (painted_part)
                painted_part(part);
        });
    return true;
}

} // namespace

QCursor RasterCanvas::_make_fill_cursor()
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(QStringLiteral("#F3F5F6")), 1.6));
    painter.setBrush(QColor(QStringLiteral("#394149")));
    painter.drawPolygon(QPolygonF{
        {QPointF(7, 8), QPointF(18, 5), QPointF(23, 14), QPointF(13, 19), QPointF(7, 8)}});
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(QStringLiteral("#E8BE45")));
    painter.drawEllipse(QPointF(24, 23), 3.2, 4.2);
    painter.end();
    return QCursor(pixmap, 9, 9);
}

QString RasterCanvas::fill_reference_mode() const
{
    return reference_name(fill_reference_mode_);
}

void RasterCanvas::set_fill_options(double tolerance, double gap_close, bool contiguous,
                                    const QString &reference_mode, double expand, double feather,
                                    bool preview)
{
    fill_tolerance_ = whole_in(tolerance, 0, 255);
    fill_gap_close_ = whole_in(gap_close, 0, 8);
    fill_contiguous_ = contiguous;
    fill_reference_mode_ = FillReference::all;
    for (const ReferenceName &each : REFERENCE_NAMES) {
        if (reference_mode == QLatin1String(each.name))
            fill_reference_mode_ = each.reference;
    }
    fill_expand_ = whole_in(expand, 0, 12);
    fill_feather_ = whole_in(feather, 0, 12);
    fill_preview_enabled_ = preview;
    clear_fill_preview();
}

void RasterCanvas::clear_fill_preview(bool cancel_pending)
{
    if (cancel_pending) {
        fill_controller_.cancel_previews();
        fill_preview_context_.clear();
    }
    const QRectF old = fill_preview_rect_;
    fill_preview_image_ = QImage();
    fill_preview_rect_ = QRectF();
    fill_preview_key_.reset();
    if (!old.isEmpty())
        update(dirty_to_screen(old));
}

QImage RasterCanvas::_fill_reference_image(double scale)
{
    if (!pending_dirty_.isEmpty() || refresh_timer_.isActive())
        _flush_refresh_region();
    if (scale == 1.0 && fill_reference_mode_ == FillReference::all && !composite_.isNull() &&
        composite_frame_ == project_->current_frame)
        return composite_;
    return project_->composite(project_->current_frame, scale, std::nullopt,
                               reference_name(fill_reference_mode_));
}

void RasterCanvas::_update_fill_preview(QPointF point)
{
    if (!fill_preview_enabled_ || tool_mode_ != ToolMode::fill || playback_ || fill_busy_ ||
        !_inside_raster(point)) {
        clear_fill_preview();
        return;
    }
    const double scale = std::max(project_->width, project_->height) <= 2048 ? 0.25 : 0.125;
    const int px = static_cast<int>(point.x() * scale);
    const int py = static_cast<int>(point.y() * scale);
    const QRgb color = brush_.color().rgba();
    const FillPreviewKey key{px,
                             py,
                             project_->current_frame,
                             fill_tolerance_,
                             fill_contiguous_,
                             fill_reference_mode_,
                             fill_gap_close_,
                             fill_expand_,
                             color};
    const double now = monotonic_seconds();
    if (key == fill_preview_key_ || now - fill_preview_time_ < PREVIEW_INTERVAL_SECONDS)
        return;
    fill_preview_time_ = now;
    fill_preview_key_ = key;
    const QImage reference = _fill_reference_image(scale);
    const FillOptions options{fill_tolerance_, scaled_radius(fill_gap_close_, scale),
                              fill_contiguous_, scaled_radius(fill_expand_, scale),
                              scaled_radius(fill_feather_, scale)};
    const int id = fill_controller_.request_preview(reference, QPointF(px, py), options,
                                                    FloodFillController::Pixels::share);
    fill_preview_context_.clear();
    fill_preview_context_[id] = PreviewRequest{key, scale, color};
}

void RasterCanvas::_fill_preview_ready(int request_id,
                                       const std::optional<vq::FloodFillResult> &result)
{
    const auto found = fill_preview_context_.find(request_id);
    if (found == fill_preview_context_.end())
        return;
    const PreviewRequest request = found->second;
    fill_preview_context_.erase(found);
    if (request.key != fill_preview_key_ || tool_mode_ != ToolMode::fill || playback_ || fill_busy_)
        return;
    const QRectF old = fill_preview_rect_;
    if (!result) {
        fill_preview_image_ = QImage();
        fill_preview_rect_ = QRectF();
        if (!old.isEmpty())
            update(dirty_to_screen(old));
        return;
    }
    QColor shown = QColor::fromRgba(request.color);
    shown.setAlpha(int(clamp(shown.alpha(), PREVIEW_OPACITY_LOW, PREVIEW_OPACITY_HIGH)));
    fill_preview_image_ = colour_patch(result->mask, shown.rgba());
    const QRect &dirty = result->dirty;
    fill_preview_rect_ = QRectF(dirty.x() / request.scale, dirty.y() / request.scale,
                                dirty.width() / request.scale, dirty.height() / request.scale);
    update(dirty_to_screen(old.isEmpty() ? fill_preview_rect_ : old.united(fill_preview_rect_)));
}

void RasterCanvas::_fill(QPointF point)
{
    if (fill_busy_) {
        emit status_changed(QStringLiteral("Fill is already processing"));
        return;
    }
    const Layer &layer = project_->active_layer();
    if (layer.locked) {
        emit status_changed(QStringLiteral("Active layer is locked"));
        return;
    }
    if (!layer.visible || project_->effective_layer_opacity(layer) <= 0) {
        emit status_changed(QStringLiteral("Active layer is hidden or fully transparent"));
        return;
    }
    if (!_inside_raster(point))
        return;
    const QColor color = brush_.color();
    if (color.alpha() == 0) {
        emit status_changed(QStringLiteral("Fill color opacity is 0%; choose a visible color"));
        return;
    }
    // The worker shares the cached composite rather than copying the frame: a stroke patches
    // the composite through a painter, which detaches it from the worker's pixels first.
    const QImage reference = _fill_reference_image(1.0);
    if (reference.isNull()) {
        emit status_changed(QStringLiteral("Fill reference could not be prepared"));
        return;
    }
    clear_fill_preview();
    const FillOptions options{fill_tolerance_, fill_gap_close_, fill_contiguous_, fill_expand_,
                              fill_feather_};
    const int id = fill_controller_.request_fill(reference, point, options,
                                                 FloodFillController::Pixels::share);
    fill_request_context_[id] = FillRequest{
        project_, project_->current_frame, layer.id, layer.revision, color.rgba(), point};
    fill_busy_ = true;
    setCursor(Qt::BusyCursor);
    emit status_changed(QStringLiteral("Applying fill color..."));
}

void RasterCanvas::_restore_fill_cursor()
{
    fill_busy_ = false;
    _set_mode_cursor();
}

void RasterCanvas::_fill_ready(int request_id, const std::optional<vq::FloodFillResult> &result)
{
    const auto found = fill_request_context_.find(request_id);
    const std::optional<FillRequest> request =
        found == fill_request_context_.end() ? std::nullopt : std::optional(found->second);
    if (found != fill_request_context_.end())
        fill_request_context_.erase(found);
    _restore_fill_cursor();
    if (!request || request->project != project_)
        return;
    if (!result) {
        emit status_changed(
            QStringLiteral("No enclosed fill region found. Increase Close gap for open line art."));
        return;
    }
    const Layer *layer = project_->layer(request->layer);
    if (!layer)
        return;
    if (layer->revision != request->revision) {
        emit status_changed(QStringLiteral("Fill cancelled because the target drawing changed"));
        return;
    }
    std::optional<Stroke> edit;
    try {
        edit.emplace(*project_, request->frame, request->layer, true);
        edit->defer_encoding();
    } catch (const ProjectError &) {
        emit status_changed(QStringLiteral("Fill could not be applied to the target layer"));
        return;
    }
    const QRect dirty = result->dirty.intersected(QRect(0, 0, project_->width, project_->height));
    if (dirty.isEmpty() || result->mask.isNull()) {
        emit status_changed(QStringLiteral("Fill produced an empty result"));
        return;
    }
    if (result->mask.size() != dirty.size()) {
        emit status_changed(QStringLiteral("Fill mask size did not match the target region"));
        return;
    }
    // Only the filled tiles change: on the current frame each is patched into the kept composite
    // as soon as it is painted, which gives the pixels of a whole new composite there; a filter
    // or blend mode may spread the change beyond, and the frame is composited anew.
    const bool shown = request->frame == project_->current_frame;
    std::function<void(const QRect &)> patch_composite;
    if (shown && _composite_patchable(*layer)) {
        project_->evict_around(project_->current_frame);
        patch_composite = project_->composite_parts_into(composite_, project_->current_frame);
    }
    if (!fill_tiles(*edit, dirty, result->mask, request->color, result->transparent_target,
                    patch_composite)) {
        emit status_changed(QStringLiteral("Fill could not open the target raster"));
        return;
    }
    edit->painted();
    emit content_changed(request->frame);
    invalidate(request->frame);
    if (patch_composite)
        _composite_patched(dirty);
    else if (shown)
        refresh_frame();
    // The undo tiles are encoded once the fill is shown, not alongside it.
    if (std::optional<UndoRecord> record = edit->finish())
        emit undo_command(*record);
    emit status_changed(QStringLiteral("Fill applied and committed: %1 (%2 pixels)")
                            .arg(QColor::fromRgba(request->color).name(QColor::HexArgb).toUpper(),
                                 QLocale(QLocale::English).toString(result->pixel_count)));
}

void RasterCanvas::_fill_failed(const QString &kind, const QString &message)
{
    if (kind == QLatin1String("preview")) {
        fill_preview_context_.clear();
        clear_fill_preview(false);
        return;
    }
    _forget_fill_requests();
    emit status_changed(QStringLiteral("Fill failed: %1").arg(message));
}

void RasterCanvas::_forget_fill_requests()
{
    fill_request_context_.clear();
    _restore_fill_cursor();
}

} // namespace vq
