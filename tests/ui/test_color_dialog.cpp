/*
 * Drives the colour dialog through its visible controls and checks the colour, the signals and the
 * stored lists that come out. Controls are found by the text a user sees, their row label, button
 * text or group title, so renaming one breaks the lookup. Each test has its own temporary settings
 * store: it may fill the store first, then builds a dialog, acts on it and reads the store again.
 * Recent colours and the palette are written when the dialog is accepted, which is why several
 * tests close one dialog and open another. Colours are compared as #AARRGGBB names, or as HSV
 * fractions within a small tolerance.
 */
#include "support/artefacts.h"
#include "support/temporary_settings.h"
#include "ui/application_setup.h"
#include "ui/color_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QtTest>

#include <memory>

using namespace vq;

namespace {

// Opens the store anew for each access. A value set on the returned temporary is visible to
// settings objects made later in this process, the dialog's included.
QSettings store()
{
    return QSettings(QStringLiteral("Velloquin"), QStringLiteral("Velloquin2D"));
}

QStringList stored_list(const QString &key)
{
    const QVariant value = store().value(key);
    // A list with a single entry can come back from the settings file as a plain string, so both
    // forms are turned into a list.
    return value.typeId() == QMetaType::QString ? QStringList{value.toString()}
                                                : value.toStringList();
}

// Walks the layout instead of the child widgets, which gives the order on screen and leaves out
// swatches that no longer belong to the layout. Nested layouts are entered where they occur;
// spacers are neither widget nor layout and are passed over.
void collect_swatches(QLayout *layout, QList<ColorSwatch *> &swatches)
{
    for (int index = 0; index < layout->count(); ++index) {
        QLayoutItem *item = layout->itemAt(index);
        if (auto *swatch = qobject_cast<ColorSwatch *>(item->widget()))
            swatches.append(swatch);
        else if (item->layout())
            collect_swatches(item->layout(), swatches);
    }
}

// The swatches laid out in the group of that title, in layout order.
QList<ColorSwatch *> swatches_in(QDialog &dialog, const QString &title)
{
    QList<ColorSwatch *> swatches;
    for (QGroupBox *group : dialog.findChildren<QGroupBox *>()) {
        if (group->title() == title)
            collect_swatches(group->layout(), swatches);
    }
    return swatches;
}

QStringList tooltips(const QList<ColorSwatch *> &swatches)
{
    QStringList names;
    for (const ColorSwatch *swatch : swatches)
        names.append(swatch->toolTip());
    return names;
}

// The control in the row of the dialog's form that carries this label.
template <typename Widget> Widget *field(QDialog &dialog, const QString &label)
{
    // Returns null when no row has the label or when the control there is of another type. The
    // label must match exactly.
    for (QFormLayout *form : dialog.findChildren<QFormLayout *>()) {
        for (int row = 0; row < form->rowCount(); ++row) {
            QLayoutItem *label_item = form->itemAt(row, QFormLayout::LabelRole);
            // A row whose widget spans both columns has no label item.
            auto *text = label_item ? qobject_cast<QLabel *>(label_item->widget()) : nullptr;
            if (text && text->text() == label)
                return qobject_cast<Widget *>(form->itemAt(row, QFormLayout::FieldRole)->widget());
        }
    }
    return nullptr;
}

QPushButton *button(QDialog &dialog, const QString &text)
{
    for (QPushButton *candidate : dialog.findChildren<QPushButton *>()) {
        // The ampersand that marks a shortcut key is ignored. text() returns a copy, so the button
        // keeps its own.
        if (candidate->text().remove(QLatin1Char('&')) == text)
            return candidate;
    }
    return nullptr;
}

// Gives distinct opaque colours that count upwards in hexadecimal: the 1st is #FF000001, the 15th
// #FF00000F and the 32nd #FF000020. A wrong order or a lost entry therefore shows in the names.
QStringList numbered_colors(int count)
{
    QStringList names;
    for (int index = 0; index < count; ++index)
        names.append(QStringLiteral("#FF%1").arg(index + 1, 6, 16, QLatin1Char('0')).toUpper());
    return names;
}

// QColor keeps its channels in 16 bits.
bool nearly(double actual, double expected)
{
    // The tolerance lies far above one 16-bit step, about 0.000015, and far below one 8-bit step,
    // about 0.0039.
    return std::abs(actual - expected) < 0.0005;
}

} // namespace

using vq::test::artefact_path;

// init() and cleanup() run around every test function and every data row, so no stored list
// reaches the next one.
class TestColorDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { configure_application(*qobject_cast<QApplication *>(qApp)); }
    void init() { settings_ = std::make_unique<test::TemporarySettings>(); }
    void cleanup() { settings_.reset(); }

    void stored_lists_load_as_colour_names_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QStringList>("loaded");
        QTest::newRow("absent") << QVariant() << QStringList{"#FF202020", "#FFFFFFFF"};
        // The first three entries spell the same red and become one; the last is no colour and is
        // dropped.
        QTest::newRow("repeats and a non-colour")
            << QVariant(QStringList{"#ff0000", "red", "#FF0000", "not a colour"})
            << QStringList{"#FFFF0000"};
        // Eight digits start with the alpha, here 0x80.
        QTest::newRow("one string")
            << QVariant(QStringLiteral("#80123456")) << QStringList{"#80123456"};
        // All 15 entries are loaded, though the row shows 12 of them.
        QTest::newRow("longer than shown") << QVariant(numbered_colors(15)) << numbered_colors(15);
    }

    void stored_lists_load_as_colour_names()
    {
        QFETCH(QVariant, stored);
        QFETCH(QStringList, loaded);
        // The invalid variant of the "absent" row means that the key is not written at all.
        if (stored.isValid())
            store().setValue(QStringLiteral("recentColors"), stored);
        ProfessionalColorDialog dialog(QColor(Qt::black));
        QCOMPARE(dialog.recent_colors(), loaded);
        QCOMPARE(tooltips(swatches_in(dialog, "Recent colors")), loaded.mid(0, 12));
        // No palette is stored in any row, so these are the eight colours a new user starts with.
        QCOMPARE(tooltips(swatches_in(dialog, "Saved palette")),
                 (QStringList{"#FF000000", "#FFFFFFFF", "#FFD94444", "#FFE39A35", "#FFE6D34B",
                              "#FF4FAF67", "#FF4396D8", "#FF7655C6"}));
    }

    void ok_puts_the_colour_first_among_at_most_twelve_recent_ones()
    {
        QStringList stored = numbered_colors(12);
        store().setValue(QStringLiteral("recentColors"), stored);
        {
            // The braces are needed: with parentheses this line would declare a function that
            // takes an array named stored.
            ProfessionalColorDialog dialog{QColor(stored[2])};
            dialog.accept();
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
        }
        QStringList expected = stored;
        // The colour is the third of the list already, so it moves to the front without a second
        // entry and the list stays at twelve.
        expected.move(2, 0);
        QCOMPARE(stored_list("recentColors"), expected);
        {
            ProfessionalColorDialog dialog(QColor(QStringLiteral("#ABCDEF")));
            dialog.accept();
        }
        expected.prepend(QStringLiteral("#FFABCDEF"));
        // The new colour makes thirteen, and the oldest, #FF00000C, falls off the end.
        QCOMPARE(stored_list("recentColors"), expected.mid(0, 12));
    }

    void the_palette_holds_thirty_two_and_is_saved_by_ok_only()
    {
        // The palette starts full, so any addition has to push one out.
        store().setValue(QStringLiteral("paletteColors"), numbered_colors(32));
        {
            ProfessionalColorDialog dialog(QColor(QStringLiteral("#ABCDEF")));
            QCOMPARE(swatches_in(dialog, "Saved palette").size(), 32);
            QTest::mouseClick(button(dialog, "Add Current"), Qt::LeftButton);
            QCOMPARE(dialog.palette_colors().size(), 32);
            QCOMPARE(dialog.palette_colors().first(), QStringLiteral("#FFABCDEF"));
            // The 32nd entry made room, and #FF00001F, the 31st, is now the last.
            QCOMPARE(dialog.palette_colors().last(), numbered_colors(31).last());
            QCOMPARE(swatches_in(dialog, "Saved palette").first()->toolTip(),
                     QStringLiteral("#FFABCDEF"));
            dialog.reject();
        }
        // Reject leaves the stored palette as it was, although the dialog had already changed its
        // own list.
        QCOMPARE(stored_list("paletteColors"), numbered_colors(32));
        {
            ProfessionalColorDialog dialog(QColor(QStringLiteral("#ABCDEF")));
            QTest::mouseClick(button(dialog, "Add Current"), Qt::LeftButton);
            QTest::mouseClick(button(dialog, "OK"), Qt::LeftButton);
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
        }
        QCOMPARE(stored_list("paletteColors"), QStringList{"#FFABCDEF"} + numbered_colors(31));
    }

    void an_emptied_palette_stays_empty()
    {
        {
            ProfessionalColorDialog dialog(QColor(Qt::red));
            // One click more than the eight default colours, so the last one meets an empty
            // palette and must do no harm.
            for (int click = 0; click < 9; ++click)
                QTest::mouseClick(button(dialog, "Remove Last"), Qt::LeftButton);
            QVERIFY(dialog.palette_colors().isEmpty());
            QVERIFY(swatches_in(dialog, "Saved palette").isEmpty());
            dialog.accept();
        }
        // A stored empty list differs from a missing key; the defaults must not come back.
        ProfessionalColorDialog reopened(QColor(Qt::red));
        QVERIFY(reopened.palette_colors().isEmpty());
        QVERIFY(swatches_in(reopened, "Saved palette").isEmpty());
    }

    void the_hex_field_reads_what_is_typed_data()
    {
        QTest::addColumn<int>("opacity");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("color");
        QTest::addColumn<int>("opacity_after");
        // Six digits leave the alpha to the slider: 128 is 0x80, hence #8000FF00.
        QTest::newRow("six digits take the opacity") << 128 << "00ff00"
                                                     << "#8000FF00" << 128;
        QTest::newRow("eight digits set the opacity") << 255 << "8000FF00"
                                                      << "#8000FF00" << 128;
        // Blanks around the text are ignored and each digit is doubled, so 0f0 is 00FF00; 64 is
        // 0x40.
        QTest::newRow("three digits with blanks") << 64 << " #0f0 "
                                                  << "#4000FF00" << 64;
        // Input that is not hexadecimal leaves the colour alone, and the field goes back to
        // showing it. The next row holds colour names to the same rule, although QColor knows
        // them.
        QTest::newRow("not hexadecimal") << 255 << "zz"
                                         << "#FF112233" << 255;
        QTest::newRow("a colour name") << 255 << "red"
                                       << "#FF112233" << 255;
    }

    void the_hex_field_reads_what_is_typed()
    {
        QFETCH(int, opacity);
        QFETCH(QString, typed);
        QFETCH(QString, color);
        QFETCH(int, opacity_after);
        ProfessionalColorDialog dialog(QColor(QStringLiteral("#112233")));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto *opacity_slider = field<QSlider>(dialog, "Opacity");
        auto *hex = field<QLineEdit>(dialog, "HEX");
        // Room for the hash sign and eight digits.
        QCOMPARE(hex->maxLength(), 9);
        QCOMPARE(hex->text(), QStringLiteral("#FF112233"));
        // Moved before the spy is made, so this change is not counted.
        opacity_slider->setValue(opacity);
        QSignalSpy changed(&dialog, &ProfessionalColorDialog::color_changed);
        // With everything selected, the first key replaces the old text.
        hex->selectAll();
        QTest::keyClicks(hex, typed);
        QTest::keyClick(hex, Qt::Key_Return);
        QCOMPARE(argb_name(dialog.selected_color()), color);
        QCOMPARE(hex->text(), color);
        // The rows with unusable input expect the starting colour. A new row with valid input must
        // therefore not result in #FF112233.
        const bool parsed = color != QLatin1String("#FF112233");
        QCOMPARE(changed.size(), parsed ? 1 : 0);
        if (parsed)
            QCOMPARE(argb_name(changed.at(0).at(0).value<QColor>()), color);
        QCOMPARE(opacity_slider->value(), opacity_after);
    }

    void the_sliders_change_the_colour()
    {
        ProfessionalColorDialog dialog(QColor(QStringLiteral("#336699")));
        QSignalSpy changed(&dialog, &ProfessionalColorDialog::color_changed);
        field<QSlider>(dialog, "Red")->setValue(255);
        QCOMPARE(argb_name(dialog.selected_color()), QStringLiteral("#FFFF6699"));
        field<QSlider>(dialog, "Opacity")->setValue(0x40);
        QCOMPARE(argb_name(dialog.selected_color()), QStringLiteral("#40FF6699"));
        // The slider counts in percent, so 50 means a value of 0.5. The opacity set before must
        // survive the change.
        field<QSlider>(dialog, "Value")->setValue(50);
        const QColor darker = dialog.selected_color();
        QVERIFY(nearly(darker.valueF(), 0.5f));
        QCOMPARE(darker.alpha(), 0x40);
        QCOMPARE(field<QSlider>(dialog, "Red")->value(), darker.red());
        // Three moves, three signals: bringing the other sliders in line must not emit more.
        QCOMPARE(changed.size(), 3);
        QCOMPARE(field<QLineEdit>(dialog, "HEX")->text(), argb_name(darker));
        // name() leaves out the alpha, so the preview has an opaque background; the text on this
        // dark colour is white.
        QCOMPARE(field<QFrame>(dialog, "Current")->styleSheet(),
                 QStringLiteral("background:%1;border:1px solid #777;color:#FFFFFF;")
                     .arg(darker.name()));
    }

    void harmonies_turn_the_hue()
    {
        const QList<QColor> analogous =
            harmony_colors(QColor::fromHsvF(0.02f, 0.8f, 0.9f, 0.5f), QStringLiteral("Analogous"));
        QCOMPARE(analogous.size(), 3);
        // Neighbours lie 30 degrees, 1/12 of the circle, to each side. 0.02 - 0.0833 is below zero
        // and wraps round to 0.9367; 0.02 + 0.0833 is 0.1033.
        const QList<double> hues{0.9366667, 0.02, 0.1033333};
        for (int index = 0; index < 3; ++index) {
            QVERIFY2(std::abs(analogous[index].hsvHueF() - hues[index]) < 0.0001,
                     qPrintable(QString::number(analogous[index].hsvHueF())));
            QVERIFY(nearly(analogous[index].hsvSaturationF(), 0.8f));
            QVERIFY(nearly(analogous[index].valueF(), 0.9f));
            QVERIFY(nearly(analogous[index].alphaF(), 0.5f));
        }
        QVERIFY(nearly(harmony_colors(QColor(Qt::red), "Complementary").last().hsvHueF(), 0.5f));
        QCOMPARE(harmony_colors(QColor(Qt::red), "Triadic").size(), 3);
        // Red has hue 0, so the third colour lies at 210 degrees, 7/12 of the circle.
        QVERIFY(nearly(harmony_colors(QColor(Qt::red), "Split Complementary").at(2).hsvHueF(),
                       7.0 / 12.0));

        const QList<double> values{0.35, 0.55, 0.75, 0.95};
        // The four values are fixed and do not depend on that of the base colour: black starts
        // from 0 and red from 1, yet both give the same steps. Black has no saturation, so its row
        // is grey.
        const QList<QColor> greys = harmony_colors(QColor(Qt::black), "Monochrome");
        const QList<QColor> reds = harmony_colors(QColor(Qt::red), "Monochrome");
        QCOMPARE(greys.size(), 4);
        for (int index = 0; index < 4; ++index) {
            QVERIFY(nearly(greys[index].hsvSaturationF(), 0.0f));
            QVERIFY(nearly(greys[index].valueF(), float(values[index])));
            QVERIFY(nearly(reds[index].hsvHueF(), 0.0f));
            QVERIFY(nearly(reds[index].hsvSaturationF(), 1.0f));
            QVERIFY(nearly(reds[index].valueF(), float(values[index])));
        }
    }

    void the_harmony_row_follows_the_mode_and_sets_the_colour()
    {
        ProfessionalColorDialog dialog(QColor(Qt::red));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(swatches_in(dialog, "Harmony presets").size(), 2);
        auto *mode = dialog.findChild<QComboBox *>();
        // End jumps to the last mode of the list as a user would, so the row is rebuilt by the
        // combo box's own signal.
        QTest::keyClick(mode, Qt::Key_End);
        QCOMPARE(mode->currentText(), QStringLiteral("Monochrome"));
        QList<ColorSwatch *> row = swatches_in(dialog, "Harmony presets");
        QCOMPARE(row.size(), 4);
        QSignalSpy changed(&dialog, &ProfessionalColorDialog::color_changed);
        QTest::mouseClick(row[0], Qt::LeftButton);
        QCOMPARE(changed.size(), 1);
        QVERIFY(nearly(dialog.selected_color().valueF(), 0.35f));
        QCOMPARE(field<QSlider>(dialog, "Value")->value(), 35);
        // The row is looked up again because a change of colour may replace its swatches, and the
        // old pointers must not be used after the click.
        QCOMPARE(swatches_in(dialog, "Harmony presets").size(), 4);
        // The base value is now 0.35, but the last step is still 0.95.
        QVERIFY(nearly(swatches_in(dialog, "Harmony presets")[3]->color.valueF(), 0.95f));
    }

    void a_swatch_shows_and_gives_its_colour()
    {
        ColorSwatch swatch(QColor(0x12, 0x34, 0x56, 0x78));
        QCOMPARE(swatch.size(), QSize(28, 24));
        // QColor takes the alpha last, while the name puts it first. The background in the style
        // sheet is without it.
        QCOMPARE(swatch.toolTip(), QStringLiteral("#78123456"));
        QVERIFY(swatch.styleSheet().startsWith(QStringLiteral("QToolButton{background:#123456;")));
        swatch.show();
        QVERIFY(QTest::qWaitForWindowExposed(&swatch));
        QSignalSpy selected(&swatch, &ColorSwatch::color_selected);
        QTest::mouseClick(&swatch, Qt::LeftButton);
        QCOMPARE(selected.size(), 1);
        QCOMPARE(selected.at(0).at(0).value<QColor>(), QColor(0x12, 0x34, 0x56, 0x78));
    }

    void dragging_in_the_wheel_square_picks_hue_and_saturation()
    {
        ProfessionalColorDialog dialog(QColor(Qt::red));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto *wheel = dialog.findChild<HsvWheel *>();
        // Set before the spy, to show later that the wheel keeps the opacity.
        field<QSlider>(dialog, "Opacity")->setValue(200);
        QSignalSpy changed(&dialog, &ProfessionalColorDialog::color_changed);
        // Repeats the wheel's own geometry: a centred square, 12 pixels smaller than the shorter
        // side and at least 32. A wheel of 212 by 240 gives a side of 200 and a radius of 100. If
        // the wheel's margins change, this has to follow.
        const double side = std::max(32.0, std::min(wheel->width(), wheel->height()) - 12.0);
        const QPointF centre(wheel->width() / 2.0, wheel->height() / 2.0);

        // Outside the square nothing happens.
        QTest::mousePress(wheel, Qt::LeftButton, {}, QPoint(1, 1));
        QTest::mouseRelease(wheel, Qt::LeftButton, {}, QPoint(1, 1));
        QCOMPARE(changed.size(), 0);

        // The upper right corner of the square lies outside the disc, at 45 degrees.
        const QPoint corner = (centre + QPointF(side / 2.0 - 1, -side / 2.0 + 1)).toPoint();
        QTest::mousePress(wheel, Qt::LeftButton, {}, corner);
        QCOMPARE(changed.size(), 1);
        QColor picked = changed.last().at(0).value<QColor>();
        QVERIFY2(std::abs(picked.hsvHueF() - 0.125) < 0.01,
                 qPrintable(QString::number(picked.hsvHueF())));
        QVERIFY(nearly(picked.hsvSaturationF(), 1.0f));
        QCOMPARE(picked.alpha(), 200);
        QVERIFY(nearly(picked.valueF(), 1.0f));

        // The cache key changes when the image is replaced or altered, so it tells whether the
        // disc was drawn again.
        const qint64 drawn = wheel->wheel_image().cacheKey();
        // A quarter of the side is half the radius, straight to the left: hue 180 degrees, or 0.5,
        // and saturation 0.5. Rounding to whole pixels calls for the wider tolerances.
        const QPoint left = (centre + QPointF(-side / 4.0, 0)).toPoint();
        QTest::mouseMove(wheel, left);
        QCOMPARE(changed.size(), 2);
        picked = changed.last().at(0).value<QColor>();
        QVERIFY(std::abs(picked.hsvHueF() - 0.5) < 0.01);
        QVERIFY(std::abs(picked.hsvSaturationF() - 0.5) < 0.02);
        QTest::mouseRelease(wheel, Qt::LeftButton, {}, left);
        // The release reports the colour once more; moving on without a button held reports
        // nothing.
        QCOMPARE(changed.size(), 3);
        QTest::mouseMove(wheel, corner);
        QCOMPARE(changed.size(), 3);

        // Hue and saturation reuse the picture of the disc; only the value redraws it.
        wheel->repaint();
        QCOMPARE(wheel->wheel_image().cacheKey(), drawn);
        field<QSlider>(dialog, "Value")->setValue(40);
        wheel->repaint();
        QVERIFY(wheel->wheel_image().cacheKey() != drawn);
        const QImage &image = wheel->wheel_image();
        // The corner of the image lies outside the disc and stays transparent.
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
        // Three pixels in from the right edge, halfway down, is hue 0 at nearly full saturation: a
        // red with the value 0.4 just set.
        const QColor right_edge = image.pixelColor(image.width() - 3, image.height() / 2);
        QCOMPARE(right_edge.alpha(), 255);
        QVERIFY(std::abs(right_edge.valueF() - 0.4) < 0.01);
        QVERIFY(right_edge.red() > right_edge.green() && right_edge.red() > right_edge.blue());
    }

    void an_invalid_colour_starts_on_dark_grey()
    {
        // Braces again, since parentheses would declare a function here.
        ProfessionalColorDialog dialog{QColor()};
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Animation Color"));
        QCOMPARE(dialog.minimumWidth(), 560);
        QCOMPARE(argb_name(dialog.selected_color()), QStringLiteral("#FF202020"));
        QCOMPARE(field<QLineEdit>(dialog, "HEX")->text(), QStringLiteral("#FF202020"));
        // 0x20 is 32 of 255, or 12.5 percent, which the slider shows as 13.
        QCOMPARE(field<QSlider>(dialog, "Value")->value(), 13);
        QCOMPARE(field<QSlider>(dialog, "Green")->value(), 0x20);
    }

    void the_eyedropper_leaves_without_saving()
    {
        {
            ProfessionalColorDialog dialog(QColor(Qt::blue));
            QSignalSpy finished(&dialog, &QDialog::finished);
            // Changes the palette first, so that the missing key below proves the change was
            // dropped.
            QTest::mouseClick(button(dialog, "Remove Last"), Qt::LeftButton);
            QTest::mouseClick(button(dialog, "Eyedropper Tool"), Qt::LeftButton);
            QCOMPARE(finished.size(), 1);
            // The eyedropper closes the dialog as rejected, so a caller has to ask
            // eyedropper_selected() to tell it from Cancel.
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
            QVERIFY(dialog.eyedropper_selected());
        }
        QVERIFY(!store().contains(QStringLiteral("recentColors")));
        QVERIFY(!store().contains(QStringLiteral("paletteColors")));
        ProfessionalColorDialog cancelled(QColor(Qt::blue));
        QVERIFY(!cancelled.eyedropper_selected());
    }

    // Looked at by a person, at the screen's pixel ratio (QT_SCALE_FACTOR=2 for 200 %).
    void the_dialog_shows_every_part()
    {
        ProfessionalColorDialog dialog(QColor(0xD9, 0x44, 0x44, 200));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        for (QWidget *child : dialog.findChildren<QWidget *>()) {
            // A label or button narrower than its minimum hint would cut off its text; the failure
            // message names that text.
            if (child->isVisible() &&
                (qobject_cast<QPushButton *>(child) || qobject_cast<QLabel *>(child)))
                QVERIFY2(child->width() >= child->minimumSizeHint().width(),
                         qPrintable(child->property("text").toString()));
        }
        // The ratio is part of the file name, so runs at different scales do not overwrite each
        // other: a ratio of 2 gives color_dialog_x2.png.
        QVERIFY(dialog.grab().save(artefact_path(
            "color_dialog_x" + QString::number(dialog.devicePixelRatioF()) + ".png")));
    }

private:
    // Held by pointer so that init() can build it and cleanup() destroy it, which puts the
    // environment variables back after each test.
    std::unique_ptr<test::TemporarySettings> settings_;
};

// Creates the QApplication that initTestCase() casts to and configures.
QTEST_MAIN(TestColorDialog)
#include "test_color_dialog.moc"
