#include "ui/timeline_ui.h"

#include "core/tablet/tablet_sample.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QPolygonF>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStaticText>
#include <QStyle>

#include <algorithm>
#include <cmath>
#include <vector>

namespace vq {

namespace {

constexpr int MIN_SCROLLBAR_EXTENT = 16;

// Halves go to even, as everywhere in the program's geometry.
int rounded(double value)
{
    return static_cast<int>(std::nearbyint(value));
}

constexpr int hex_digit(char digit)
{
    return digit <= '9' ? digit - '0' : (digit | 0x20) - 'a' + 10;
}

// "#RRGGBB", read without the colour name parser: the paint asks for a dozen colours per cell.
constexpr QRgb hex_rgb(const char *name)
{
    unsigned value = 0;
    for (int i = 1; i <= 6; ++i)
        value = value * 16 + unsigned(hex_digit(name[i]));
    return 0xff000000u | value;
}

QColor hex(const char *name)
{
    return QColor::fromRgb(hex_rgb(name));
}

// The pixels of a one-pixel pen around the rectangle, as four bars: a thin line that the repaint
// region cuts loses its end pixel, which left a gap in a neighbour's corner after a partial
// repaint.
void outline_one_pixel(QPainter &painter, const QRect &rect, const QColor &colour)
{
    const int right = rect.left() + rect.width();
    const int bottom = rect.top() + rect.height();
    painter.fillRect(rect.left(), rect.top(), rect.width() + 1, 1, colour);
    painter.fillRect(rect.left(), bottom, rect.width() + 1, 1, colour);
    painter.fillRect(rect.left(), rect.top(), 1, rect.height() + 1, colour);
    painter.fillRect(right, rect.top(), 1, rect.height() + 1, colour);
}

// The images kept between paints are drawn in device pixels; copied, they match what painting
// would give only where every widget pixel starts on a device pixel, as at whole pixel ratios.
bool copies_match_painting(const QTransform &device)
{
    const auto whole = [](qreal value) { return value == std::floor(value); };
    return device.type() <= QTransform::TxScale && device.m11() == device.m22() &&
           whole(device.m11()) && whole(device.dx()) && whole(device.dy());
}

// Sets the pixels of a rectangle, given in widget pixels, of an opaque image made at a whole
// pixel ratio to those of `colour_row`, a row of one colour as wide as the image; nothing
// outside the image is touched. Copying rows is the fast way: a plain fill loop of 32-bit pixels
// is not vectorised.
void fill_device_pixels(QImage &image, const QRect &rect, const std::vector<QRgb> &colour_row)
{
    const int ratio = static_cast<int>(image.devicePixelRatio());
    const QRect device =
        QRect(rect.topLeft() * ratio, rect.size() * ratio).intersected(image.rect());
    if (device.isEmpty() || colour_row.size() < std::size_t(image.width()))
        return;
    // Rows found from the first one: scanLine() checks for sharing every time it is asked.
    const qsizetype stride = image.bytesPerLine() / qsizetype(sizeof(QRgb));
    QRgb *row = reinterpret_cast<QRgb *>(image.scanLine(device.top())) + device.left();
    for (int y = 0; y < device.height(); ++y, row += stride)
        std::copy_n(colour_row.data(), device.width(), row);
}

// The frame's cell inside its column: one pixel of ground on the left and at the top, the right
// edge of the outline on the column's last pixel.
QRect cell_in_column(const QRect &column)
{
    return {column.left() + 1, column.top() + 1, column.width() - 2,
            std::max(12, column.height() - 2)};
}

} // namespace

TimelineWidget::TimelineWidget(RasterProject &project, QWidget *parent)
    : QWidget(parent), project_(&project), selected_frames_{project.current_frame},
      press_frame_(project.current_frame), h_scrollbar_(new QScrollBar(Qt::Horizontal, this))
{
    setProperty(NATIVE_TABLET_INPUT_PROPERTY, true);
    setAttribute(Qt::WA_TabletTracking);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);

    h_scrollbar_->setProperty(FORCE_TABLET_BRIDGE_PROPERTY, true);
    h_scrollbar_->setFocusPolicy(Qt::StrongFocus);
    connect(h_scrollbar_, &QScrollBar::valueChanged, this, &TimelineWidget::_on_scrollbar_moved);

    _apply_height_limits();
    _sync_scrollbar();
}

TimelineBands TimelineWidget::bands() const
{
    const int h = fontMetrics().height();
    TimelineBands bands;
    bands.scrollbar = std::max(MIN_SCROLLBAR_EXTENT,
                               style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this));
    bands.ruler = std::max(24, h + 8);
    bands.waveform = std::max(30, h + 14);
    bands.minimap = std::max(12, rounded(0.65 * h));
    bands.cells_bottom =
        std::max(bands.ruler + 34, height() - bands.scrollbar - bands.waveform - bands.minimap);
    return bands;
}

// The cells shown whole or in part. When the width holds a whole number of cells there is no
// part cell: counting one there would leave the last frame forever just past the right edge.
int TimelineWidget::visible_count() const
{
    const int cell = std::max(1, cell_width_);
    return std::max(1, (width() + cell - 1) / cell);
}

int TimelineWidget::largest_offset() const
{
    return std::max(0, project_->frame_end - project_->frame_start - visible_count() + 1);
}

int TimelineWidget::frame_at(double x) const
{
    const double clamped = std::clamp(x, 0.0, double(std::max(0, width() - 1)));
    const int frame = project_->frame_start + offset_ +
                      static_cast<int>(std::floor(clamped / std::max(1, cell_width_)));
    return std::clamp(frame, project_->frame_start, project_->frame_end);
}

int TimelineWidget::x_for_frame(int frame) const
{
    return (frame - project_->frame_start - offset_) * cell_width_;
}

void TimelineWidget::set_project(RasterProject &project)
{
    project_ = &project;
    minimap_stamp_.reset();
    offset_ = 0;
    selected_frames_ = {project.current_frame};
    _last_scrub_frame.reset();
    _wheel_accumulator = 0.0;
    _sync_scrollbar();
    update();
}

void TimelineWidget::set_selected_frames(const QList<int> &frames)
{
    if (frames.isEmpty())
        selected_frames_ = {project_->current_frame};
    else
        selected_frames_ = {frames.begin(), frames.end()};
    update();
}

void TimelineWidget::sync_range()
{
    minimap_stamp_.reset();
    _sync_scrollbar();
    update();
}

void TimelineWidget::set_cache_frames(const QList<int> &frames)
{
    cache_frames_ = {frames.begin(), frames.end()};
    update();
}

void TimelineWidget::mark_frame_dirty(int frame)
{
    const TimelineBands b = bands();
    const int x = x_for_frame(frame);
    if (-cell_width_ <= x && x <= width())
        update(x - 3, b.ruler - 2, cell_width_ + 6, b.cells_bottom - b.ruler + 5);
    if (minimap_stamp_ && project_->frame_start <= frame && frame <= project_->frame_end) {
        const int column = _minimap_x(frame);
        const QRgb mark = _minimap_pixel_of_column(frame);
        minimap_row_.setPixel(column, 0, mark);
        minimap_stamp_ = _minimap_stamp();
        if (!minimap_band_.isNull()) {
            QPainter band(&minimap_band_);
            band.fillRect(column, 2, 1, b.minimap - 3,
                          mark ? QColor::fromRgb(mark) : hex("#3C4247"));
        }
    }
    update(0, b.cells_bottom, width(), b.minimap + 2);
}

void TimelineWidget::ensure_frame_visible(int frame)
{
    const int first = project_->frame_start + offset_;
    const int last = first + visible_count() - 1;
    if (frame < first)
        offset_ = std::max(0, frame - project_->frame_start);
    else if (frame > last)
        offset_ = std::max(0, frame - project_->frame_start - visible_count() + 1);
    _sync_scrollbar();
}

void TimelineWidget::resizeEvent(QResizeEvent *event)
{
    const int extent = bands().scrollbar;
    h_scrollbar_->setGeometry(0, std::max(0, height() - extent), width(), extent);
    _sync_scrollbar();
    QWidget::resizeEvent(event);
}

void TimelineWidget::changeEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::StyleChange:
    case QEvent::ApplicationFontChange:
        number_texts_.clear();
        _apply_height_limits();
        break;
    default:
        break;
    }
    QWidget::changeEvent(event);
}

void TimelineWidget::_apply_height_limits()
{
    const int h = fontMetrics().height();
    const int extent = bands().scrollbar;
    const int minimum = std::max(142, 5 * h + 44 + extent);
    setMinimumHeight(minimum);
    setMaximumHeight(std::max(minimum + 22, 7 * h + 54 + extent));
}

void TimelineWidget::_sync_scrollbar()
{
    const int largest = largest_offset();
    offset_ = std::clamp(offset_, 0, largest);
    const QSignalBlocker blocker(h_scrollbar_);
    h_scrollbar_->setRange(0, largest);
    h_scrollbar_->setPageStep(std::max(1, visible_count()));
    h_scrollbar_->setSingleStep(1);
    h_scrollbar_->setValue(offset_);
}

void TimelineWidget::_on_scrollbar_moved(int value)
{
    const int clamped = std::clamp(value, 0, largest_offset());
    if (clamped == offset_)
        return;
    offset_ = clamped;
    update();
}

// --- painting ---------------------------------------------------------------------------------

// A frame where some layer has a key that may hold drawing data. An image read from a file at a
// frame that is no key is never shown, so it does not count.
bool TimelineWidget::_is_drawing_frame(int frame) const
{
    const std::set<ImageKey> &nonempty = project_->nonempty();
    for (auto it = nonempty.lower_bound({frame, QString()});
         it != nonempty.end() && it->first == frame; ++it) {
        if (project_->exact(it->second, frame))
            return true;
    }
    return false;
}

bool TimelineWidget::_is_key_of_any_layer(int frame) const
{
    return std::any_of(project_->keys.begin(), project_->keys.end(),
                       [frame](const auto &entry) { return entry.second.contains(frame); });
}

void TimelineWidget::paintEvent(QPaintEvent *event)
{
    const TimelineBands b = bands();
    // Tested against the region itself: the bounding rectangle of one dirty cell and the mini-map
    // strip spans the whole widget.
    const QRegion &dirty = event->region();
    const QRect bounds = event->rect();
    QPainter painter(this);
    painter.setClipRegion(event->region());
    const bool copy_kept_images = copies_match_painting(painter.deviceTransform());
    const qreal ratio = painter.deviceTransform().m11();

    const int first = project_->frame_start + offset_;
    const int last = std::min(project_->frame_end, first + visible_count() - 1);
    // The ground shows right of the last cell and in the gap above the scroll bar; the copied
    // images of the cells bring the ground between them.
    const int bands_bottom = b.cells_bottom + b.minimap + b.waveform;
    const QColor ground = hex("#40464B");
    const int cells_right = copy_kept_images ? (last - first + 1) * cell_width_ : 0;
    painter.fillRect(bounds.intersected(QRect(cells_right, b.ruler, width() - cells_right,
                                              b.cells_bottom - b.ruler)),
                     ground);
    painter.fillRect(bounds.intersected(QRect(0, bands_bottom, width(), height() - bands_bottom)),
                     ground);
    painter.fillRect(bounds.intersected(QRect(0, 0, width(), b.ruler)), hex("#656C72"));
    if (dirty.intersects(QRect(0, b.cells_bottom, width(), b.minimap)))
        _paint_minimap(painter, b.cells_bottom, b.minimap, copy_kept_images);
    const int waveform_top = b.cells_bottom + b.minimap;
    if (dirty.intersects(QRect(0, waveform_top, width(), b.waveform)))
        _paint_waveform(painter, waveform_top, b.waveform, bounds, copy_kept_images);

    // The cells, the drag target and the playhead follow the visible range, not the dirty
    // rectangle: the playhead crosses the mini-map, which a single dirty cell repaints too.
    const std::vector<CellFacts> facts = _cell_facts(first, last);
    const auto touched = [&](int frame) {
        // A cell reaches from its number in the ruler to its outline; only the current frame's
        // wide outline touches the first row of the mini-map.
        const int reach = b.cells_bottom + (frame == project_->current_frame ? 1 : 0);
        return dirty.intersects(QRect(x_for_frame(frame) - 3, 0, cell_width_ + 6, reach));
    };
    const QSize column_size(cell_width_, b.cells_bottom - b.ruler);
    for (int frame = first; frame <= last; ++frame) {
        if (!touched(frame))
            continue;
        const CellLook look = _cell_look(frame, facts[std::size_t(frame - first)]);
        const QRect column(QPoint(x_for_frame(frame), b.ruler), column_size);
        if (copy_kept_images)
            painter.drawImage(column.topLeft(), _cell_tile(look, column_size, ratio));
        else
            _draw_cell(painter, column, look);
    }
    const int current = project_->current_frame;
    if (copy_kept_images) {
        // The mini-map's current-frame mark, two pixels wide with square ends, reaches one row up
        // into the cells band, where only the ground between the cells leaves it showing.
        const int mark = _minimap_x(current);
        for (int x : {mark - 1, mark}) {
            if (x >= 0 && x < cells_right && x % cell_width_ == 0)
                painter.fillRect(x, b.cells_bottom - 1, 1, 1, hex("#E14D59"));
        }
    }
    if (first <= current && current <= last && touched(current)) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(hex("#F4F7F8"), 2.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(cell_in_column(QRect(QPoint(x_for_frame(current), b.ruler), column_size)));
        painter.setRenderHint(QPainter::Antialiasing, false);
    }
    painter.setPen(hex("#F2F4F5"));
    const double number_top = b.ruler - 6 - QFontMetricsF(font()).ascent();
    for (int frame = first; frame <= last; ++frame) {
        if ((frame == project_->frame_start || frame % 5 == 0) && touched(frame))
            painter.drawStaticText(QPointF(x_for_frame(frame) + 3, number_top),
                                   _number_text(frame));
    }

    if (mode_ == PointerMode::KeyDrag && drag_delta_ != 0 && first <= press_frame_ &&
        press_frame_ <= last) {
        painter.setPen(QPen(hex("#48AADB"), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(x_for_frame(press_frame_ + drag_delta_) + 2, b.ruler + 2,
                                cell_width_ - 4, b.cells_bottom - b.ruler - 4));
    }

    if (first <= current && current <= last) {
        const int x = x_for_frame(current) + cell_width_ / 2;
        painter.setPen(QPen(hex("#E14D59"), 2));
        painter.drawLine(QPointF(x, 0), QPointF(x, height()));
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(hex("#E14D59"));
        painter.drawPolygon(QPolygonF({QPointF(x - 5, 0), QPointF(x + 5, 0), QPointF(x, 7)}));
    }
}

// One walk through the key sets and the drawn keys for the cells on screen, in place of a search
// of every layer per cell.
std::vector<TimelineWidget::CellFacts> TimelineWidget::_cell_facts(int first, int last) const
{
    std::vector<CellFacts> facts(std::size_t(std::max(0, last - first + 1)));
    for (const auto &[layer_id, frames] : project_->keys) {
        for (auto it = frames.lower_bound(first); it != frames.end() && *it <= last; ++it)
            facts[std::size_t(*it - first)].any_key = true;
    }
    const std::set<ImageKey> &nonempty = project_->nonempty();
    for (auto it = nonempty.lower_bound({first, QString()});
         it != nonempty.end() && it->first <= last; ++it) {
        CellFacts &cell = facts[std::size_t(it->first - first)];
        if (!cell.drawing && project_->exact(it->second, it->first))
            cell.drawing = true;
    }
    const auto active = project_->keys.find(project_->active_layer_id);
    if (active != project_->keys.end()) {
        const std::set<int> &frames = active->second;
        auto next = frames.lower_bound(first);
        bool earlier_key = next != frames.begin();
        for (int frame = first; frame <= last; ++frame) {
            CellFacts &cell = facts[std::size_t(frame - first)];
            if (next != frames.end() && *next == frame) {
                cell.active_key = true;
                earlier_key = true;
                ++next;
            } else {
                cell.held = earlier_key;
            }
        }
    }
    return facts;
}

TimelineWidget::CellLook TimelineWidget::_cell_look(int frame, const CellFacts &facts) const
{
    const bool current = frame == project_->current_frame;
    CellLook look;
    if (facts.drawing)
        look.fill = hex_rgb(current ? "#FFD45E" : "#E6B93E");
    else if (current)
        look.fill = hex_rgb("#4A555E");
    else if (facts.active_key)
        look.fill = hex_rgb("#373E44");
    else if (facts.any_key)
        look.fill = hex_rgb("#343A40");
    else if (facts.held)
        look.fill = hex_rgb("#30363B");
    else
        look.fill = hex_rgb("#292E33");
    if (current)
        look.outline = CellLook::Outline::None;
    else if (selected_frames_.contains(frame))
        look.outline = CellLook::Outline::Selected;
    look.cache_bar = cache_frames_.contains(frame);
    if (facts.active_key)
        look.mark = facts.drawing ? CellLook::Mark::DrawingKey : CellLook::Mark::BlankKey;
    else if (facts.held)
        look.mark = CellLook::Mark::Hold;
    return look;
}

void TimelineWidget::_draw_cell(QPainter &painter, const QRect &column, const CellLook &look)
{
    const QRect cell = cell_in_column(column);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(cell, QColor::fromRgb(look.fill));

    if (look.outline == CellLook::Outline::Selected) {
        painter.setPen(QPen(hex("#66BDE7"), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(cell);
    } else if (look.outline == CellLook::Outline::Plain) {
        outline_one_pixel(painter, cell, hex("#596168"));
    }

    if (look.cache_bar)
        painter.fillRect(cell.left() + 2, cell.bottom() - 3, std::max(2, cell.width() - 4), 2,
                         hex("#49C6A2"));

    if (look.mark == CellLook::Mark::DrawingKey || look.mark == CellLook::Mark::BlankKey) {
        const QRect marker = cell.adjusted(5, 6, -5, -11);
        if (marker.isValid())
            painter.drawImage(marker.topLeft(),
                              _key_marker(marker.size(), look.mark == CellLook::Mark::DrawingKey));
    } else if (look.mark == CellLook::Mark::Hold) {
        const double middle = cell.top() + cell.height() / 2.0;
        painter.setPen(QPen(hex("#788087"), 1, Qt::DotLine));
        painter.drawLine(QPointF(cell.left() + 3, middle), QPointF(cell.right() - 3, middle));
    }
}

const QImage &TimelineWidget::_cell_tile(const CellLook &look, const QSize &column, qreal ratio)
{
    if (!cell_tiles_.empty()) {
        const QImage &any = cell_tiles_.begin()->second;
        if (any.deviceIndependentSize() != QSizeF(column) || any.devicePixelRatio() != ratio)
            cell_tiles_.clear();
    }
    auto found = cell_tiles_.find(look);
    if (found == cell_tiles_.end()) {
        QImage tile(column * ratio, QImage::Format_RGB32);
        tile.setDevicePixelRatio(ratio);
        tile.fill(hex("#40464B"));
        QPainter painter(&tile);
        _draw_cell(painter, QRect(QPoint(0, 0), column), look);
        painter.end();
        found = cell_tiles_.emplace(look, std::move(tile)).first;
    }
    return found->second;
}

// Laying out a number's glyphs costs more than drawing them; the layouts are kept until the font
// changes.
const QStaticText &TimelineWidget::_number_text(int frame)
{
    auto found = number_texts_.find(frame);
    if (found == number_texts_.end()) {
        QStaticText text(QString::number(frame));
        text.setTextFormat(Qt::PlainText);
        text.prepare(QTransform(), font());
        found = number_texts_.emplace(frame, std::move(text)).first;
    }
    return found->second;
}

TimelineWidget::MinimapStamp TimelineWidget::_minimap_stamp() const
{
    std::size_t keys = 0;
    for (const auto &[layer_id, frames] : project_->keys)
        keys += frames.size();
    return {
        project_, project_->frame_start,      project_->frame_end, width(), project_->layers.size(),
        keys,     project_->nonempty().size()};
}

// The whole range squeezed into the width; many frames may share one pixel column.
int TimelineWidget::_minimap_x(int frame) const
{
    const int total = std::max(1, project_->frame_end - project_->frame_start + 1);
    const int x = rounded(double(frame - project_->frame_start) / std::max(1, total - 1) *
                          std::max(1, width() - 1));
    return std::min(x, std::max(0, width() - 1));
}

// The latest key among the frames that share the frame's column decides, as its line would be
// drawn last and cover the others. Columns without a key stay transparent.
QRgb TimelineWidget::_minimap_pixel_of_column(int frame) const
{
    const int column = _minimap_x(frame);
    int last = frame;
    while (last < project_->frame_end && _minimap_x(last + 1) == column)
        ++last;
    for (int each = last; each >= project_->frame_start && _minimap_x(each) == column; --each) {
        if (_is_key_of_any_layer(each))
            return hex(_is_drawing_frame(each) ? "#F0C84F" : "#899197").rgba();
    }
    return 0;
}

const QImage &TimelineWidget::_minimap_row()
{
    const MinimapStamp stamp = _minimap_stamp();
    if (minimap_stamp_ == stamp)
        return minimap_row_;
    const int start = project_->frame_start;
    const int end = project_->frame_end;
    std::vector<char> is_key(std::size_t(std::max(1, end - start + 1)), 0);
    for (const auto &[layer_id, frames] : project_->keys) {
        for (auto it = frames.lower_bound(start); it != frames.end() && *it <= end; ++it)
            is_key[std::size_t(*it - start)] = 1;
    }
    const QRgb drawing = hex("#F0C84F").rgba();
    const QRgb key = hex("#899197").rgba();
    minimap_band_ = QImage();
    minimap_row_ = QImage(std::max(1, width()), 1, QImage::Format_ARGB32_Premultiplied);
    minimap_row_.fill(Qt::transparent);
    auto *pixels = reinterpret_cast<QRgb *>(minimap_row_.scanLine(0));
    for (int frame = end; frame >= start; --frame) {
        QRgb &pixel = pixels[_minimap_x(frame)];
        if (is_key[std::size_t(frame - start)] && pixel == 0)
            pixel = _is_drawing_frame(frame) ? drawing : key;
    }
    minimap_stamp_ = stamp;
    return minimap_row_;
}

const QImage &TimelineWidget::_key_marker(const QSize &size, bool drawing)
{
    QImage &marker = drawing ? drawing_marker_ : blank_marker_;
    if (marker.size() != size) {
        marker = QImage(size, QImage::Format_ARGB32_Premultiplied);
        marker.fill(Qt::transparent);
        QPainter painter(&marker);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(hex(drawing ? "#2A2414" : "#8A9399"));
        painter.drawRoundedRect(QRect(QPoint(0, 0), size), 3, 3);
    }
    return marker;
}

void TimelineWidget::_draw_minimap_marks(QPainter &painter, int top, int height)
{
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(0, top, width(), height, hex("#3C4247"));
    // One-pixel marks from top + 2 to top + height - 2: the row stretched without smoothing.
    const QImage &row = _minimap_row();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(QRect(0, top + 2, row.width(), height - 3), row);
}

const QImage &TimelineWidget::_minimap_band(int height, qreal ratio)
{
    _minimap_row();
    const QSizeF size(width(), height);
    if (minimap_band_.isNull() || minimap_band_.deviceIndependentSize() != size ||
        minimap_band_.devicePixelRatio() != ratio) {
        minimap_band_ = QImage(size.toSize() * ratio, QImage::Format_RGB32);
        minimap_band_.setDevicePixelRatio(ratio);
        QPainter painter(&minimap_band_);
        _draw_minimap_marks(painter, 0, height);
    }
    return minimap_band_;
}

void TimelineWidget::_paint_minimap(QPainter &painter, int top, int height, bool copy_kept_images)
{
    if (copy_kept_images)
        painter.drawImage(QPoint(0, top), _minimap_band(height, painter.deviceTransform().m11()));
    else
        _draw_minimap_marks(painter, top, height);

    painter.setPen(QPen(hex("#49C6A2"), 2));
    for (int frame : cache_frames_)
        painter.drawLine(QLineF(_minimap_x(frame), top + 1, _minimap_x(frame), top + height - 1));

    const int start = project_->frame_start;
    const int end = project_->frame_end;
    const int total = std::max(1, end - start + 1);
    const int first = start + offset_;
    const int last = std::min(end, first + visible_count() - 1);
    const int left = rounded(double(first - start) / total * width());
    const int right = rounded(double(last - start + 1) / total * width());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(hex("#F3D174"), 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(left, top + 1, std::max(2, right - left), std::max(2, height - 3)));
    painter.setRenderHint(QPainter::Antialiasing, false);

    const int current = _minimap_x(project_->current_frame);
    painter.setPen(QPen(hex("#E14D59"), 2));
    painter.drawLine(QLineF(current, top, current, top + height));
}

void TimelineWidget::_paint_waveform(QPainter &painter, int top, int height, const QRect &dirty,
                                     bool copy_kept_images)
{
    painter.setRenderHint(QPainter::Antialiasing, false);
    if (project_->audio_waveform.empty() || height <= 2) {
        painter.fillRect(0, top, width(), height, hex("#555C62"));
        painter.setPen(hex("#C9CFD3"));
        painter.drawText(QPointF(8, top + height - 7), QStringLiteral("Audio waveform"));
        return;
    }
    if (copy_kept_images) {
        painter.drawImage(QPoint(0, top), _waveform_band(height, painter.deviceTransform().m11()));
        return;
    }
    painter.fillRect(0, top, width(), height, hex("#50575D"));
    const QColor colour = hex("#B9DDE5");
    for (const QRect &bar : _waveform_bars(top, height, std::max(0, dirty.left()),
                                           std::min(width() - 1, dirty.right())))
        painter.fillRect(bar, colour);
}

// A bar drawn again for each of some thousand pixel columns makes the painter's cost per call
// count; the band's pixels are set directly.
const QImage &TimelineWidget::_waveform_band(int height, qreal ratio)
{
    WaveformStamp stamp{project_->audio_waveform,
                        project_->frame_start,
                        project_->frame_end,
                        offset_,
                        cell_width_,
                        QSize(width(), height),
                        ratio};
    if (waveform_stamp_ != stamp) {
        if (!waveform_stamp_ || waveform_stamp_->size != stamp.size ||
            waveform_stamp_->ratio != ratio) {
            waveform_band_ = QImage(stamp.size * ratio, QImage::Format_RGB32);
            waveform_band_.setDevicePixelRatio(ratio);
        }
        waveform_band_.fill(hex("#50575D"));
        const std::vector<QRgb> bar_row(std::size_t(waveform_band_.width()), hex_rgb("#B9DDE5"));
        for (const QRect &bar : _waveform_bars(0, height, 0, width() - 1))
            fill_device_pixels(waveform_band_, bar, bar_row);
        waveform_stamp_ = std::move(stamp);
    }
    return waveform_band_;
}

std::vector<QRect> TimelineWidget::_waveform_bars(int top, int height, int left, int right) const
{
    const std::vector<double> &peaks = project_->audio_waveform;
    const double centre = top + height / 2.0;
    const int total = std::max(1, project_->frame_end - project_->frame_start + 1);
    const int count = int(peaks.size());
    // A bar a pixel wide per column covers the pixels of a thin line at a fraction of its cost;
    // the columns of one peak, some thirty at the usual cell width, make one bar.
    const int cell = std::max(1, cell_width_);
    const auto peak_at = [&](int x) {
        const double position = offset_ + double(x) / cell;
        return std::clamp(static_cast<int>(std::floor(position / total * count)), 0, count - 1);
    };
    std::vector<QRect> bars;
    // The bar being gathered: neighbouring peaks of the same height join it.
    int bar_left = left;
    std::pair<int, int> bar{0, -1};
    const auto add_bar = [&](int end) {
        if (end > bar_left && bar.second >= bar.first)
            bars.emplace_back(bar_left, bar.first, end - bar_left, bar.second - bar.first + 1);
    };
    for (int x = left; x <= right;) {
        const int index = peak_at(x);
        // The first column of the next peak: estimated, then settled with the formula itself.
        int end = right + 1;
        if (index < count - 1) {
            const double next = (double(index + 1) * total / count - offset_) * cell;
            end = std::clamp(static_cast<int>(std::ceil(next)), x + 1, right + 1);
            while (end > x + 1 && peak_at(end - 1) != index)
                --end;
            while (end <= right && peak_at(end) == index)
                ++end;
        }
        const double amplitude = peaks[std::size_t(index)] * height * 0.45;
        const std::pair span(static_cast<int>(std::floor(centre - amplitude)),
                             static_cast<int>(std::floor(centre + amplitude)));
        if (span != bar) {
            add_bar(x);
            bar_left = x;
            bar = span;
        }
        x = end;
    }
    add_bar(right + 1);
    return bars;
}

} // namespace vq
