/*
 * Drives a shown TimelineWidget over a RasterProject with synthetic mouse, pen, wheel and menu
 * input, and checks the signals it emits, the state it reports and the pixels it paints. init()
 * builds a new project, widget and SignalLog for each test row, and cleanup() takes them down
 * again. Input goes in through QTest or the pen(), wheel() and open_menu() helpers, and the
 * requests that result are read back with log->take(). Painting is read from grab() or painted(),
 * then compared with fixed colours or with a newly made widget in the same state.
 */
#include "ui/timeline_ui.h"

#include "support/pixel_compare.h"
#include "support/temporary_settings.h"
#include "support/test_pen.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPaintEvent>
#include <QPointingDevice>
#include <QScrollBar>
#include <QTabletEvent>
#include <QTimer>
#include <QWheelEvent>
#include <QtTest>

#include <memory>
#include <optional>

using namespace vq;

namespace {

// Every signal of the view, in the order they were emitted, as "name argument".
class SignalLog
{
public:
    // Each handler turns one signal into one string, so a test can compare a whole sequence, order
    // included, with a single QStringList. A signal left out here would also go unnoticed by the
    // tests that expect an empty log.
    explicit SignalLog(TimelineWidget &timeline)
    {
        // The two factories are locals of the constructor, while the handlers they return run long
        // after it. That is why the handlers hold their own copy of the name instead of a
        // reference to it.
        const auto note = [this](const QString &name) {
            return [this, name] { entries.append(name); };
        };
        const auto note_frame = [this](const QString &name) {
            return [this, name](int frame) {
                entries.append(QStringLiteral("%1 %2").arg(name).arg(frame));
            };
        };
        QObject::connect(&timeline, &TimelineWidget::frame_requested,
                         note_frame("frame_requested"));
        QObject::connect(&timeline, &TimelineWidget::selection_requested,
                         [this](const QList<int> &frames) {
                             entries.append(QStringLiteral("selection_requested ") + text(frames));
                         });
        QObject::connect(
            &timeline, &TimelineWidget::move_requested,
            [this](const QList<int> &frames, int delta) {
                entries.append(QStringLiteral("move_requested %1 %2").arg(text(frames)).arg(delta));
            });
        QObject::connect(&timeline, &TimelineWidget::copy_requested, note("copy_requested"));
        QObject::connect(&timeline, &TimelineWidget::paste_requested, note("paste_requested"));
        QObject::connect(&timeline, &TimelineWidget::delete_requested, note("delete_requested"));
        QObject::connect(&timeline, &TimelineWidget::hold_requested, note_frame("hold_requested"));
        QObject::connect(&timeline, &TimelineWidget::insert_blank_requested,
                         note_frame("insert_blank_requested"));
        QObject::connect(&timeline, &TimelineWidget::remove_inbetween_requested,
                         note_frame("remove_inbetween_requested"));
        QObject::connect(&timeline, &TimelineWidget::scrub_started, note("scrub_started"));
        QObject::connect(&timeline, &TimelineWidget::scrubbed, note_frame("scrubbed"));
        QObject::connect(&timeline, &TimelineWidget::scrub_finished, note("scrub_finished"));
    }

    // "[5,9,12]"
    static QString text(const QList<int> &frames)
    {
        QStringList parts;
        for (int frame : frames)
            parts.append(QString::number(frame));
        return QLatin1Char('[') + parts.join(QLatin1Char(',')) + QLatin1Char(']');
    }

    // Empties the log as it reads it, so each check sees just the signals since the previous one.
    // Tests also call it to throw away the signals of a setup step.
    QStringList take()
    {
        QStringList taken = entries;
        entries.clear();
        return taken;
    }

    QStringList entries;
};

// Records the region of every paint event the widget gets.
class PaintRecorder : public QObject
{
public:
    // Holds one entry per paint event, so its size counts the repaints as well as giving their
    // areas.
    QList<QRegion> regions;

    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            regions.append(static_cast<QPaintEvent *>(event)->region());
        // Returning false passes the event on, so the widget still paints while it is being
        // watched.
        return false;
    }
};

// Searches, because a font's line height is not a plain multiple of its pixel size. The smallest
// size from 4 to 79 with exactly this height wins. A font can skip a height altogether; the result
// is then empty and the caller skips its row.
std::optional<int> font_pixel_size_with_height(int height)
{
    for (int size = 4; size < 80; ++size) {
        QFont font = QApplication::font();
        font.setPixelSize(size);
        if (QFontMetrics(font).height() == height)
            return size;
    }
    return std::nullopt;
}

// QColor::name() gives "#rrggbb" in lower case and without alpha, so the text is raised to upper
// case to match the colour literals in the tests.
QString colour_at(const QImage &image, int x, int y)
{
    return image.pixelColor(x, y).name().toUpper();
}

// Both ends are inclusive and are clamped to the image, so a caller may pass a range that sticks
// out at the sides. A range wholly outside the image finds nothing and gives false, which a
// negated check would take as a pass.
bool row_contains(const QImage &image, int y, int from, int to, const QString &colour)
{
    for (int x = std::max(0, from); x <= std::min(image.width() - 1, to); ++x) {
        if (colour_at(image, x, y) == colour)
            return true;
    }
    return false;
}

// The view's own painting of `area`, all of it when empty, without its scroll bar, at a pixel
// ratio, onto an image first filled with a colour the view never paints.
QImage painted(TimelineWidget &timeline, qreal ratio, QRect area = {})
{
    if (area.isEmpty())
        area = timeline.rect();
    // The size is in device pixels: 300 widget pixels at ratio 1.5 need 450. Because the image
    // also carries the ratio, the widget goes on painting in its own coordinates.
    QImage image(area.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::magenta);
    // The zero target offset puts the top left of `area` at the origin of the image, so a partial
    // picture lines up with the same area copied out of a full one. Leaving DrawChildren out of
    // the flags is what keeps the scroll bar away.
    timeline.render(&image, QPoint(), QRegion(area), QWidget::DrawWindowBackground);
    return image;
}

// The colour of the device pixel under the middle of the widget pixel (x, y).
QString colour_at_ratio(const QImage &image, qreal ratio, int x, int y)
{
    // Aiming at the middle avoids device pixels shared by two widget pixels. At ratio 1.5, widget
    // pixel 29 spans 43.5 to 45 and the probe takes 44, while device pixel 43 also belongs to
    // widget pixel 28.
    return colour_at(image, int((x + 0.5) * ratio), int((y + 0.5) * ratio));
}

} // namespace

// The positions written as numbers in the tests rest on what init() sets up: a width of 300, cells
// 28 pixels wide, frames 1 to 120 and offset 0. A frame then starts at x = (frame - 1 - offset) *
// 28, so frame 5 starts at 112.
class TestTimelineUi : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::TemporarySettings> settings;
    std::unique_ptr<RasterProject> project;
    std::unique_ptr<TimelineWidget> timeline;
    std::unique_ptr<SignalLog> log;
    test::TestPen pen_device;

    QString active() const { return project->active_layer_id; }
    TimelineBands bands() const { return timeline->bands(); }
    // The ruler ends where the cells begin, so the mean of both edges is the middle of the cells
    // band. It is worked out anew on each call, since the bands change with the font and the
    // height.
    int cells_y() const { return (bands().ruler + bands().cells_bottom) / 2; }
    int ruler_y() const { return bands().ruler / 2; }
    // Follows the current offset and cell width, so it has to be called after any scroll or zoom
    // that the test makes.
    int cell_centre(int frame) const
    {
        return timeline->x_for_frame(frame) + timeline->cell_width() / 2;
    }

    // One black pixel is enough for the frame to count as a drawing. The edit goes straight to the
    // project, so a test about repainting has to tell the widget separately with
    // mark_frame_dirty().
    void draw_on(int frame, const QString &layer_id)
    {
        QImage &image = project->edit_image(frame, layer_id);
        image.setPixelColor(3, 3, Qt::black);
        project->mark_dirty(frame, layer_id);
    }

    // Builds the event as a pen driver would report it: a move names no changed button, and a
    // release or a pressure of 0 leaves no button held. A move with pressure 0 is therefore a
    // hover. sendEvent() delivers at once, so the log can be checked right after the call.
    void pen(QEvent::Type type, const QPointF &position, double pressure,
             Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        const Qt::MouseButton button = type == QEvent::TabletMove ? Qt::NoButton : Qt::LeftButton;
        const Qt::MouseButtons buttons =
            type == QEvent::TabletRelease || pressure == 0 ? Qt::NoButton : Qt::LeftButton;
        QTabletEvent event(type, &pen_device, position, timeline->mapToGlobal(position), pressure,
                           0.0f, 0.0f, 0.0f, 0.0, 0.0f, modifiers, button, buttons);
        QApplication::sendEvent(timeline.get(), &event);
    }

    // `pixels` stands for a touchpad's fine steps and `angles` for wheel notches, where 120 is one
    // notch. The pointer sits over the cells at `x`, which matters for zooming because the frame
    // under it has to stay in place.
    void wheel(const QPoint &pixels, const QPoint &angles,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier, double x = 100)
    {
        const QPointF position(x, cells_y());
        QWheelEvent event(position, timeline->mapToGlobal(position), pixels, angles, Qt::NoButton,
                          modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(timeline.get(), &event);
    }

    // Opens the key menu over `x` and, once it shows, hands it to `answer`, which picks an entry
    // or dismisses it as a user would.
    void open_menu(int x, const std::function<void(QMenu &)> &answer)
    {
        // The timer is set up before the event is sent, because the call that opens the menu does
        // not come back until the menu is gone. The poll then fires from the event loop that runs
        // while the menu is open.
        auto *poll = new QTimer(this);
        connect(poll, &QTimer::timeout, this, [this, poll, answer] {
            auto *menu = timeline->findChild<QMenu *>();
            if (!menu || !menu->isVisible())
                return;
            // The timer is in the middle of its own timeout signal here, so it must not be deleted
            // directly. deleteLater() puts that off until control is back in an event loop.
            poll->deleteLater();
            answer(*menu);
        });
        poll->start(10);
        const QPoint position(x, cells_y());
        QContextMenuEvent event(QContextMenuEvent::Mouse, position,
                                timeline->mapToGlobal(position));
        // Callers look at what `answer` collected as soon as this returns, so the menu has to be
        // answered within this call.
        QApplication::sendEvent(timeline.get(), &event);
    }

private slots:
    // QtTest runs this before each row of each test, so no row sees the scroll offset, selection
    // or keys of another.
    void init()
    {
        settings = std::make_unique<test::TemporarySettings>();
        project = std::make_unique<RasterProject>(64, 64);
        timeline = std::make_unique<TimelineWidget>(*project);
        // A width of 300 shows ten full cells of 28 pixels and 20 pixels of an eleventh. Most
        // expected offsets follow from those 11 visible cells.
        timeline->resize(300, timeline->minimumHeight());
        timeline->show();
        QVERIFY(QTest::qWaitForWindowExposed(timeline.get()));
        // Without a window manager nobody activates a new window, and focus needs one.
        // Asked again until it holds: a request made while the previous test's window is still
        // going away can be lost.
        QVERIFY(QTest::qWaitFor(
            [this] {
                // The request is repeated on every turn of the wait, for up to 30 seconds.
                // click_selection() later checks hasFocus(), which cannot hold in an inactive
                // window.
                timeline->activateWindow();
                return timeline->isActiveWindow();
            },
            30000));
        // Attached last, so signals emitted while the widget is set up and shown do not end up in
        // the first check of a test.
        log = std::make_unique<SignalLog>(*timeline);
    }

    // The widget was built on a reference to the project, so it has to go first. The settings were
    // made before both and outlast both.
    void cleanup()
    {
        log.reset();
        timeline.reset();
        project.reset();
        settings.reset();
    }

    // A size of 0 keeps the widget's own font. The last row is there to catch numbers that were
    // laid out for the first font and reused after the change.
    void ruler_numbers_are_drawn_as_text_at_their_baseline_data()
    {
        QTest::addColumn<int>("pixel_size");
        QTest::newRow("the application font") << 0;
        QTest::newRow("11 pixels") << 11;
        QTest::newRow("17 pixels, after a paint in the first font") << 17;
    }
    void ruler_numbers_are_drawn_as_text_at_their_baseline()
    {
        QFETCH(int, pixel_size);
        timeline->grab(); // numbers laid out in the first font
        if (pixel_size > 0) {
            QFont font = timeline->font();
            font.setPixelSize(pixel_size);
            timeline->setFont(font);
        }
        const QImage image = timeline->grab().toImage().convertToFormat(argb32());
        const int ruler = bands().ruler;
        for (const int frame : {5, 10}) {
            const int left = timeline->x_for_frame(frame);
            // The expected picture is the whole ruler part of one cell, so a shifted, scaled or
            // smeared number fails, and so does any stray pixel around it.
            QImage expected(timeline->cell_width(), ruler, argb32());
            expected.fill(QColor(QStringLiteral("#656C72")));
            {
                // The extra scope ends the painter before the image is compared, since an image
                // should not be read while it is still being painted on.
                QPainter painter(&expected);
                painter.setFont(timeline->font());
                painter.setPen(QColor(QStringLiteral("#F2F4F5")));
                painter.drawText(QPointF(3, ruler - 6), QString::number(frame));
            }
            QCOMPARE(image.copy(left, 0, timeline->cell_width(), ruler), expected);
        }
    }

    // The visible count is the width divided by 28 and rounded up, and the largest offset is 120
    // less that count but at least 0. For 300 pixels, 10.7 becomes 11 and the offset 109; for 4000
    // pixels, 142.9 becomes 143 and nothing is left to scroll.
    void visible_count_and_scroll_range_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("visible");
        QTest::addColumn<int>("largest_offset");
        QTest::addColumn<int>("first_when_scrolled_right");
        QTest::newRow("300 pixels") << 300 << 11 << 109 << 110;
        QTest::newRow("exactly ten cells") << 280 << 10 << 110 << 111;
        QTest::newRow("narrower than a cell") << 20 << 1 << 119 << 120;
        QTest::newRow("wider than the range") << 4000 << 143 << 0 << 1;
    }
    void visible_count_and_scroll_range()
    {
        QFETCH(int, width);
        QFETCH(int, visible);
        QFETCH(int, largest_offset);
        QFETCH(int, first_when_scrolled_right);
        timeline->resize(width, timeline->height());
        QCOMPARE(timeline->visible_count(), visible);
        QCOMPARE(timeline->h_scrollbar().maximum(), largest_offset);
        QCOMPARE(timeline->h_scrollbar().pageStep(), visible);

        // At the far right the first cell shows frame offset + 1 at x 0, and the last pixel of the
        // widget still gives 120, even where the cells end before the right edge.
        timeline->h_scrollbar().setValue(timeline->h_scrollbar().maximum());
        QCOMPARE(timeline->offset(), largest_offset);
        QCOMPARE(timeline->frame_at(0), first_when_scrolled_right);
        QCOMPARE(timeline->frame_at(width - 1), 120);
        QCOMPARE(timeline->x_for_frame(first_when_scrolled_right), 0);
    }

    // With five frames the cells end at x 140, so 139 is the last pixel of frame 5 and 140 would
    // be frame 6 without the clamp.
    void frame_at_clamps_to_the_range()
    {
        project->frame_end = 5;
        timeline->sync_range();
        QCOMPARE(timeline->frame_at(4 * 28 + 27), 5);
        QCOMPARE(timeline->frame_at(5 * 28), 5);
        QCOMPARE(timeline->frame_at(299.9), 5);
        QCOMPARE(timeline->frame_at(-40), 1);

        project->frame_end = 120;
        timeline->sync_range();
        // Frame 60 brings the offset to 49. A position left of the widget then gives the first
        // visible frame, 50, and not the first frame of the range.
        timeline->ensure_frame_visible(60);
        QCOMPARE(timeline->frame_at(-40), 1 + timeline->offset());
    }

    // Scrolls by the least that shows the frame. Frame 50 lands in the last of 11 cells, at offset
    // 39, and frame 10 in the first, at offset 9. A partly shown cell counts as visible, so frame
    // 11 moves nothing, and frame 500 is treated as 120.
    void ensure_frame_visible_data()
    {
        QTest::addColumn<int>("offset_before");
        QTest::addColumn<int>("frame");
        QTest::addColumn<int>("offset_after");
        QTest::newRow("after the last cell") << 0 << 50 << 39;
        QTest::newRow("in the partly shown cell") << 0 << 11 << 0;
        QTest::newRow("the first cell") << 20 << 21 << 20;
        QTest::newRow("before the first cell") << 39 << 10 << 9;
        QTest::newRow("past the end of the range") << 0 << 500 << 109;
    }
    void ensure_frame_visible()
    {
        QFETCH(int, offset_before);
        QFETCH(int, frame);
        QFETCH(int, offset_after);
        timeline->h_scrollbar().setValue(offset_before);
        QCOMPARE(timeline->offset(), offset_before);
        timeline->ensure_frame_visible(frame);
        QCOMPARE(timeline->offset(), offset_after);
        QCOMPARE(timeline->h_scrollbar().value(), offset_after);
    }

    void the_scroll_bar_follows_the_range()
    {
        timeline->ensure_frame_visible(120);
        QCOMPARE(timeline->offset(), 109);
        // With 60 frames and 11 visible cells the largest offset is 49, so the old offset of 109
        // has to come down with the scroll bar's maximum. The field is written directly, which is
        // why sync_range() follows.
        project->frame_end = 60;
        timeline->sync_range();
        QCOMPARE(timeline->offset(), 49);
        QCOMPARE(timeline->h_scrollbar().maximum(), 49);
        QCOMPARE(timeline->h_scrollbar().value(), 49);
    }

    // The ruler is the font height plus 8 and the waveform the font height plus 14, as 16 gives 24
    // and 30 and 30 gives 38 and 44. The heights in the table include a scroll bar of 16 pixels.
    void bands_and_height_limits_follow_the_font_data()
    {
        QTest::addColumn<int>("font_height");
        QTest::addColumn<int>("ruler");
        QTest::addColumn<int>("waveform");
        QTest::addColumn<int>("minimap");
        QTest::addColumn<int>("minimum");
        QTest::addColumn<int>("maximum");
        QTest::newRow("16 pixels") << 16 << 24 << 30 << 12 << 142 << 182;
        QTest::newRow("30 pixels") << 30 << 38 << 44 << 20 << 210 << 280;
    }
    void bands_and_height_limits_follow_the_font()
    {
        QFETCH(int, font_height);
        QFETCH(int, ruler);
        QFETCH(int, waveform);
        QFETCH(int, minimap);
        QFETCH(int, minimum);
        QFETCH(int, maximum);
        // Another scroll bar height would shift the minimum and maximum of both rows, so the table
        // would not apply.
        if (timeline->bands().scrollbar != 16)
            QSKIP("the style's scroll bar is wider than 16 pixels");
        const std::optional<int> pixel_size = font_pixel_size_with_height(font_height);
        if (!pixel_size)
            QSKIP("no font of that height here");
        QFont font = timeline->font();
        font.setPixelSize(*pixel_size);
        timeline->setFont(font);
        QCOMPARE(timeline->fontMetrics().height(), font_height);

        QCOMPARE(timeline->minimumHeight(), minimum);
        QCOMPARE(timeline->maximumHeight(), maximum);
        timeline->resize(300, minimum);
        const TimelineBands b = timeline->bands();
        QCOMPARE(b.ruler, ruler);
        QCOMPARE(b.waveform, waveform);
        QCOMPARE(b.minimap, minimap);
        // The bands are stacked up from the bottom: scroll bar, waveform, mini-map, and then the
        // cells. For the first row this is 142 - 16 - 30 - 12 = 84, which leaves 60 pixels for the
        // cells below a ruler of 24.
        QCOMPARE(b.cells_bottom, minimum - 16 - waveform - minimap);
        QCOMPARE(timeline->h_scrollbar().geometry(), QRect(0, minimum - 16, 300, 16));
    }

    // Each row names the current frame, the frame to look at, the part of its cell to probe and
    // the colour expected there. The rows share one project, so together they also show which
    // state wins when several apply to a frame.
    void paint_colours_data()
    {
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("frame");
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("colour");
        // Frame 1 lies before the first key of either layer, so there is nothing for it to hold.
        QTest::newRow("nothing shown") << 3 << 1 << "fill"
                                       << "#292E33";
        QTest::newRow("drawing on a hidden inactive layer") << 3 << 2 << "fill"
                                                            << "#E6B93E";
        QTest::newRow("current drawing frame") << 3 << 3 << "fill"
                                               << "#FFD45E";
        QTest::newRow("current frame outline") << 3 << 3 << "outline"
                                               << "#F4F7F8";
        QTest::newRow("key marker on a drawing") << 3 << 3 << "marker"
                                                 << "#2A2414";
        QTest::newRow("held frame") << 3 << 4 << "fill"
                                    << "#30363B";
        QTest::newRow("held frame outline") << 3 << 4 << "outline"
                                            << "#596168";
        QTest::newRow("blank key") << 3 << 5 << "fill"
                                   << "#373E44";
        QTest::newRow("blank key marker") << 3 << 5 << "marker"
                                          << "#8A9399";
        QTest::newRow("current blank key") << 5 << 5 << "fill"
                                           << "#4A555E";
        QTest::newRow("current blank key marker") << 5 << 5 << "marker"
                                                  << "#8A9399";
        QTest::newRow("key of another layer") << 3 << 6 << "fill"
                                              << "#343A40";
        // Frame 7 is held from the key at 5 and also selected. Its outline has the selection
        // colour and not the #596168 of a plain held frame.
        QTest::newRow("selected frame outline") << 3 << 7 << "outline"
                                                << "#66BDE7";
        QTest::newRow("prepared frame") << 3 << 8 << "cache bar"
                                        << "#49C6A2";
    }
    void paint_colours()
    {
        QFETCH(int, current);
        QFETCH(int, frame);
        QFETCH(QString, where);
        QFETCH(QString, colour);
        // Bottom layer, hidden and inactive: a drawing at 2, a blank key at 6. Active top layer:
        // a drawing at 3, a blank key at 5, held to the end.
        QVERIFY(project->add_layer());
        const QString bottom = project->layers.front().id;
        project->layers.front().visible = false;
        // Assigning a key list replaces the old one, so it comes before draw_on(), whose frame
        // becomes a key as well. In the other order the drawing's key would be lost.
        project->keys[bottom] = {6};
        draw_on(2, bottom);
        project->keys[active()] = {5};
        draw_on(3, active());
        project->current_frame = current;
        timeline->set_selected_frames({7});
        timeline->set_cache_frames({8});
        const QImage image = timeline->grab().toImage();

        const TimelineBands b = bands();
        // The cell is drawn one pixel in from its 28-pixel slot, which makes it 26 wide. The
        // column at the left of the slot stays ground.
        const int left = timeline->x_for_frame(frame) + 1;
        const int top = b.ruler + 1;
        // Works out the last row of the cell: the band less one pixel above and below, but at
        // least 12 high. The cache bar is probed from this edge, so a wrong height here would miss
        // it.
        const int bottom_edge = top + std::max(12, b.cells_bottom - b.ruler - 2) - 1;
        QPoint probe;
        if (where == QLatin1String("fill"))
            probe = {left + 2, top + 4};
        else if (where == QLatin1String("outline"))
            probe = {left, (top + bottom_edge) / 2};
        else if (where == QLatin1String("marker"))
            probe = {left + 7, top + 8};
        else
            probe = {left + 26 / 2, bottom_edge - 2};
        QCOMPARE(colour_at(image, probe.x(), probe.y()), colour);
    }

    // Frame 2 is held from the key at 1, and frame 3 is a key of its own, so the line must show in
    // the first cell and be missing from the second.
    void held_frames_show_a_dotted_line()
    {
        project->keys[active()] = {1, 3};
        project->current_frame = 1;
        const QImage image = timeline->grab().toImage();
        const TimelineBands b = bands();
        const int top = b.ruler + 1;
        const int middle = top + std::max(12, b.cells_bottom - b.ruler - 2) / 2;
        const int left = timeline->x_for_frame(2) + 1;
        // The line is dotted, so one row has to contain both its own colour and the fill of the
        // cell in the gaps. A solid line would fail the second check.
        QVERIFY(row_contains(image, middle, left + 3, left + 23, QStringLiteral("#788087")));
        QVERIFY(row_contains(image, middle, left + 3, left + 23, QStringLiteral("#30363B")));
        const int key_left = timeline->x_for_frame(3) + 1;
        QVERIFY(!row_contains(image, middle, key_left, key_left + 25, QStringLiteral("#788087")));
    }

    void the_playhead_marks_the_current_frame()
    {
        project->current_frame = 5;
        const TimelineBands b = bands();
        // The playhead runs through the middle of the 28-pixel cell. It is probed in the waveform
        // band and at the top of the ruler, as it crosses both.
        const int x = timeline->x_for_frame(5) + 14;
        QImage image = timeline->grab().toImage();
        QCOMPARE(colour_at(image, x, b.cells_bottom + b.minimap + 2), QStringLiteral("#E14D59"));
        QCOMPARE(colour_at(image, x, 2), QStringLiteral("#E14D59"));

        // Scrolled away, the cells show no playhead; the mini-map still marks the frame.
        timeline->ensure_frame_visible(100);
        // Frame 100 puts the offset at 89, so frame 5 lies far to the left. Whole rows are
        // searched in the ruler, the cells and the waveform, to catch a playhead drawn at some
        // other place.
        image = timeline->grab().toImage();
        for (int y : {2, b.ruler + 5, b.cells_bottom + b.minimap + 2})
            QVERIFY(!row_contains(image, y, 0, 299, QStringLiteral("#E14D59")));
        // The mini-map spreads the 120 frames over the columns 0 to 299, so frame 5 falls on 4 /
        // 119 * 299 = 10.05, column 10. A neighbour on either side is accepted because the mark is
        // wider than one pixel.
        const int mapped = int(std::nearbyint(4.0 / 119 * 299));
        QVERIFY(row_contains(image, b.cells_bottom + b.minimap / 2, mapped - 1, mapped + 1,
                             QStringLiteral("#E14D59")));
    }

    void the_minimap_mark_of_the_current_frame_reaches_the_ground_between_cells()
    {
        // Frame 12, just off screen, maps to column 28: its two-pixel mark, square-ended, covers
        // the columns 27 and 28 up to the last row of the cells band, where the cells leave only
        // the ground column 28 uncovered.
        project->current_frame = 12;
        // Selecting frame 12 keeps the selection off the cells that are probed, since that frame
        // starts at x 308, beyond the right edge.
        timeline->set_selected_frames({12});
        const int row = bands().cells_bottom - 1;
        const QImage image = painted(*timeline, 1.0);
        QCOMPARE(colour_at(image, 27, row), QStringLiteral("#596168"));
        QCOMPARE(colour_at(image, 28, row), QStringLiteral("#E14D59"));
        // Column 56 is the same kind of ground, left of frame 3, but no mark reaches it. It shows
        // what column 28 would look like without the mark.
        QCOMPARE(colour_at(image, 56, row), QStringLiteral("#40464B"));
    }

    void the_waveform_band()
    {
        const TimelineBands b = bands();
        const int top = b.cells_bottom + b.minimap;
        // There is no audio yet, so the band has its empty look. Its ground, #555C62, differs from
        // the #50575D used once there are peaks.
        QImage image = timeline->grab().toImage();
        QCOMPARE(colour_at(image, 200, top + 1), QStringLiteral("#555C62"));
        // The placeholder text "Audio waveform" is written at the left of the empty band.
        QVERIFY(row_contains(image, top + b.waveform - 10, 8, 120, QStringLiteral("#C9CFD3")) ||
                row_contains(image, top + b.waveform - 9, 8, 120, QStringLiteral("#C9CFD3")));

        // Loud in the first half of the range, silent in the second.
        project->audio_waveform.assign(100, 0.0);
        // The 100 peaks are spread over the 120 frames, so the first 50 cover the frames 1 to 60.
        // At offset 0, x 200 is frame 8 and loud.
        std::fill(project->audio_waveform.begin(), project->audio_waveform.begin() + 50, 0.5);
        image = timeline->grab().toImage();
        const int centre = top + b.waveform / 2;
        QCOMPARE(colour_at(image, 200, top + 1), QStringLiteral("#50575D"));
        QCOMPARE(colour_at(image, 200, centre - 5), QStringLiteral("#B9DDE5"));
        // At offset 109 the same x is frame 117, in the silent half, so the ground shows five
        // pixels above the centre. This checks that the waveform scrolls with the cells.
        timeline->ensure_frame_visible(120);
        image = timeline->grab().toImage();
        QCOMPARE(colour_at(image, 200, centre - 5), QStringLiteral("#50575D"));
    }

    // Checks the exact region of the repaint. One that is too small leaves old pixels behind, and
    // one that is too large makes each stroke cost more than it needs to.
    void mark_frame_dirty_repaints_one_cell_and_the_minimap()
    {
        PaintRecorder recorder;
        timeline->installEventFilter(&recorder);
        QTRY_VERIFY(timeline->isVisible());
        // Lets the paints still pending from showing the window arrive before the list is cleared,
        // since they would otherwise be counted with the one under test.
        QCoreApplication::processEvents();
        recorder.regions.clear();

        const TimelineBands b = bands();
        // The strip goes two pixels below the mini-map and covers the full width, because a key
        // shows there whether or not its cell is on screen.
        const QRegion minimap(0, b.cells_bottom, 300, b.minimap + 2);
        timeline->mark_frame_dirty(5);
        QTRY_COMPARE(recorder.regions.size(), 1);
        // Frame 5 starts at x 112. The region takes three pixels more on each side, from 109 to
        // 142, to include outlines that reach beyond the cell.
        const QRegion cell(4 * 28 - 3, b.ruler - 2, 28 + 6, b.cells_bottom - b.ruler + 5);
        QCOMPARE(recorder.regions.first(), cell.united(minimap));

        recorder.regions.clear();
        // At offset 0 the frames 1 to 11 are visible, so frame 60 has no cell to repaint and just
        // the mini-map strip is left.
        timeline->mark_frame_dirty(60);
        QTRY_COMPARE(recorder.regions.size(), 1);
        QCOMPARE(recorder.regions.first(), minimap);
        timeline->removeEventFilter(&recorder);
    }

    // Compares the parts that mark_frame_dirty() covers with a widget that has never painted the
    // old state. A difference means that something kept from an earlier paint was reused wrongly.
    void a_partial_repaint_matches_a_full_one()
    {
        project->keys[active()] = {1, 4, 5};
        draw_on(4, active());
        project->current_frame = 4;
        timeline->set_selected_frames({4});
        timeline->sync_range();
        // Has the pending paints done in the old state first, so that anything the widget keeps
        // between paints is filled before the drawing changes.
        QCoreApplication::processEvents();
        // A stroke on the held frame 7 makes it a drawn key.
        draw_on(7, active());
        timeline->mark_frame_dirty(7);

        const TimelineBands b = bands();
        const QRect cell(timeline->x_for_frame(7) - 3, b.ruler - 2, 28 + 6,
                         b.cells_bottom - b.ruler + 5);
        const QRect strip(0, b.cells_bottom, 300, b.minimap + 2);
        const QImage partial_cell = timeline->grab(cell).toImage();
        const QImage partial_strip = timeline->grab(strip).toImage();
        // Frame 7 maps to 6 / 119 * 299 = 15.08, column 15. Checking its colour first makes sure
        // the new key is really there, as two pictures that both lack it would also match.
        const int mapped = int(std::nearbyint(6.0 / 119 * 299));
        QCOMPARE(colour_at(partial_strip, mapped, b.minimap / 2), QStringLiteral("#F0C84F"));

        // The new widget gets the size and the selection by hand, because these belong to the
        // widget and not to the project that both share.
        TimelineWidget fresh(*project);
        fresh.resize(timeline->size());
        fresh.set_selected_frames({4});
        const QImage full = fresh.grab().toImage();
        VQ_COMPARE_IMAGES(partial_cell, full.copy(cell));
        VQ_COMPARE_IMAGES(partial_strip, full.copy(strip));
    }

    void every_pixel_is_painted_at_every_pixel_ratio_data()
    {
        QTest::addColumn<qreal>("ratio");
        QTest::newRow("1") << 1.0;
        QTest::newRow("1.5") << 1.5;
        QTest::newRow("2") << 2.0;
        QTest::newRow("3") << 3.0;
    }
    // Fractional ratios are the hard case: at 1.5 the edges of neighbouring cells fall in the
    // middle of a device pixel, and rounding them differently would leave a gap.
    void every_pixel_is_painted_at_every_pixel_ratio()
    {
        QFETCH(qreal, ratio);
        project->keys[active()] = {1, 3};
        draw_on(3, active());
        project->current_frame = 6;
        project->audio_waveform.assign(50, 0.5);
        // Painted at another ratio first, so that images kept from it would show.
        painted(*timeline, ratio == 1.0 ? 2.0 : 1.0);
        const QImage image = painted(*timeline, ratio);

        // Looks at each device pixel, so a gap one pixel wide between two bands or cells is found.
        // The first one found ends the test and is named in the message.
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (image.pixelColor(x, y) == QColor(Qt::magenta))
                    QFAIL(qPrintable(
                        QStringLiteral("device pixel (%1, %2) unpainted").arg(x).arg(y)));
            }
        }
        // Frame 2 holds the key of frame 1: the ground left of its cell, its outline and fill.
        const int left = timeline->x_for_frame(2);
        const int top = bands().ruler + 1;
        QCOMPARE(colour_at_ratio(image, ratio, left, top + 4), QStringLiteral("#40464B"));
        QCOMPARE(colour_at_ratio(image, ratio, left + 1, top + 4), QStringLiteral("#596168"));
        QCOMPARE(colour_at_ratio(image, ratio, left + 3, top + 4), QStringLiteral("#30363B"));
        QCOMPARE(colour_at_ratio(image, ratio, timeline->x_for_frame(3) + 3, top + 4),
                 QStringLiteral("#E6B93E"));
        // The peaks are 0.5 throughout, so the wave colour must be at the centre row of the band
        // wherever it is probed.
        const int centre = bands().cells_bottom + bands().minimap + bands().waveform / 2;
        QCOMPARE(colour_at_ratio(image, ratio, 150, centre), QStringLiteral("#B9DDE5"));
    }

    // Crosses four areas with two ratios, which gives eight rows. The area is passed by name
    // because its rectangle depends on the bands, which are known once the widget exists.
    void a_repaint_of_any_region_matches_a_full_one_data()
    {
        QTest::addColumn<QString>("area_name");
        QTest::addColumn<qreal>("ratio");
        for (qreal ratio : {1.0, 2.0}) {
            const QByteArray at = QByteArray(" at ") + QByteArray::number(ratio);
            for (const char *area : {"a dirty cell", "the mini-map strip", "across cells and ruler",
                                     "part of the waveform"})
                QTest::newRow(area + at) << QString::fromLatin1(area) << ratio;
        }
    }
    // Paints one state in full, changes nearly everything, and then paints just `area`. The result
    // must equal that part of a full painting by a new widget.
    void a_repaint_of_any_region_matches_a_full_one()
    {
        QFETCH(QString, area_name);
        QFETCH(qreal, ratio);
        const TimelineBands b = bands();
        const std::map<QString, QRect> areas{
            {QStringLiteral("a dirty cell"),
             QRect(4 * 28 - 3, b.ruler - 2, 28 + 6, b.cells_bottom - b.ruler + 5)},
            {QStringLiteral("the mini-map strip"), QRect(0, b.cells_bottom, 300, b.minimap + 2)},
            // Through the ruler numbers, the outlines and the dotted line of the held frame 2.
            {QStringLiteral("across cells and ruler"), QRect(37, 5, 91, b.cells_bottom - 5)},
            {QStringLiteral("part of the waveform"),
             QRect(120, b.cells_bottom + b.minimap, 60, b.waveform)}};
        const QRect area = areas.at(area_name);
        project->keys[active()] = {1, 5};
        project->audio_waveform.assign(40, 0.2);
        // This picture is thrown away. The call is there to fill whatever the widget keeps at this
        // ratio with the old state.
        painted(*timeline, ratio);

        // Everything the cells, the mini-map and the waveform show changes, the peaks in place.
        project->keys[active()] = {1, 3, 6};
        draw_on(3, active());
        project->current_frame = 5;
        project->audio_waveform.assign(40, 0.4);
        timeline->set_selected_frames({6});
        timeline->set_cache_frames({4, 6});
        timeline->sync_range();
        const QImage partial = painted(*timeline, ratio, area);

        TimelineWidget fresh(*project);
        fresh.resize(timeline->size());
        fresh.set_selected_frames({6});
        fresh.set_cache_frames({4, 6});
        const QImage full = painted(fresh, ratio);
        // QImage::copy() counts in device pixels, so the area is scaled first. At ratio 2 the
        // dirty cell, which starts at x 109, is copied from x 218.
        VQ_COMPARE_IMAGES(partial, full.copy(QRect(area.topLeft() * ratio, area.size() * ratio)));
    }

    void the_minimap_marks_keys_and_drawings()
    {
        project->keys[active()] = {1, 61, 90};
        draw_on(61, active());
        project->current_frame = 30;
        timeline->sync_range();
        // Moves the outline of the visible range to the right end, away from the marks that are
        // probed further left.
        timeline->ensure_frame_visible(120);
        const QImage image = timeline->grab().toImage();
        const int y = bands().cells_bottom + bands().minimap / 2;
        // Same scale as the mini-map: the first frame is column 0 and frame 120 is column 299.
        // Frame 61 comes to 150.76, column 151, and frame 30 to 72.87, column 73.
        const auto x_of = [](int frame) { return int(std::nearbyint((frame - 1) / 119.0 * 299)); };
        QCOMPARE(colour_at(image, x_of(1), y), QStringLiteral("#899197"));
        QCOMPARE(colour_at(image, x_of(61), y), QStringLiteral("#F0C84F"));
        QCOMPARE(colour_at(image, x_of(90), y), QStringLiteral("#899197"));
        QCOMPARE(colour_at(image, 200, y), QStringLiteral("#3C4247"));
        QCOMPARE(colour_at(image, x_of(30), y), QStringLiteral("#E14D59"));
        // The visible range, frames 110 to 120, is outlined at the right end only.
        const int top = bands().cells_bottom;
        // Frame 110 maps to about column 274, so column 285 is inside the visible range and 250
        // outside. The outline is tested by brightness and not by an exact colour; the bare
        // mini-map has a red value of just 60.
        QVERIFY(image.pixelColor(285, top + 1).red() > 150);
        QCOMPARE(colour_at(image, 250, top + 1), QStringLiteral("#3C4247"));
    }

    // At 28 pixels a cell, x 100 is frame 4, which is the fourth slot from 84 to 111. The press
    // requests that frame before any move.
    void a_ruler_press_scrubs_each_frame_once()
    {
        QTest::mousePress(timeline.get(), Qt::LeftButton, Qt::NoModifier, QPoint(100, ruler_y()));
        QCOMPARE(log->take(), QStringList({"scrub_started", "frame_requested 4", "scrubbed 4"}));
        QCOMPARE(timeline->mode(), TimelineWidget::PointerMode::Scrub);

        // Both positions are still in frame 4, and the second is also lower down. Moves that stay
        // on the same frame must emit nothing.
        QTest::mouseMove(timeline.get(), QPoint(110, ruler_y()));
        QTest::mouseMove(timeline.get(), QPoint(111, ruler_y() + 3));
        QCOMPARE(log->take(), QStringList());
        // The first pixel of frame 5 is 112, so a single further pixel is enough for the next
        // request.
        QTest::mouseMove(timeline.get(), QPoint(112, ruler_y()));
        QCOMPARE(log->take(), QStringList({"frame_requested 5", "scrubbed 5"}));
        QTest::mouseMove(timeline.get(), QPoint(130, ruler_y()));
        QCOMPARE(log->take(), QStringList());

        // The release sends its frame once more although 130 is still frame 5, and then ends the
        // scrub. A receiver has to cope with this repeated frame.
        QTest::mouseRelease(timeline.get(), Qt::LeftButton, Qt::NoModifier, QPoint(130, ruler_y()));
        QCOMPARE(log->take(), QStringList({"frame_requested 5", "scrubbed 5", "scrub_finished"}));
        QCOMPARE(timeline->mode(), TimelineWidget::PointerMode::Idle);
    }

    // With the offset at 49, x 30 is in the second cell, frame 51. Read on the mini-map's own
    // scale, the same x would be near frame 13, so the two readings cannot be confused.
    void the_lower_bands_scrub_by_the_cells_not_the_minimap()
    {
        timeline->ensure_frame_visible(60);
        const TimelineBands b = bands();
        for (int y : {b.cells_bottom + 1, b.cells_bottom + b.minimap + 3}) {
            // A click is a press and a release at the same place, and each of them requests the
            // frame. That is why the pair appears twice in the expected list.
            QTest::mouseClick(timeline.get(), Qt::LeftButton, Qt::NoModifier, QPoint(30, y));
            const int frame = 1 + timeline->offset() + 1;
            QCOMPARE(log->take(),
                     QStringList({"scrub_started", QStringLiteral("frame_requested %1").arg(frame),
                                  QStringLiteral("scrubbed %1").arg(frame),
                                  QStringLiteral("frame_requested %1").arg(frame),
                                  QStringLiteral("scrubbed %1").arg(frame), "scrub_finished"}));
        }
    }

    // Ctrl adds or removes single keys, but never leaves the selection empty. Shift selects the
    // keys between an anchor and the clicked frame, or the clicked frame itself when there are
    // none.
    void click_selection_data()
    {
        QTest::addColumn<QList<int>>("selection");
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("clicked");
        QTest::addColumn<QList<int>>("expected");
        const int ctrl = Qt::ControlModifier;
        const int shift = Qt::ShiftModifier;
        // Keys of the active layer: 1, 5, 9, 12, 20.
        QTest::newRow("plain click") << QList<int>{5, 9} << 5 << 0 << 7 << QList<int>{7};
        QTest::newRow("ctrl on a selected frame")
            << QList<int>{5, 9} << 5 << ctrl << 9 << QList<int>{5};
        QTest::newRow("ctrl on an unselected key")
            << QList<int>{5} << 5 << ctrl << 12 << QList<int>{5, 12};
        QTest::newRow("ctrl on a frame without a key")
            << QList<int>{5} << 5 << ctrl << 7 << QList<int>{5};
        QTest::newRow("ctrl on the only selected frame")
            << QList<int>{5} << 5 << ctrl << 5 << QList<int>{5};
        QTest::newRow("ctrl wins over shift")
            << QList<int>{5} << 5 << ctrl + shift << 12 << QList<int>{5, 12};
        QTest::newRow("shift to a later key")
            << QList<int>{5} << 5 << shift << 12 << QList<int>{5, 9, 12};
        QTest::newRow("shift to an earlier frame")
            << QList<int>{5} << 5 << shift << 3 << QList<int>{5};
        QTest::newRow("shift over no key") << QList<int>{13} << 13 << shift << 17 << QList<int>{17};
        // The anchor is the selected frame closest to the current one. From 10, frame 12 is 2 away
        // and frame 1 is 9 away, so the range runs from 12 to 20 and leaves out 5 and 9.
        QTest::newRow("shift anchors nearest the current frame")
            << QList<int>{1, 12} << 10 << shift << 20 << QList<int>{12, 20};
    }
    // Whatever the modifiers do to the selection, the click emits it and then requests the clicked
    // frame. This holds even when the selection stays as it was.
    void click_selection()
    {
        QFETCH(QList<int>, selection);
        QFETCH(int, current);
        QFETCH(int, modifiers);
        QFETCH(int, clicked);
        QFETCH(QList<int>, expected);
        // Frame 20 starts at x 532, which lies outside the usual 300 pixels. At 700 there are 25
        // full cells and no scrolling is needed.
        timeline->resize(700, timeline->height());
        project->keys[active()] = {1, 5, 9, 12, 20};
        project->current_frame = current;
        timeline->set_selected_frames(selection);

        QTest::mouseClick(timeline.get(), Qt::LeftButton, Qt::KeyboardModifiers(modifiers),
                          QPoint(cell_centre(clicked), cells_y()));
        QCOMPARE(timeline->selected_frames(), expected);
        QCOMPARE(log->take(), QStringList({"selection_requested " + SignalLog::text(expected),
                                           QStringLiteral("frame_requested %1").arg(clicked)}));
        QVERIFY(timeline->hasFocus());
    }

    // The drag starts at 3 pixels, and its delta is the distance divided by 28, rounded with
    // halves going to the even number. So 42 / 28 = 1.5 gives 2, and 70 / 28 = 2.5 gives 2 as
    // well. A small drag can therefore be active with a delta of 0.
    void key_drag_data()
    {
        QTest::addColumn<int>("distance");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("delta");
        QTest::newRow("2 pixels: below the threshold") << 2 << "pending" << 0;
        QTest::newRow("3 pixels: at the threshold") << 3 << "drag" << 0;
        QTest::newRow("-3 pixels") << -3 << "drag" << 0;
        QTest::newRow("41 pixels") << 41 << "drag" << 1;
        QTest::newRow("42 pixels: 1.5 rounds to 2") << 42 << "drag" << 2;
        QTest::newRow("70 pixels: 2.5 rounds to 2") << 70 << "drag" << 2;
        QTest::newRow("-42 pixels") << -42 << "drag" << -2;
    }
    void key_drag()
    {
        QFETCH(int, distance);
        QFETCH(QString, mode);
        QFETCH(int, delta);
        project->keys[active()] = {1, 5, 9};
        project->current_frame = 5;
        timeline->set_selected_frames({5});
        // Ctrl adds the pressed key, so the drag carries both keys.
        const QPoint start(cell_centre(9), cells_y());
        QTest::mousePress(timeline.get(), Qt::LeftButton, Qt::ControlModifier, start);
        QCOMPARE(timeline->selected_frames(), QList<int>({5, 9}));
        // Drops the selection and frame requests of the press, so that the check after the release
        // is about the move alone.
        log->take();
        QTest::mouseMove(timeline.get(), start + QPoint(distance, 0));
        QCOMPARE(timeline->mode(), mode == QLatin1String("drag")
                                       ? TimelineWidget::PointerMode::KeyDrag
                                       : TimelineWidget::PointerMode::KeyPending);
        QCOMPARE(timeline->drag_delta(), delta);
        QTest::mouseRelease(timeline.get(), Qt::LeftButton, Qt::NoModifier,
                            start + QPoint(distance, 0));
        // A drag that ends on its own frame emits nothing, so a receiver is not asked for a move
        // by 0.
        const QStringList expected =
            delta == 0 ? QStringList()
                       : QStringList({QStringLiteral("move_requested [5,9] %1").arg(delta)});
        QCOMPARE(log->take(), expected);
        QCOMPARE(timeline->mode(), TimelineWidget::PointerMode::Idle);
        QCOMPARE(timeline->drag_delta(), 0);
    }

    void the_drag_target_follows_the_pointer()
    {
        project->keys[active()] = {1, 3};
        const QPoint start(cell_centre(3), cells_y());
        QTest::mousePress(timeline.get(), Qt::LeftButton, Qt::NoModifier, start);
        // 56 pixels are two cells, so the key at 3 is shown on its way to frame 5. The picture is
        // taken while the button is still down, because the target is gone after the release.
        QTest::mouseMove(timeline.get(), start + QPoint(56, 0));
        QCOMPARE(timeline->drag_delta(), 2);
        const QImage image = timeline->grab().toImage();
        const int target_left = timeline->x_for_frame(5) + 2;
        QCOMPARE(colour_at(image, target_left, cells_y() + 10), QStringLiteral("#48AADB"));
        QTest::mouseRelease(timeline.get(), Qt::LeftButton, Qt::NoModifier, start + QPoint(56, 0));
        QCOMPARE(log->take().last(), QStringLiteral("move_requested [3] 2"));
    }

    // Frame 6 is held from the key at 1 and has no key of its own, so there is nothing to move.
    // Even 90 pixels, more than three cells, leave the mode at KeyPending and emit no move.
    void a_selection_without_keys_never_drags()
    {
        project->keys[active()] = {1};
        const QPoint start(cell_centre(6), cells_y());
        QTest::mousePress(timeline.get(), Qt::LeftButton, Qt::NoModifier, start);
        QTest::mouseMove(timeline.get(), start + QPoint(90, 0));
        QCOMPARE(timeline->mode(), TimelineWidget::PointerMode::KeyPending);
        QTest::mouseRelease(timeline.get(), Qt::LeftButton, Qt::NoModifier, start + QPoint(90, 0));
        QCOMPARE(log->take(), QStringList({"selection_requested [6]", "frame_requested 6"}));
    }

    void other_buttons_do_not_press_or_release()
    {
        project->keys[active()] = {1, 3};
        const QPoint start(cell_centre(3), cells_y());
        QTest::mousePress(timeline.get(), Qt::MiddleButton, Qt::NoModifier, start);
        QCOMPARE(timeline->mode(), TimelineWidget::PointerMode::Idle);
        QCOMPARE(log->take(), QStringList());

        QTest::mousePress(timeline.get(), Qt::LeftButton, Qt::NoModifier, start);
        QTest::mouseMove(timeline.get(), start + QPoint(28, 0));
        // Releasing the right button in the middle of a drag must not end it. The release of the
        // left button afterwards still sends the move by one frame.
        QTest::mouseRelease(timeline.get(), Qt::RightButton, Qt::NoModifier, start + QPoint(28, 0));
        QCOMPARE(timeline->mode(), TimelineWidget::PointerMode::KeyDrag);
        QTest::mouseRelease(timeline.get(), Qt::LeftButton, Qt::NoModifier, start + QPoint(28, 0));
        QCOMPARE(log->take().last(), QStringLiteral("move_requested [3] 1"));
    }

    // The pen takes the same path as the mouse and must give the same signals in the same order.
    void the_pen_scrubs_selects_and_drags()
    {
        project->keys[active()] = {1, 3};
        // Hovering over an idle timeline does nothing.
        pen(QEvent::TabletMove, QPointF(cell_centre(6), cells_y()), 0.0);
        QCOMPARE(log->take(), QStringList());

        pen(QEvent::TabletPress, QPointF(cell_centre(3), cells_y()), 0.5);
        // The grab keeps the events coming when the pen leaves the widget during a drag. It has to
        // be given up on release, or other widgets would get no mouse input.
        QCOMPARE(QWidget::mouseGrabber(), timeline.get());
        pen(QEvent::TabletMove, QPointF(cell_centre(3) + 28, cells_y()), 0.5);
        QCOMPARE(timeline->mode(), TimelineWidget::PointerMode::KeyDrag);
        pen(QEvent::TabletRelease, QPointF(cell_centre(3) + 28, cells_y()), 0.0);
        QCOMPARE(QWidget::mouseGrabber(), nullptr);
        QCOMPARE(log->take(), QStringList({"selection_requested [3]", "frame_requested 3",
                                           "move_requested [3] 1"}));

        pen(QEvent::TabletPress, QPointF(100, ruler_y()), 0.5);
        // The pressure is 0 here and so no button counts as held, yet the scrub goes on until the
        // release. Just a hover over an idle timeline is ignored.
        pen(QEvent::TabletMove, QPointF(130, ruler_y()), 0.0);
        pen(QEvent::TabletRelease, QPointF(130, ruler_y()), 0.0);
        QCOMPARE(log->take(), QStringList({"scrub_started", "frame_requested 4", "scrubbed 4",
                                           "frame_requested 5", "scrubbed 5", "frame_requested 5",
                                           "scrubbed 5", "scrub_finished"}));
    }

    // A system may send a mouse event for each pen event as well, and handling both would do
    // everything twice. Mouse input that follows right after a pen event, even a mere hover, is
    // therefore dropped.
    void the_mouse_copy_of_a_pen_event_is_ignored()
    {
        pen(QEvent::TabletMove, QPointF(100, cells_y()), 0.0);
        QTest::mouseClick(timeline.get(), Qt::LeftButton, Qt::NoModifier, QPoint(100, ruler_y()));
        QCOMPARE(log->take(), QStringList());
        QCOMPARE(timeline->mode(), TimelineWidget::PointerMode::Idle);

        // The clock, not the order of events, decides: later mouse input acts again.
        QTest::qWait(100);
        QTest::mouseClick(timeline.get(), Qt::LeftButton, Qt::NoModifier, QPoint(100, cells_y()));
        QCOMPARE(log->take(), QStringList({"selection_requested [4]", "frame_requested 4"}));
    }

    // The numbers are positions in the menu's action list. The separator takes position 3, which
    // is why the entries go from 2 to 4, and -1 closes the menu without a choice.
    void the_key_menu_data()
    {
        QTest::addColumn<int>("entry");
        QTest::addColumn<QStringList>("emitted");
        QTest::newRow("copy") << 0 << QStringList{"copy_requested"};
        QTest::newRow("paste") << 1 << QStringList{"paste_requested"};
        QTest::newRow("delete") << 2 << QStringList{"delete_requested"};
        QTest::newRow("insert") << 4 << QStringList{"insert_blank_requested 37"};
        QTest::newRow("remove in-between") << 5 << QStringList{"remove_inbetween_requested 37"};
        QTest::newRow("extend hold") << 6 << QStringList{"hold_requested 37"};
        QTest::newRow("dismissed") << -1 << QStringList();
    }
    // Frame 40 puts the offset at 29, so frame 37 is on screen at x 196. It differs from the
    // selected and current frame 30, which shows whose number each text and signal carries.
    void the_key_menu()
    {
        QFETCH(int, entry);
        QFETCH(QStringList, emitted);
        project->keys[active()] = {1, 30};
        project->current_frame = 30;
        timeline->ensure_frame_visible(40);
        timeline->set_selected_frames({30});
        QStringList texts;
        // The texts are collected before the choice is made, since the menu may be gone after it.
        // The click goes to the middle of the entry, as a user's would.
        open_menu(timeline->x_for_frame(37) + 5, [&](QMenu &menu) {
            for (const QAction *action : menu.actions())
                texts.append(action->isSeparator() ? QStringLiteral("-") : action->text());
            if (entry < 0)
                menu.close();
            else
                QTest::mouseClick(&menu, Qt::LeftButton, Qt::NoModifier,
                                  menu.actionGeometry(menu.actions().at(entry)).center());
        });
        QCOMPARE(texts, QStringList({"Copy Selected Frames", "Paste at Current Frame",
                                     "Delete Selected Frames", "-",
                                     "Insert Blank In-Between After Frame 37",
                                     "Remove In-Between Frame 37", "Extend Hold to Frame 37"}));
        QCOMPARE(log->take(), emitted);
        // Opening the menu over frame 37 and choosing an entry leaves the selection and the
        // current frame alone. The frame that was pointed at travels in the signal instead.
        QCOMPARE(timeline->selected_frames(), QList<int>({30}));
        QCOMPARE(project->current_frame, 30);
    }

    // One notch changes the width by 2 within the limits 16 and 96. When there are pixel steps
    // they decide and the angle is ignored: 72 pixels give 3, 10 pixels still give 1, and -50
    // shrinks by 2 although the angle points up.
    void wheel_zoom_data()
    {
        QTest::addColumn<int>("width_before");
        QTest::addColumn<QPoint>("pixels");
        QTest::addColumn<QPoint>("angles");
        QTest::addColumn<int>("width_after");
        QTest::newRow("one notch up") << 28 << QPoint() << QPoint(0, 120) << 30;
        QTest::newRow("one notch down") << 28 << QPoint() << QPoint(0, -120) << 26;
        QTest::newRow("horizontal notch") << 28 << QPoint() << QPoint(120, 0) << 30;
        QTest::newRow("up at the widest") << 96 << QPoint() << QPoint(0, 120) << 96;
        QTest::newRow("down at the narrowest") << 16 << QPoint() << QPoint(0, -120) << 16;
        QTest::newRow("pixels 72") << 28 << QPoint(0, 72) << QPoint(0, 120) << 31;
        QTest::newRow("pixels 10: at least 1") << 28 << QPoint(0, 10) << QPoint(0, 120) << 29;
        QTest::newRow("pixels -50") << 28 << QPoint(0, -50) << QPoint(0, 120) << 26;
    }
    void wheel_zoom()
    {
        QFETCH(int, width_before);
        QFETCH(QPoint, pixels);
        QFETCH(QPoint, angles);
        QFETCH(int, width_after);
        // Far zoom steps reach either limit in one turn.
        if (width_before != 28)
            wheel(QPoint(0, width_before > 28 ? 2400 : -2400), QPoint(), Qt::ControlModifier);
        QCOMPARE(timeline->cell_width(), width_before);

        // Starts in the middle of the range, where the offset is free to move either way. At the
        // ends a clamp could shift the frame under the pointer.
        timeline->ensure_frame_visible(60);
        const int anchor = timeline->frame_at(150);
        // The frame at x 150 has to survive the zoom. At offset 49 it is frame 55 in the sixth
        // cell; at a width of 31 that x falls in the fifth cell, so the offset must go up to 50.
        wheel(pixels, angles, Qt::ControlModifier, 150);
        QCOMPARE(timeline->cell_width(), width_after);
        QCOMPARE(timeline->frame_at(150), anchor);
        QCOMPARE(timeline->h_scrollbar().value(), timeline->offset());
    }

    // A notch scrolls 3 frames, or 6 with Shift, and 20 touchpad pixels scroll one frame. Each row
    // sends the same event twice and lists the offset after each, which shows whether fractions
    // are carried over.
    void wheel_scroll_data()
    {
        QTest::addColumn<int>("offset_before");
        QTest::addColumn<QPoint>("pixels");
        QTest::addColumn<QPoint>("angles");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QList<int>>("offsets");
        QTest::newRow("one notch down")
            << 0 << QPoint() << QPoint(0, -120) << 0 << QList<int>{3, 6};
        QTest::newRow("one notch down with shift")
            << 0 << QPoint() << QPoint(0, -120) << int(Qt::ShiftModifier) << QList<int>{6, 12};
        QTest::newRow("one notch up")
            << 20 << QPoint() << QPoint(0, 120) << 0 << QList<int>{17, 14};
        QTest::newRow("horizontal notch left")
            << 20 << QPoint() << QPoint(120, 0) << 0 << QList<int>{17, 14};
        QTest::newRow("up at the start")
            << 0 << QPoint() << QPoint(0, 120) << 0 << QList<int>{0, 0};
        QTest::newRow("down at the end")
            << 109 << QPoint() << QPoint(0, -120) << 0 << QList<int>{109, 109};
        // An angle of 20 is a sixth of a notch, or half a frame. The first event scrolls nothing
        // and the second completes the frame.
        QTest::newRow("half notches") << 0 << QPoint() << QPoint(0, -20) << 0 << QList<int>{0, 1};
        // Ten pixels are half a frame. The angle sent along would mean 3 frames, so this row also
        // shows that the pixels take precedence.
        QTest::newRow("touchpad -10")
            << 0 << QPoint(0, -10) << QPoint(0, -120) << 0 << QList<int>{0, 1};
        // The larger axis counts, so 30 sideways wins over -10. That is 1.5 frames back: one at
        // first, from 10 to 9, and with the half left over two more, to 7.
        QTest::newRow("touchpad sideways")
            << 10 << QPoint(30, -10) << QPoint() << 0 << QList<int>{9, 7};
    }
    void wheel_scroll()
    {
        QFETCH(int, offset_before);
        QFETCH(QPoint, pixels);
        QFETCH(QPoint, angles);
        QFETCH(int, modifiers);
        QFETCH(QList<int>, offsets);
        timeline->h_scrollbar().setValue(offset_before);
        for (int expected : offsets) {
            wheel(pixels, angles, Qt::KeyboardModifiers(modifiers));
            QCOMPARE(timeline->offset(), expected);
            QCOMPARE(timeline->h_scrollbar().value(), expected);
        }
        QCOMPARE(timeline->cell_width(), 28);
    }

    // Switching projects must drop the offset, the selection and the fraction of a frame left by
    // earlier wheel steps. The new selection is the current frame of the new project.
    void set_project_starts_afresh()
    {
        timeline->ensure_frame_visible(80);
        wheel(QPoint(0, -10), QPoint());
        RasterProject other(64, 64);
        other.current_frame = 7;
        timeline->set_project(other);
        QCOMPARE(&timeline->project(), &other);
        QCOMPARE(timeline->offset(), 0);
        QCOMPARE(timeline->selected_frames(), QList<int>({7}));
        // The half frame scrolled before is gone: one more such step scrolls nothing yet.
        wheel(QPoint(0, -10), QPoint());
        QCOMPARE(timeline->offset(), 0);
        // `other` is a local and ends with this function, while the widget lives on until
        // cleanup(). Going back to the fixture's project keeps the widget from referring to one
        // that is gone.
        timeline->set_project(*project);
    }

    void set_selected_frames_of_none_selects_the_current_frame()
    {
        project->current_frame = 9;
        timeline->set_selected_frames({});
        QCOMPARE(timeline->selected_frames(), QList<int>({9}));
        // The frames are given out of order and with a duplicate, and come back sorted and unique.
        // The drag and click tests compare whole lists and depend on that order.
        timeline->set_selected_frames({12, 3, 12});
        QCOMPARE(timeline->selected_frames(), QList<int>({3, 12}));
    }
};

// Supplies main() with a QApplication, which widgets need, and runs the private slots as tests.
// The moc file is included below because the Q_OBJECT class is defined in this source file and not
// in a header.
QTEST_MAIN(TestTimelineUi)
#include "test_timeline_ui.moc"
