/*
 * Tests the new project and transform dialogs through their widgets, as a user would work them.
 * Each test queues answers and then calls a static get_values, which opens the dialog; the answer
 * finds fields by their form label, checks or changes them and closes the dialog. The returned
 * optional holds the chosen values, or nothing after a cancel. Answers are used in the order they
 * were pushed, including those for a colour dialog opened from within another answer.
 */
#include "support/dialog_answers.h"
#include "ui/application_setup.h"
#include "ui/project_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

using namespace vq;

namespace {

// The field of the form row with this label; for a row holding a layout, its `index`-th widget.
template <typename Widget> Widget *field(QDialog &dialog, const QString &label, int index = 0)
{
    // Gives null when the layout is not a form, no row has the label or the widget is of another
    // type. A mistyped label therefore shows up as a null pointer at the caller.
    auto *form = qobject_cast<QFormLayout *>(dialog.layout());
    for (int row = 0; form && row < form->rowCount(); ++row) {
        QLayoutItem *label_item = form->itemAt(row, QFormLayout::LabelRole);
        auto *text = label_item ? qobject_cast<QLabel *>(label_item->widget()) : nullptr;
        if (!text || text->text() != label)
            continue;
        QLayoutItem *item = form->itemAt(row, QFormLayout::FieldRole);
        if (QLayout *inner = item->layout()) {
            // Only widgets of the wanted type are counted, so in "Canvas size" index 0 is the
            // width and index 1 the height, whatever else stands in the row.
            QList<Widget *> widgets;
            for (int position = 0; position < inner->count(); ++position) {
                if (auto *widget = qobject_cast<Widget *>(inner->itemAt(position)->widget()))
                    widgets.append(widget);
            }
            // QList::value returns null for an index out of range, where at() would assert.
            return widgets.value(index);
        }
        return qobject_cast<Widget *>(item->widget());
    }
    return nullptr;
}

// Lists the label texts from top to bottom. Rows without a QLabel are left out, so a comparison
// checks the order and wording of the labelled fields only.
QStringList form_labels(QDialog &dialog)
{
    auto *form = qobject_cast<QFormLayout *>(dialog.layout());
    QStringList labels;
    for (int row = 0; row < form->rowCount(); ++row) {
        QLayoutItem *label_item = form->itemAt(row, QFormLayout::LabelRole);
        if (auto *text = label_item ? qobject_cast<QLabel *>(label_item->widget()) : nullptr)
            labels.append(text->text());
    }
    return labels;
}

// Shows the dialog as the user sees it, lets `act` work on it, then presses its accept button.
template <typename Act> test::DialogAnswers::Answer accept_after(Act act)
{
    // Holds a copy of `act`, because the answer runs later, when the dialog opens, and by then
    // this function has returned.
    return [act](QDialog &dialog) {
        dialog.show();
        act(dialog);
        // A real click takes the dialog's own way of accepting. Its result is passed on as it is,
        // so a dialog that refused to close would not be reported as accepted.
        auto *buttons = dialog.findChild<QDialogButtonBox *>();
        QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
        return dialog.result();
    };
}

} // namespace

class TestProjectDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { configure_application(*qobject_cast<QApplication *>(qApp)); }

    void a_new_project_accepted_at_once_takes_the_defaults()
    {
        test::DialogAnswers answers;
        answers.push(accept_after([](QDialog &dialog) {
            QCOMPARE(dialog.windowTitle(), QStringLiteral("New Velloquin 2D Project"));
            QCOMPARE(form_labels(dialog),
                     (QStringList{"Canvas preset", "Canvas size", "Canvas color", "Background",
                                  "FPS", "Frames"}));
            auto *preset = field<QComboBox>(dialog, "Canvas preset");
            // Twelve entries, with "Custom" as the last one at index 11.
            QCOMPARE(preset->count(), 12);
            QCOMPARE(preset->currentText(), QStringLiteral("Half HD 960 x 540"));
            QCOMPARE(preset->itemText(11), QStringLiteral("Custom"));
            auto *width = field<QSpinBox>(dialog, "Canvas size", 0);
            QCOMPARE(width->minimum(), 64);
            QCOMPARE(width->maximum(), 4096);
            // The size belongs to the preset: both fields stay locked until "Custom" is chosen.
            QVERIFY(!width->isEnabled());
            QVERIFY(!field<QSpinBox>(dialog, "Canvas size", 1)->isEnabled());
            QCOMPARE(field<QPushButton>(dialog, "Canvas color")->text(), QStringLiteral("#FFFFFF"));
            QCOMPARE(field<QCheckBox>(dialog, "Background")->text(),
                     QStringLiteral("Transparent canvas preview and PNG export"));
            QCOMPARE(field<QSpinBox>(dialog, "Frames")->maximum(), 2400);
        }));
        const std::optional<NewProjectValues> values = NewProjectDialog::get_values();
        QVERIFY(answers.unanswered().isEmpty());
        QVERIFY(values);
        QCOMPARE(values->width, 960);
        QCOMPARE(values->height, 540);
        QCOMPARE(values->fps, 24);
        QCOMPARE(values->frames, 120);
        QCOMPARE(values->background, QStringLiteral("#FFFFFF"));
        QCOMPARE(values->transparent, false);
    }

    void a_new_project_returns_what_the_user_chose()
    {
        test::DialogAnswers answers;
        answers.push(accept_after([](QDialog &dialog) {
            auto *preset = field<QComboBox>(dialog, "Canvas preset");
            preset->setCurrentText(QStringLiteral("HD 1280 x 720"));
            // The preset writes its size into the fields even while they are locked.
            QCOMPARE(field<QSpinBox>(dialog, "Canvas size", 0)->value(), 1280);
            preset->setCurrentText(QStringLiteral("Custom"));
            auto *width = field<QSpinBox>(dialog, "Canvas size", 0);
            auto *height = field<QSpinBox>(dialog, "Canvas size", 1);
            QVERIFY(width->isEnabled() && height->isEnabled());
            // "Custom" only unlocks the fields. They keep the size of the preset chosen before,
            // 1280 x 720, as a starting point.
            QCOMPARE(width->value(), 1280);
            QCOMPARE(height->value(), 720);
            // Above the maximum of 4096, so the spin box holds it there, and 4096 is the height
            // returned at the end.
            height->setValue(5000);
            // The click returns only after the colour dialog has been settled by the second
            // answer, so the new colour can be checked right away.
            QTest::mouseClick(field<QPushButton>(dialog, "Canvas color"), Qt::LeftButton);
            auto *color = field<QPushButton>(dialog, "Canvas color");
            QCOMPARE(color->text(), QStringLiteral("#202020"));
            // The text turns white on this dark background.
            QCOMPARE(color->styleSheet(), QStringLiteral("background:#202020;color:#FFFFFF;"));
            QTest::mouseClick(color, Qt::LeftButton); // cancelled: the colour stays
            QCOMPARE(color->text(), QStringLiteral("#202020"));
            field<QCheckBox>(dialog, "Background")->setChecked(true);
            field<QComboBox>(dialog, "FPS")->setCurrentText(QStringLiteral("60"));
            // Held at the maximum of 2400 frames, like the height above.
            field<QSpinBox>(dialog, "Frames")->setValue(9999);
        }));
        // Used by the first click on the colour button, while the first answer is still running.
        answers.push([](QDialog &dialog) {
            auto &chooser = dynamic_cast<QColorDialog &>(dialog);
            // The checks sit in a void lambda because QCOMPARE returns without a value, which the
            // int-returning answer does not allow.
            [&] {
                QCOMPARE(chooser.windowTitle(), QStringLiteral("Canvas Background Color"));
                QCOMPARE(chooser.currentColor(), QColor(Qt::white));
            }();
            chooser.setCurrentColor(QColor(0x20, 0x20, 0x20));
            return int(QDialog::Accepted);
        });
        // Picks red before cancelling, so a button that ignored the cancel would show red and fail
        // the check in the first answer.
        answers.push([](QDialog &dialog) {
            dynamic_cast<QColorDialog &>(dialog).setCurrentColor(QColor(Qt::red));
            return int(QDialog::Rejected);
        });
        const std::optional<NewProjectValues> values = NewProjectDialog::get_values();
        // A leftover answer would mean that one of the colour clicks opened no dialog.
        QVERIFY(answers.all_used());
        QVERIFY(values);
        QCOMPARE(values->width, 1280);
        QCOMPARE(values->height, 4096);
        QCOMPARE(values->fps, 60);
        QCOMPARE(values->frames, 2400);
        QCOMPARE(values->background, QStringLiteral("#202020"));
        QCOMPARE(values->transparent, true);
    }

    void the_colour_button_text_stays_readable()
    {
        test::DialogAnswers answers;
        answers.push([](QDialog &dialog) {
            QTest::mouseClick(field<QPushButton>(dialog, "Canvas color"), Qt::LeftButton);
            [&] {
                // Mid grey, 0x80 in each channel, gets dark text, while the #202020 of the test
                // before gets white.
                QCOMPARE(field<QPushButton>(dialog, "Canvas color")->styleSheet(),
                         QStringLiteral("background:#808080;color:#111111;"));
            }();
            // The project dialog itself is cancelled; only the look of its button matters here.
            return int(QDialog::Rejected);
        });
        answers.push([](QDialog &dialog) {
            dynamic_cast<QColorDialog &>(dialog).setCurrentColor(QColor(0x80, 0x80, 0x80));
            return int(QDialog::Accepted);
        });
        // A cancelled dialog returns no values, even though a colour was accepted inside it.
        QVERIFY(!NewProjectDialog::get_values());
        QVERIFY(answers.all_used());
    }

    void the_transform_dialog_returns_its_seven_values()
    {
        test::DialogAnswers answers;
        answers.push(accept_after([](QDialog &dialog) {
            QCOMPARE(dialog.windowTitle(), QStringLiteral("Transform Selection"));
            QCOMPARE(form_labels(dialog), (QStringList{"Move X", "Move Y", "Rotation", "Scale X",
                                                       "Scale Y", "Pivot X", "Pivot Y"}));
            auto *buttons = dialog.findChild<QDialogButtonBox *>();
            QCOMPARE(buttons->button(QDialogButtonBox::Ok)->text(), QStringLiteral("Apply"));
            auto *pivot_x = field<QDoubleSpinBox>(dialog, "Pivot X");
            QCOMPARE(pivot_x->decimals(), 3);
            // The pivot passed in is shown with three decimals, so 960.5 reads 960.500.
            QCOMPARE(pivot_x->text(), QStringLiteral("960.500"));
            QCOMPARE(field<QDoubleSpinBox>(dialog, "Pivot Y")->text(), QStringLiteral("540.250"));
            QCOMPARE(field<QDoubleSpinBox>(dialog, "Scale X")->singleStep(), 0.05);
            QCOMPARE(field<QDoubleSpinBox>(dialog, "Rotation")->maximum(), 360.0);
        }));
        std::optional<TransformValues> values = TransformDialog::get_values(QPointF(960.5, 540.25));
        QVERIFY(answers.all_used());
        QVERIFY(values);
        // Accepted untouched, the dialog describes a transform that changes nothing: no move, no
        // rotation and a scale of 1, not 0.
        QCOMPARE(values->translate_x, 0.0);
        QCOMPARE(values->translate_y, 0.0);
        QCOMPARE(values->rotation, 0.0);
        QCOMPARE(values->scale_x, 1.0);
        QCOMPARE(values->scale_y, 1.0);
        QCOMPARE(values->pivot_x, 960.5);
        QCOMPARE(values->pivot_y, 540.25);

        answers.push(accept_after([](QDialog &dialog) {
            // The pivot passed in lies outside the field's range and is held at its limits: 9000
            // becomes 8192 and -5000 becomes -4096. The returned values are the limited ones.
            QCOMPARE(field<QDoubleSpinBox>(dialog, "Pivot X")->text(), QStringLiteral("8192.000"));
            QCOMPARE(field<QDoubleSpinBox>(dialog, "Pivot Y")->text(), QStringLiteral("-4096.000"));
            auto *scale_y = field<QDoubleSpinBox>(dialog, "Scale Y");
            scale_y->setFocus();
            // Selecting everything first makes the typed text replace the old value instead of
            // being added to it. Typing also shows that the field accepts a minus sign, which
            // setValue would not.
            scale_y->selectAll();
            QTest::keyClicks(scale_y, QStringLiteral("-2.5"));
            // Held at the maximum of 360; it does not wrap round to 40.
            field<QDoubleSpinBox>(dialog, "Rotation")->setValue(400.0);
        }));
        values = TransformDialog::get_values(QPointF(9000, -5000));
        QVERIFY(values);
        QCOMPARE(values->pivot_x, 8192.0);
        QCOMPARE(values->pivot_y, -4096.0);
        QCOMPARE(values->scale_y, -2.5);
        QCOMPARE(values->rotation, 360.0);

        // Cancelling returns no values at all, not the defaults.
        answers.push([](QDialog &) { return int(QDialog::Rejected); });
        QVERIFY(!TransformDialog::get_values(QPointF()));
    }
};

QTEST_MAIN(TestProjectDialog)
#include "test_project_dialog.moc"
