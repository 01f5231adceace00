/*
 * Drives the tool rail and the properties panel with real mouse and key events, and checks the
 * signals they send and the state they show. A test builds its own widget, shows it when events or
 * visibility matter, attaches signal spies, then acts and reads the recorded arguments. The free
 * helpers find a widget by its text, click check boxes, sample painted colours, fill the layer
 * list and perform a row drag. The setters are called directly as well, to tell which of them stay
 * silent and which ignore an invalid colour. The last test also saves pictures of both widgets for
 * a person to look at.
 */
#include "support/artefacts.h"
#include "ui/application_setup.h"
#include "ui/toolbar.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDir>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QStyleOptionComboBox>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

#include <functional>

using namespace vq;

namespace {

// Searches the whole tree below the parent, hidden tabs included, and returns the first widget of
// this type whose text matches exactly, or null. The type narrows the search: a QToolButton "+" is
// not found when asking for a QPushButton.
template <typename Widget> Widget *with_text(QWidget &parent, const QString &text)
{
    for (Widget *widget : parent.findChildren<Widget *>()) {
        if (widget->text() == text)
            return widget;
    }
    return nullptr;
}

QStringList items_of(const QComboBox *combo)
{
    QStringList items;
    for (int index = 0; index < combo->count(); ++index)
        items.append(combo->itemText(index));
    return items;
}

// The background just inside the left edge, away from the centred text.
QColor painted_background(QWidget *widget)
{
    // The grabbed image is measured in device pixels, so the 3 pixel inset is multiplied by the
    // ratio: at ratio 2 the sample is taken at x = 6. The image height is already in device pixels
    // and needs no scaling.
    const QImage image = widget->grab().toImage();
    return image.pixelColor(3 * int(image.devicePixelRatio()), image.height() / 2);
}

// Allows each colour channel to be off by 2, so small rounding in painting does not fail a test,
// but alpha must match exactly. A caller with a translucent colour therefore has to make it opaque
// before comparing it with an opaque background.
bool near(const QColor &actual, const QColor &expected)
{
    return std::abs(actual.red() - expected.red()) <= 2 &&
           std::abs(actual.green() - expected.green()) <= 2 &&
           std::abs(actual.blue() - expected.blue()) <= 2 && actual.alpha() == expected.alpha();
}

// A check box answers only on its box and text, which need not reach the middle of a wide row.
void click_box(QCheckBox *check)
{
    QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(6, check->height() / 2));
}

// A panel tall enough to show the whole "Tool" tab, as on a desktop screen.
void show_tall(PropertiesPanel &panel)
{
    panel.resize(390, 1060);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
}

// One row per layer, top first, as the window fills the list.
void fill_layers(QListWidget *list, const QStringList &ids)
{
    for (const QString &id : ids) {
        auto *item = new QListWidgetItem(QStringLiteral("Layer ") + id);
        // The plain id is kept apart from the visible text, so renaming a row leaves its identity
        // alone. The reordering test expects these ids back, not the "Layer" names.
        item->setData(Qt::UserRole, id);
        item->setData(Qt::UserRole + 1, QStringLiteral("Layer ") + id);
        // List items are not editable by default, and without this flag the double click in the
        // renaming test would open no editor.
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsEditable);
        // The check state is set before the item joins the list, so filling the list reports no
        // item change for it.
        item->setCheckState(Qt::Checked);
        list->addItem(item);
    }
}

// Drags a row as a user would: press, move past the drag distance, then move over the target and
// release. The drag runs its own event loop, so the later steps wait in timers set beforehand.
// Runs `step` once the window system reports the pointer at `global`: the drag follows the real
// pointer, which lags behind QCursor::setPos on a busy machine.
void when_pointer_at(QWidget *context, const QPoint &global, const std::function<void()> &step)
{
    if (QCursor::pos() == global) {
        step();
        return;
    }
    // Looks again every 20 ms until the positions match. The context object owns the wait: if it
    // is destroyed, the pending timer is dropped and the step never runs.
    QTimer::singleShot(20, context,
                       [context, global, step] { when_pointer_at(context, global, step); });
}

void drag_row(QListWidget *list, int from_row, const QPoint &target)
{
    QWidget *viewport = list->viewport();
    const QPoint start = list->visualItemRect(list->item(from_row)).center();
    // The offset is sideways so that the pointer stays on the same row. With Qt's usual drag
    // distance of 10 the first move ends 14 pixels to the right of the press, and the second ends
    // 18.
    const QPoint beyond = start + QPoint(QApplication::startDragDistance() + 4, 0);
    const QPoint target_global = viewport->mapToGlobal(target);
    // Moves the real pointer and also sends the viewport a move event: the running drag follows
    // the first, while the view's own mouse handling sees the second.
    const auto move_to = [viewport](const QPoint &position) {
        QCursor::setPos(viewport->mapToGlobal(position));
        QTest::mouseMove(viewport, position);
    };
    // Inside the drag's own event loop: move onto the target, move there once more so the drop
    // position is current, then release.
    QTimer::singleShot(100, viewport, [=] {
        // The steps capture by value because they may run after drag_row has returned. If no drag
        // starts, nothing blocks below, and the timers fire later, while the caller waits and
        // processes events.
        move_to(target);
        when_pointer_at(viewport, target_global, [=] {
            QTimer::singleShot(100, viewport, [=] {
                move_to(target);
                QTimer::singleShot(100, viewport, [=] {
                    QTest::mouseRelease(viewport, Qt::LeftButton, {}, target);
                });
            });
        });
    });
    // The real pointer is put on the row before the press, so that the drag does not begin from
    // wherever the pointer was left earlier.
    QCursor::setPos(viewport->mapToGlobal(start));
    QTest::mousePress(viewport, Qt::LeftButton, {}, start);
    // An item view enters its dragging state on the first move with the button held and starts the
    // drag on a later move beyond the drag distance. One move would not be enough, so a second
    // follows, and it may block until the release sent by the timers.
    move_to(beyond);
    move_to(beyond + QPoint(4, 0));
}

} // namespace

using vq::test::artefact_path;

// Qt Test runs the private slots in the order they are declared. A slot ending in _data supplies
// the rows for the slot of the same name, which then runs once per row. The widgets are local to
// each test, so no state passes from one to the next.
class TestToolbar : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the other slots, so the widgets are built under the application-wide setup.
    // QTEST_MAIN has already created the QApplication by then.
    void initTestCase() { configure_application(*qobject_cast<QApplication *>(qApp)); }

    void the_rail_offers_every_family_in_order()
    {
        const QList<std::pair<QString, QString>> expected{
            {"Pencil", "P"}, {"Brush", "B"},     {"Eraser Hard", "E"}, {"Eraser Soft", "SE"},
            {"Select", "V"}, {"Transform", "T"}, {"Shape", "S"},       {"Eyedropper", "I"},
            {"Hand", "H"},   {"Fill", "G"}};
        LeftTools rail;
        QCOMPARE(rail.width(), 72);
        // Comparing the counts first rules out extra families; the loop then only has to find the
        // expected ones.
        QCOMPARE(rail.buttons.size(), expected.size());
        for (int index = 0; index < expected.size(); ++index) {
            const auto &[family, label] = expected[index];
            // The buttons are looked up by family, and a missing family gives null, which the next
            // check reports by name. The lookup says nothing about order, so the position is taken
            // from the layout instead.
            QToolButton *button = rail.buttons.value(family);
            QVERIFY2(button, qPrintable(family));
            QCOMPARE(rail.layout()->itemAt(index)->widget(), button);
            QCOMPARE(button->text(), label);
            QCOMPARE(button->toolTip(), QStringLiteral("%1 (%2)").arg(family, label));
            QVERIFY(button->isCheckable());
            QCOMPARE(button->iconSize(), QSize(22, 22));
            // The eyedropper is the one family with its text under an icon, which is why its
            // button is 46 high instead of 32.
            const bool eyedropper = family == QLatin1String("Eyedropper");
            QCOMPARE(button->toolButtonStyle(),
                     eyedropper ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonTextOnly);
            QCOMPARE(button->minimumSize(), eyedropper ? QSize(52, 46) : QSize(52, 32));
        }
    }

    void the_eyedropper_icon_is_drawn()
    {
        LeftTools rail;
        const QImage icon =
            rail.buttons.value(QStringLiteral("Eyedropper"))->icon().pixmap(24, 24).toImage();
        // The size is checked first because the sample points below are coordinates in an image of
        // exactly 24 by 24 pixels.
        QCOMPARE(icon.size(), QSize(24, 24));
        QVERIFY(near(icon.pixelColor(5, 19), QColor(QStringLiteral("#53B8D1"))));
        QVERIFY(near(icon.pixelColor(11, 12), QColor(QStringLiteral("#E6EBEE"))));
        // The ring is accepted from an alpha above 200, which leaves room for smoothed edges,
        // whereas the points off the drawing must be fully transparent.
        QVERIFY(icon.pixelColor(21, 6).alpha() > 200); // on the ring
        QCOMPARE(icon.pixelColor(18, 6).alpha(), 0);   // inside the ring
        QCOMPARE(icon.pixelColor(1, 1).alpha(), 0);
    }

    void a_click_requests_and_set_family_decides_what_stays_checked()
    {
        LeftTools rail;
        rail.show();
        QVERIFY(QTest::qWaitForWindowExposed(&rail));
        QSignalSpy requested(&rail, &LeftTools::family_requested);
        rail.set_family(QStringLiteral("Pencil"));
        QToolButton *pencil = rail.buttons.value(QStringLiteral("Pencil"));
        // A click on a checked button toggles it off, even though its family was already active.
        // The rail only sends the request and leaves the button unchecked until set_family is
        // called.
        QTest::mouseClick(pencil, Qt::LeftButton);
        QCOMPARE(requested.size(), 1);
        QCOMPARE(requested.at(0).at(0).toString(), QStringLiteral("Pencil"));
        QVERIFY(!pencil->isChecked());
        // Asking for the same family again must still restore the check mark, so set_family cannot
        // return early when the name has not changed.
        rail.set_family(QStringLiteral("Pencil"));
        QVERIFY(pencil->isChecked());

        QTest::mouseClick(rail.buttons.value(QStringLiteral("Fill")), Qt::LeftButton);
        QCOMPARE(requested.at(1).at(0).toString(), QStringLiteral("Fill"));
        rail.set_family(QStringLiteral("Fill"));
        // Goes through the whole rail, so this also catches an earlier button, such as Pencil,
        // that was left checked.
        for (auto it = rail.buttons.cbegin(); it != rail.buttons.cend(); ++it)
            QCOMPARE(it.value()->isChecked(), it.key() == QLatin1String("Fill"));

        // An unknown family is accepted and clears the rail, instead of leaving the previous
        // button checked.
        rail.set_family(QStringLiteral("Bucket"));
        for (QToolButton *button : rail.buttons)
            QVERIFY(!button->isChecked());
    }

    void the_tool_tab_starts_on_its_defaults()
    {
        PropertiesPanel panel;
        QCOMPARE(panel.minimumWidth(), 300);
        QCOMPARE(panel.maximumWidth(), 390);
        QCOMPARE(panel.tabs->count(), 2);
        QCOMPARE(panel.tabs->tabText(0), QStringLiteral("Tool"));
        QCOMPARE(panel.tabs->tabText(1), QStringLiteral("Layers"));
        QCOMPARE(items_of(panel.preset_combo),
                 (QStringList{"Pencil Rough", "Pencil Clean", "Comics Pencil", "Ink Brush",
                              "Rough Brush", "Paint Brush", "Texture Brush", "Dry Brush",
                              "Marker Brush", "Hard Eraser", "Soft Eraser"}));
        QCOMPARE(panel.preset_combo->currentIndex(), 0);
        QCOMPARE(panel.size_label->text(), QStringLiteral("4.0 px"));
        QCOMPARE(panel.size_slider->maximum(), 1000);
        // The slider has its own scale up to 1000 and does not count pixels: position 513 goes
        // with the 4.0 px in the label above.
        QCOMPARE(panel.size_slider->value(), 513);
        QCOMPARE(panel.pressure_curve->minimum(), 0.35);
        QCOMPARE(panel.pressure_curve->maximum(), 2.5);
        QCOMPARE(panel.pressure_curve->singleStep(), 0.05);
        QCOMPARE(panel.pressure_curve->value(), 1.0);
        QCOMPARE(panel.pressure_smoothing->maximum(), 92);
        QCOMPARE(panel.pressure_smoothing->value(), 42);
        QVERIFY(panel.tilt_check->isChecked());
        QCOMPARE(items_of(panel.selection_combo),
                 (QStringList{"Rectangle Select", "Lasso Select"}));
        QCOMPARE(items_of(panel.shape_combo),
                 (QStringList{"Line", "Rectangle", "Circle", "Ellipse", "Polygon", "Arrow",
                              "Speech Bubble", "Comic Burst"}));
        QCOMPARE(items_of(panel.transform_mode_combo), (QStringList{"Move", "Scale", "Rotate"}));
        QVERIFY(panel.shape_stroke_check->isChecked());
        QVERIFY(!panel.shape_fill_check->isChecked());
        // Until a fill colour is chosen the button carries no colour property at all, so readers
        // must cope with an invalid value.
        QVERIFY(!panel.shape_fill_button->property("shapeColor").isValid());
        QCOMPARE(panel.pre_spin->value(), 1);
        QCOMPARE(panel.post_spin->value(), 1);
        // Values outside the range are clamped and not refused: 9 becomes 4 and -2 becomes 0.
        panel.pre_spin->setValue(9);
        panel.post_spin->setValue(-2);
        QCOMPARE(panel.pre_spin->value(), 4);
        QCOMPARE(panel.post_spin->value(), 0);
        QCOMPARE(panel.pre_opacity->value(), 22);
        QCOMPARE(panel.post_opacity->value(), 18);
        QCOMPARE(items_of(panel.pre_tint),
                 (QStringList{"Red previous frames", "Magenta previous frames"}));
        QCOMPARE(items_of(panel.post_tint), (QStringList{"Green next frames", "Blue next frames"}));
        QVERIFY(!panel.transparent_check->isChecked());
        // This panel is never shown, so isVisible would be false for any child. isVisibleTo tells
        // whether the group would appear once the panel did.
        QVERIFY(!panel.fill_group->isVisibleTo(&panel));
    }

    void the_tool_controls_request_their_values()
    {
        PropertiesPanel panel;
        show_tall(panel);

        QSignalSpy preset(&panel, &PropertiesPanel::preset_requested);
        // A closed combo box changes its selection directly on an arrow key, so one key press
        // gives one request. It starts on index 0, which makes the next entry "Pencil Clean".
        QTest::keyClick(panel.preset_combo, Qt::Key_Down);
        QCOMPARE(preset.size(), 1);
        QCOMPARE(preset.at(0).at(0).toString(), QStringLiteral("Pencil Clean"));

        QSignalSpy size(&panel, &PropertiesPanel::size_requested);
        QTest::keyClick(panel.size_slider, Qt::Key_Right);
        QCOMPARE(size.size(), 1);
        QCOMPARE(size.at(0).at(0).toInt(), 514);

        QSignalSpy pressure(&panel, &PropertiesPanel::pressure_requested);
        QTest::keyClick(panel.pressure_smoothing, Qt::Key_End);
        QTest::keyClick(panel.pressure_curve, Qt::Key_Up);
        click_box(panel.tilt_check);
        QTest::keyClick(panel.pressure_smoothing, Qt::Key_Home);
        QCOMPARE(pressure.size(), 4);
        // Any change sends the three values together. End takes the smoothing to 92, sent as 0.92;
        // Up moves the curve from 1.0 to 1.05; the click turns tilt off; Home brings the smoothing
        // to 0. Each row thus differs from the one before in a single value.
        const QList<QVariantList> expected_pressure{
            {1.0, 0.92, true}, {1.05, 0.92, true}, {1.05, 0.92, false}, {1.05, 0.0, false}};
        for (int index = 0; index < expected_pressure.size(); ++index) {
            // The values are compared one by one as doubles because QCOMPARE then allows for tiny
            // rounding differences, such as those left by stepping the curve by 0.05.
            QCOMPARE(pressure.at(index).at(0).toDouble(), expected_pressure[index][0].toDouble());
            QCOMPARE(pressure.at(index).at(1).toDouble(), expected_pressure[index][1].toDouble());
            QCOMPARE(pressure.at(index).at(2).toBool(), expected_pressure[index][2].toBool());
        }

        QSignalSpy selection(&panel, &PropertiesPanel::selection_requested);
        QSignalSpy shape(&panel, &PropertiesPanel::shape_requested);
        QSignalSpy mode(&panel, &PropertiesPanel::transform_mode_requested);
        QTest::keyClick(panel.selection_combo, Qt::Key_Down);
        QTest::keyClick(panel.shape_combo, Qt::Key_End);
        QTest::keyClick(panel.transform_mode_combo, Qt::Key_Down);
        QCOMPARE(selection.at(0).at(0).toString(), QStringLiteral("Lasso Select"));
        QCOMPARE(shape.at(0).at(0).toString(), QStringLiteral("Comic Burst"));
        QCOMPARE(mode.at(0).at(0).toString(), QStringLiteral("Scale"));

        QSignalSpy flip(&panel, &PropertiesPanel::flip_requested);
        QTest::mouseClick(with_text<QPushButton>(panel, "Flip H"), Qt::LeftButton);
        QTest::mouseClick(with_text<QPushButton>(panel, "Flip V"), Qt::LeftButton);
        QCOMPARE(flip.size(), 2);
        // One signal serves both buttons, and its argument is true for horizontal and false for
        // vertical.
        QCOMPARE(flip.at(0).at(0).toBool(), true);
        QCOMPARE(flip.at(1).at(0).toBool(), false);

        QSignalSpy onion(&panel, &PropertiesPanel::onion_requested);
        QTest::keyClick(panel.pre_spin, Qt::Key_Up);
        QTest::keyClick(panel.post_tint, Qt::Key_Down);
        QCOMPARE(onion.size(), 2);
        // The arguments are the counts before and after, the two opacities, then the two tints. Up
        // raises the earlier count from its default of 1 to 2, and the rest stay on their
        // defaults.
        QCOMPARE(onion.at(0),
                 (QVariantList{2, 1, 22, 18, "Red previous frames", "Green next frames"}));
        QCOMPARE(onion.at(1),
                 (QVariantList{2, 1, 22, 18, "Red previous frames", "Blue next frames"}));

        QSignalSpy transparent(&panel, &PropertiesPanel::transparent_requested);
        // The setter brings the box in line with the project and must not send a request, or
        // updating the panel would look like a user's change. Only the click that follows is
        // reported, and it turns the box off again.
        panel.set_transparent(true);
        QVERIFY(panel.transparent_check->isChecked());
        QCOMPARE(transparent.size(), 0);
        click_box(panel.transparent_check);
        QCOMPARE(transparent.size(), 1);
        QCOMPARE(transparent.at(0).at(0).toBool(), false);
    }

    void the_tool_buttons_request_their_actions()
    {
        PropertiesPanel panel;
        show_tall(panel);
        QSignalSpy color(&panel, &PropertiesPanel::color_requested);
        QSignalSpy eyedropper(&panel, &PropertiesPanel::eyedropper_requested);
        QSignalSpy transform(&panel, &PropertiesPanel::transform_requested);
        QSignalSpy clear(&panel, &PropertiesPanel::clear_selection_requested);
        QSignalSpy shape_fill(&panel, &PropertiesPanel::shape_fill_color_requested);
        QSignalSpy canvas(&panel, &PropertiesPanel::canvas_color_requested);
        const QList<std::pair<QString, QSignalSpy *>> buttons{
            {"Drawing Color", &color},
            {"Eyedropper", &eyedropper},
            {"Numeric TX / TY / Scale / Rotation", &transform},
            {"Clear Selection", &clear},
            {"Fill Color", &shape_fill},
            {"Canvas Color", &canvas}};
        for (const auto &[text, spy] : buttons) {
            QPushButton *button = with_text<QPushButton>(panel, text);
            QVERIFY2(button, qPrintable(text));
            QTest::mouseClick(button, Qt::LeftButton);
            // A count of exactly one also fails when a button clicked earlier in the list has
            // already raised this signal.
            QVERIFY2(spy->size() == 1, qPrintable(text));
        }
    }

    void the_shape_options_carry_the_chosen_fill_colour()
    {
        PropertiesPanel panel;
        show_tall(panel);
        QSignalSpy options(&panel, &PropertiesPanel::shape_options_requested);
        click_box(panel.shape_fill_check);
        QCOMPARE(options.size(), 1);
        // White is sent as the fill colour although none has been chosen and the button holds no
        // colour property yet.
        QCOMPARE(options.at(0), (QVariantList{true, true, QColor(QStringLiteral("#FFFFFF"))}));

        // An invalid colour, which is what Qt's colour dialog returns on cancel, changes nothing:
        // no request is sent and the button keeps its plain style.
        panel.set_shape_fill_color(QColor());
        QCOMPARE(options.size(), 1);
        QVERIFY(panel.shape_fill_button->styleSheet().isEmpty());

        // Unlike set_transparent, this setter sends a request, because the chosen colour is itself
        // one of the shape options. The colour is kept on the button, from where later requests
        // can carry it.
        panel.set_shape_fill_color(QColor(QStringLiteral("#123456")));
        QCOMPARE(options.size(), 2);
        QCOMPARE(options.at(1), (QVariantList{true, true, QColor(QStringLiteral("#123456"))}));
        QCOMPARE(panel.shape_fill_button->property("shapeColor").value<QColor>(),
                 QColor(QStringLiteral("#123456")));
        QCOMPARE(panel.shape_fill_button->text(), QStringLiteral("Fill Color"));
        QCOMPARE(panel.shape_fill_button->styleSheet(),
                 QStringLiteral("background:#123456;color:#FFFFFF;"));
        click_box(panel.shape_stroke_check);
        // Turning the outline off sends the stored colour again, so a change to one option does
        // not lose the others.
        QCOMPARE(options.at(2), (QVariantList{false, true, QColor(QStringLiteral("#123456"))}));
    }

    void the_fill_group_shows_for_the_fill_tool_and_requests_its_options()
    {
        PropertiesPanel panel;
        show_tall(panel);
        // The group is hidden until the fill tool is active, so the family must be set before its
        // controls can be clicked.
        panel.set_family(QStringLiteral("Fill"));
        QVERIFY(panel.fill_group->isVisible());
        QCOMPARE(panel.fill_tolerance->maximum(), 255);
        QCOMPARE(panel.fill_gap_close->maximum(), 8);
        QCOMPARE(panel.fill_expand->maximum(), 12);
        QCOMPARE(panel.fill_feather->maximum(), 12);
        QCOMPARE(items_of(panel.fill_sample_combo),
                 (QStringList{"All layers", "Current layer", "Reference layers"}));

        QSignalSpy fill(&panel, &PropertiesPanel::fill_options_requested);
        QTest::keyClick(panel.fill_tolerance, Qt::Key_Up);
        QCOMPARE(fill.size(), 1);
        // The order is tolerance, gap closing, contiguous, sample source, expand, feather,
        // preview. One step up takes the tolerance from 26 to 27, and the source is sent as the
        // short key "all", not as the text in the list.
        QCOMPARE(fill.at(0), (QVariantList{27, 1, true, "all", 1, 0, true}));
        QTest::keyClick(panel.fill_gap_close, Qt::Key_Up);
        QTest::keyClick(panel.fill_expand, Qt::Key_Down);
        QTest::keyClick(panel.fill_feather, Qt::Key_Up);
        click_box(panel.fill_contiguous_check);
        QTest::keyClick(panel.fill_sample_combo, Qt::Key_End);
        click_box(panel.fill_preview_check);
        QCOMPARE(fill.size(), 7);
        // Seven changes give seven requests, so index 5 is the state after the sixth: the gap went
        // from 1 to 2, expand from 1 to 0, feather from 0 to 1, contiguous is off and the source
        // is the last entry. Only the preview is still unchanged, and index 6 shows it off.
        QCOMPARE(fill.at(5), (QVariantList{27, 2, false, "reference", 0, 1, true}));
        QCOMPARE(fill.at(6), (QVariantList{27, 2, false, "reference", 0, 1, false}));
        QTest::keyClick(panel.fill_sample_combo, Qt::Key_Up);
        QCOMPARE(fill.last().at(3).toString(), QStringLiteral("current"));

        panel.set_family(QStringLiteral("Pencil"));
        QVERIFY(!panel.fill_group->isVisible());
    }

    void colour_buttons_show_the_colour_with_readable_text_data()
    {
        QTest::addColumn<QColor>("color");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("style");
        QTest::newRow("black") << QColor(0, 0, 0) << "#000000  100%"
                               << "background:#000000;color:#FFFFFF;";
        QTest::newRow("white") << QColor(255, 255, 255) << "#FFFFFF  100%"
                               << "background:#ffffff;color:#111111;";
        // The label rounds the alpha to a percentage, 128 of 255 being about 50.2 %, while the
        // style leaves alpha out. The label writes the hex digits in capitals and the style in
        // lower case, as the white row shows.
        QTest::newRow("half transparent") << QColor(0x20, 0x20, 0x20, 128) << "#202020  50%"
                                          << "background:#202020;color:#FFFFFF;";
        // Pins the limit for the text colour: a lightness of 128 already gets dark text, while 32,
        // in the row above, still gets white.
        QTest::newRow("lightness 128") << QColor(0x80, 0x80, 0x80) << "#808080  100%"
                                       << "background:#808080;color:#111111;";
    }

    void colour_buttons_show_the_colour_with_readable_text()
    {
        QFETCH(QColor, color);
        QFETCH(QString, text);
        QFETCH(QString, style);
        PropertiesPanel panel;
        show_tall(panel);
        panel.set_color(color);
        QCOMPARE(panel.color_button->text(), text);
        QCOMPARE(panel.color_button->styleSheet(), style);
        // The button's style paints the colour without its alpha, so the expected background is
        // the opaque form. For the half transparent row this turns an alpha of 128 into 255.
        QColor opaque = color;
        opaque.setAlpha(255);
        QVERIFY(near(painted_background(panel.color_button), opaque));

        panel.set_canvas_color(opaque);
        // The canvas button shows the hex value alone, without a percentage, and the filter button
        // below keeps its fixed caption and shows the colour only through its style.
        QCOMPARE(panel.canvas_color_button->text(), opaque.name().toUpper());
        QCOMPARE(panel.canvas_color_button->styleSheet(), style);
        panel.set_filter_color(opaque);
        QCOMPARE(panel.filter_color_button->text(), QStringLiteral("Filter Color"));
        QCOMPARE(panel.filter_color_button->styleSheet(), style);
        // Invalid colours are ignored by both setters, so the style and the text from the previous
        // calls must still be there.
        panel.set_filter_color(QColor());
        panel.set_canvas_color(QColor());
        QCOMPARE(panel.filter_color_button->styleSheet(), style);
        QCOMPARE(panel.canvas_color_button->text(), opaque.name().toUpper());
    }

    void the_layers_tab_starts_unset_and_requests_its_changes()
    {
        PropertiesPanel panel;
        // The layer controls sit on the second tab, which has to be in front for the mouse clicks
        // to reach them.
        panel.tabs->setCurrentIndex(1);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QCOMPARE(panel.opacity_slider->value(), 0);
        QCOMPARE(panel.opacity_slider->maximum(), 100);
        QCOMPARE(panel.filter_strength->value(), 50);
        QVERIFY(!panel.lock_check->isChecked());
        QCOMPARE(items_of(panel.blend_combo),
                 (QStringList{"Normal", "Multiply", "Screen", "Overlay"}));
        QCOMPARE(items_of(panel.filter_combo),
                 (QStringList{"None", "Blur", "Glow", "Shadow", "Opacity FX", "Color Tint", "Noise",
                              "Line Sharpen"}));

        QSignalSpy add(&panel, &PropertiesPanel::add_layer_requested);
        QSignalSpy remove(&panel, &PropertiesPanel::delete_layer_requested);
        QSignalSpy move(&panel, &PropertiesPanel::move_layer_requested);
        QSignalSpy filter_color(&panel, &PropertiesPanel::filter_color_requested);
        QTest::mouseClick(with_text<QToolButton>(panel, "+"), Qt::LeftButton);
        QTest::mouseClick(with_text<QToolButton>(panel, "-"), Qt::LeftButton);
        QTest::mouseClick(with_text<QPushButton>(panel, "Up"), Qt::LeftButton);
        QTest::mouseClick(with_text<QPushButton>(panel, "Down"), Qt::LeftButton);
        QTest::mouseClick(panel.filter_color_button, Qt::LeftButton);
        QCOMPARE(add.size(), 1);
        QCOMPARE(remove.size(), 1);
        QCOMPARE(move.size(), 2);
        // Up asks for +1 and Down for -1, opposite to the row numbers of the list, where the top
        // layer is row 0.
        QCOMPARE(move.at(0).at(0).toInt(), 1);
        QCOMPARE(move.at(1).at(0).toInt(), -1);
        QCOMPARE(filter_color.size(), 1);

        QSignalSpy lock(&panel, &PropertiesPanel::lock_requested);
        QSignalSpy opacity(&panel, &PropertiesPanel::opacity_requested);
        QSignalSpy blend(&panel, &PropertiesPanel::blend_requested);
        QSignalSpy filter(&panel, &PropertiesPanel::filter_requested);
        QSignalSpy strength(&panel, &PropertiesPanel::filter_strength_requested);
        click_box(panel.lock_check);
        // End jumps straight to the maximum, so the first recorded opacity is already 100 and no
        // values in between are reported.
        QTest::keyClick(panel.opacity_slider, Qt::Key_End);
        QTest::keyClick(panel.blend_combo, Qt::Key_End);
        QTest::keyClick(panel.filter_combo, Qt::Key_Down);
        QTest::keyClick(panel.filter_strength, Qt::Key_Right);
        QCOMPARE(lock.at(0).at(0).toBool(), true);
        QCOMPARE(opacity.at(0).at(0).toInt(), 100);
        QCOMPARE(blend.at(0).at(0).toString(), QStringLiteral("Overlay"));
        QCOMPARE(filter.at(0).at(0).toString(), QStringLiteral("Blur"));
        QCOMPARE(strength.at(0).at(0).toInt(), 51);
    }

    void the_layer_list_reports_selection_edits_and_visibility()
    {
        PropertiesPanel panel;
        panel.tabs->setCurrentIndex(1);
        // The list is filled before the spies are attached, so whatever filling it may send is not
        // counted.
        fill_layers(panel.layer_list, {"c", "b", "a"});
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QSignalSpy selected(&panel, &PropertiesPanel::layer_selected);
        QSignalSpy changed(&panel, &PropertiesPanel::layer_changed);
        QWidget *viewport = panel.layer_list->viewport();

        QTest::mouseClick(viewport, Qt::LeftButton, {},
                          panel.layer_list->visualItemRect(panel.layer_list->item(1)).center());
        QCOMPARE(selected.size(), 1);
        // The argument is the row number in the list, not the layer id.
        QCOMPARE(selected.at(0).at(0).toInt(), 1);

        QListWidgetItem *item = panel.layer_list->item(1);
        QTest::mouseDClick(viewport, Qt::LeftButton, {},
                           panel.layer_list->visualItemRect(item).center());
        QLineEdit *editor = nullptr;
        // The editor may open only after further events have been processed, so the search is
        // repeated until it succeeds. The inner brackets mark the assignment as intended; its
        // result is the condition.
        QTRY_VERIFY((editor = viewport->findChild<QLineEdit *>()));
        QCOMPARE(editor->text(), QStringLiteral("Layer b"));
        // The editor opens with the old name, and selecting it makes the typed text replace "Layer
        // b" instead of adding to it.
        editor->selectAll();
        QTest::keyClicks(editor, QStringLiteral("Ink"));
        QTest::keyClick(editor, Qt::Key_Return);
        // The edit may reach the item a little after the Return key, hence the waiting form; the
        // check state below changes within the call and can be compared at once.
        QTRY_COMPARE(changed.size(), 1);
        QCOMPARE(changed.at(0).at(0).value<QListWidgetItem *>(), item);
        QCOMPARE(item->text(), QStringLiteral("Ink"));

        item->setCheckState(Qt::Unchecked);
        // Renaming and hiding a layer arrive through the same signal with the same item, so a
        // receiver has to read the item to find out what changed.
        QCOMPARE(changed.size(), 2);
        QCOMPARE(changed.at(1).at(0).value<QListWidgetItem *>(), item);
    }

    void a_dragged_row_reports_the_new_order_data()
    {
        QTest::addColumn<int>("from_row");
        QTest::addColumn<int>("onto_row");
        QTest::addColumn<bool>("above");
        QTest::addColumn<QStringList>("order");
        // The order is listed from the top and starts as d, c, b, a. Row 3 is "a"; dropped above
        // row 0 it gives a, d, c, b.
        QTest::newRow("bottom to top") << 3 << 0 << true << QStringList{"a", "d", "c", "b"};
        QTest::newRow("top to bottom") << 0 << 3 << false << QStringList{"c", "b", "a", "d"};
        // Row 1 is "c", and dropping it above row 2 leaves it where it was. The request is still
        // expected, with the order unchanged.
        QTest::newRow("back where it was") << 1 << 2 << true << QStringList{"d", "c", "b", "a"};
    }

    void a_dragged_row_reports_the_new_order()
    {
        QFETCH(int, from_row);
        QFETCH(int, onto_row);
        QFETCH(bool, above);
        QFETCH(QStringList, order);
        PropertiesPanel panel;
        panel.tabs->setCurrentIndex(1);
        fill_layers(panel.layer_list, {"d", "c", "b", "a"});
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QSignalSpy reordered(&panel, &PropertiesPanel::layer_order_requested);
        // Near the upper edge of a row the drop goes above it, near the lower edge below it.
        const QRect onto = panel.layer_list->visualItemRect(panel.layer_list->item(onto_row));
        // The target is worked out once for up to three attempts, which holds because a failed
        // attempt leaves the rows in place.
        const QPoint target(onto.center().x(), above ? onto.top() + 2 : onto.bottom() - 2);
        // A drag the window system dropped before it reached the list (it happens on a loaded
        // machine) leaves the order unchanged and says nothing; the gesture is then made again.
        for (int attempt = 0; attempt < 3 && reordered.isEmpty(); ++attempt) {
            drag_row(panel.layer_list, from_row, target);
            // Waiting here also processes events, so timers left over from a drag that never
            // started can run out before the next attempt. Three attempts wait at most about 15
            // seconds.
            if (QTest::qWaitFor([&] { return !reordered.isEmpty(); }, 5000))
                break;
        }
        // A drop may insert and remove rows in separate steps, but the panel must report the
        // finished move once.
        QCOMPARE(reordered.size(), 1);
        QCOMPARE(reordered.at(0).at(0).toStringList(), order);
    }

    // Looked at by a person: the panel at its narrowest, both tabs, at the screen's pixel ratio
    // (run with QT_SCALE_FACTOR=2 for 200 %). Nothing may be cut off at the right.
    void the_panel_fits_its_minimum_width()
    {
        PropertiesPanel panel;
        fill_layers(panel.layer_list, {"c", "b", "a"});
        // Choosing the fill tool makes the fill group visible, so its controls are measured too.
        panel.set_family(QStringLiteral("Fill"));
        panel.set_color(QColor(0x20, 0x20, 0x20));
        panel.set_canvas_color(QColor(Qt::white));
        panel.resize(300, 720);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        // Confirms that the layout did not force the window wider than requested; otherwise the
        // checks below would measure a roomier panel.
        QCOMPARE(panel.width(), 300);

        auto *scroll = panel.findChild<QScrollArea *>();
        QVERIFY(!scroll->horizontalScrollBar()->isVisible());
        // At this height the tab has to scroll, so the widths below are measured with the vertical
        // bar taking its share of the 300 pixels, the tightest case.
        QVERIFY(scroll->verticalScrollBar()->isVisible());
        QWidget *page = scroll->widget();
        QVERIFY2(page->width() <= scroll->viewport()->width(),
                 qPrintable(QStringLiteral("page %1 wider than view %2")
                                .arg(page->width())
                                .arg(scroll->viewport()->width())));
        for (QWidget *child : page->findChildren<QWidget *>()) {
            if (!child->isVisibleTo(page) || qobject_cast<QScrollBar *>(child))
                continue;
            // Nested children are measured in page coordinates. QRect::right is the last column
            // inside the rectangle, so a child starting at 0 and 280 wide ends at 279 and just
            // fits a page of 280.
            const QRect area(child->mapTo(page, QPoint(0, 0)), child->size());
            QVERIFY2(area.right() < page->width(), qPrintable(child->metaObject()->className()));
            // Lying inside the page is not enough for widgets with text: a layout may squeeze them
            // below the width they need, which would cut the text off.
            if (qobject_cast<QPushButton *>(child) || qobject_cast<QCheckBox *>(child) ||
                qobject_cast<QLabel *>(child))
                QVERIFY2(child->width() >= child->minimumSizeHint().width(),
                         qPrintable(child->property("text").toString()));
        }
        // A combo box can be narrower than its longest entry without leaving the page, so each
        // entry is measured against the space the style leaves for text once the frame and arrow
        // are taken off.
        for (QComboBox *combo : {panel.selection_combo, panel.shape_combo}) {
            QStyleOptionComboBox option;
            option.initFrom(combo);
            const int field = combo->style()
                                  ->subControlRect(QStyle::CC_ComboBox, &option,
                                                   QStyle::SC_ComboBoxEditField, combo)
                                  .width();
            for (int index = 0; index < combo->count(); ++index) {
                const QString text = combo->itemText(index);
                const int needed = combo->fontMetrics().horizontalAdvance(text);
                QVERIFY2(
                    needed <= field,
                    qPrintable(QStringLiteral("%1: %2 in %3").arg(text).arg(needed).arg(field)));
            }
        }
        panel.shape_combo->setCurrentText(QStringLiteral("Speech Bubble"));
        // The ratio becomes part of the file names, so a run at 200 % writes panel_tool_x2.png
        // beside panel_tool_x1.png instead of over it.
        const QString ratio = QString::number(panel.devicePixelRatioF());
        QVERIFY(panel.grab().save(artefact_path("panel_tool_x" + ratio + ".png")));
        // The tab does not fit in one picture, so a second is taken with the view scrolled to its
        // end.
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        QVERIFY(panel.grab().save(artefact_path("panel_tool_scrolled_x" + ratio + ".png")));
        panel.tabs->setCurrentIndex(1);
        QVERIFY(panel.grab().save(artefact_path("panel_layers_x" + ratio + ".png")));

        LeftTools rail;
        rail.set_family(QStringLiteral("Eyedropper"));
        rail.show();
        QVERIFY(QTest::qWaitForWindowExposed(&rail));
        for (QToolButton *button : rail.buttons)
            QVERIFY(button->width() >= button->minimumSizeHint().width());
        QVERIFY(rail.grab().save(artefact_path("rail_x" + ratio + ".png")));
    }
};

// Creates the QApplication before the test object and runs the slots. The class is defined in a
// source file, so the moc output has to be included after it.
QTEST_MAIN(TestToolbar)
#include "test_toolbar.moc"
