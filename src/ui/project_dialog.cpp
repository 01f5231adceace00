/*
 * Asks for the settings of a new project or the numbers of a selection transform. In both dialogs
 * a static get_values builds the dialog on the stack, runs it, and lets _values() copy the widgets
 * into a plain struct before the dialog is destroyed. In the new-project dialog the preset only
 * drives the size boxes, which are what is read in the end, while the colour lives in color_ and
 * the button merely displays it.
 */
#include "ui/project_dialog.h"

#include "core/constants.h"
#include "core/modal_dialog.h"
#include "ui/color_button_style.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

namespace vq {

namespace {

// The box has no parent until the caller adds it to a layout. Its signals end the dialog with
// Accepted or Rejected, the result that get_values tests.
QDialogButtonBox *ok_cancel(QDialog *dialog)
{
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

QSpinBox *dimension_spin(int value)
{
    auto *spin = new QSpinBox;
    // The range comes first: a new spin box stops at 99, so setting 1280 before it would leave 99.
    spin->setRange(MIN_CANVAS_DIMENSION, MAX_CANVAS_DIMENSION);
    spin->setValue(value);
    return spin;
}

// Range first, then decimals and step, then the value: a start value outside the range is
// clamped into it and shown to three decimals.
QDoubleSpinBox *transform_spin(double minimum, double maximum, double step, double value)
{
    auto *spin = new QDoubleSpinBox;
    spin->setRange(minimum, maximum);
    spin->setDecimals(3);
    spin->setSingleStep(step);
    // The stored value is rounded too, not just its display: a pivot of 12.34567 comes back as
    // 12.346.
    spin->setValue(value);
    return spin;
}

} // namespace

NewProjectDialog::NewProjectDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("New Velloquin 2D Project"));
    auto *form = new QFormLayout(this);

    preset_combo_ = new QComboBox;
    for (const ProjectPreset &preset : PROJECT_PRESETS)
        preset_combo_->addItem(qs(preset.label));
    form->addRow(QStringLiteral("Canvas preset"), preset_combo_);

    auto *size_row = new QHBoxLayout;
    width_spin_ = dimension_spin(1280);
    height_spin_ = dimension_spin(720);
    size_row->addWidget(width_spin_);
    size_row->addWidget(new QLabel(QStringLiteral("x")));
    size_row->addWidget(height_spin_);
    form->addRow(QStringLiteral("Canvas size"), size_row);

    color_button_ = new QPushButton;
    connect(color_button_, &QPushButton::clicked, this, &NewProjectDialog::_choose_color);
    form->addRow(QStringLiteral("Canvas color"), color_button_);
    // Needs the button to exist; gives it its first text and colour from the initial color_.
    _update_color_button();

    transparent_check_ = new QCheckBox(QStringLiteral("Transparent canvas preview and PNG export"));
    form->addRow(QStringLiteral("Background"), transparent_check_);

    fps_combo_ = new QComboBox;
    // Each entry must be a plain whole number, since _values() turns the text into the rate with
    // toInt(), which yields 0 for anything else.
    fps_combo_->addItems(
        {QStringLiteral("12"), QStringLiteral("24"), QStringLiteral("30"), QStringLiteral("60")});
    fps_combo_->setCurrentText(QStringLiteral("24"));
    form->addRow(QStringLiteral("FPS"), fps_combo_);

    frames_spin_ = new QSpinBox;
    frames_spin_->setRange(1, MAX_FRAMES);
    // At the default 24 FPS, 120 frames last five seconds.
    frames_spin_->setValue(120);
    form->addRow(QStringLiteral("Frames"), frames_spin_);

    form->addRow(ok_cancel(this));

    connect(preset_combo_, &QComboBox::currentTextChanged, this,
            &NewProjectDialog::_preset_changed);
    // Filling the combo box selected its first entry before the signal was connected, so the slot
    // is called once by hand. Without this the size boxes could disagree with the preset shown and
    // stay editable.
    _preset_changed(preset_combo_->currentText());
}

std::optional<NewProjectValues> NewProjectDialog::get_values(QWidget *parent)
{
    NewProjectDialog dialog(parent);
    if (run_modal(dialog) != QDialog::Accepted)
        return std::nullopt;
    return dialog._values();
}

// "Custom" frees the size boxes and keeps whatever they showed.
void NewProjectDialog::_preset_changed(const QString &name)
{
    const bool custom = name == QLatin1String("Custom");
    width_spin_->setEnabled(custom);
    height_spin_->setEnabled(custom);
    if (custom)
        return;
    // The combo entries were made from these same labels, so comparing text finds the preset. The
    // boxes are disabled by now but still take values from code, clamped to the canvas limits. The
    // loop runs on after a match, so of two presets with the same label the later one would set
    // the size.
    for (const ProjectPreset &preset : PROJECT_PRESETS) {
        if (qs(preset.label) == name) {
            width_spin_->setValue(preset.width);
            height_spin_->setValue(preset.height);
        }
    }
}

// Works on a separate chooser and changes color_ only after it is accepted, so cancelling keeps
// the previous colour.
void NewProjectDialog::_choose_color()
{
    QColorDialog chooser(color_, this);
    chooser.setWindowTitle(QStringLiteral("Canvas Background Color"));
    if (run_modal(chooser) != QDialog::Accepted)
        return;
    const QColor chosen = chooser.currentColor();
    if (!chosen.isValid())
        return;
    color_ = chosen;
    _update_color_button();
}

// Must follow every change of color_, as nothing else refreshes the button. name() gives lower
// case without alpha, such as "#ffffff", hence the upper-casing.
void NewProjectDialog::_update_color_button()
{
    color_button_->setText(color_.name().toUpper());
    color_button_->setStyleSheet(color_button_style(color_));
}

NewProjectValues NewProjectDialog::_values() const
{
    // Filled by position, so the order must match the fields of NewProjectValues; swapping width
    // and height would still compile. The colour is returned even when the transparent box is
    // ticked.
    return {width_spin_->value(),  height_spin_->value(),   fps_combo_->currentText().toInt(),
            frames_spin_->value(), color_.name().toUpper(), transparent_check_->isChecked()};
}

// Apart from the pivot, the start values change nothing: no move, no rotation, scale 1. The pivot
// is clamped to its boxes, so an x of 9000 starts as 8192.
TransformDialog::TransformDialog(const QPointF &pivot, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Transform Selection"));
    auto *form = new QFormLayout(this);
    translate_x_ = transform_spin(-4096.0, 4096.0, 1.0, 0.0);
    translate_y_ = transform_spin(-4096.0, 4096.0, 1.0, 0.0);
    rotation_ = transform_spin(-360.0, 360.0, 1.0, 0.0);
    scale_x_ = transform_spin(-10.0, 10.0, 0.05, 1.0);
    scale_y_ = transform_spin(-10.0, 10.0, 0.05, 1.0);
    pivot_x_ = transform_spin(-4096.0, 8192.0, 1.0, pivot.x());
    pivot_y_ = transform_spin(-4096.0, 8192.0, 1.0, pivot.y());
    form->addRow(QStringLiteral("Move X"), translate_x_);
    form->addRow(QStringLiteral("Move Y"), translate_y_);
    form->addRow(QStringLiteral("Rotation"), rotation_);
    form->addRow(QStringLiteral("Scale X"), scale_x_);
    form->addRow(QStringLiteral("Scale Y"), scale_y_);
    form->addRow(QStringLiteral("Pivot X"), pivot_x_);
    form->addRow(QStringLiteral("Pivot Y"), pivot_y_);
    QDialogButtonBox *buttons = ok_cancel(this);
    // Only the caption changes; the button keeps its accept role, so the connection made in
    // ok_cancel still works.
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Apply"));
    form->addRow(buttons);
}

std::optional<TransformValues> TransformDialog::get_values(const QPointF &pivot, QWidget *parent)
{
    TransformDialog dialog(pivot, parent);
    if (run_modal(dialog) != QDialog::Accepted)
        return std::nullopt;
    return dialog._values();
}

TransformValues TransformDialog::_values() const
{
    // Seven doubles matched by position to TransformValues; a wrong order would compile without
    // complaint.
    return {translate_x_->value(), translate_y_->value(), rotation_->value(), scale_x_->value(),
            scale_y_->value(),     pivot_x_->value(),     pivot_y_->value()};
}

} // namespace vq
