/*
 * Builds the properties panel, gathers its settings into signals and shows the state pushed back
 * to it. The constructor runs the page builders, which fill the public control pointers, so the
 * setters can rely on them afterwards. Simple controls forward their Qt signal directly, while
 * related ones share an _emit_ method that reads the whole group again and sends every value at
 * once. The setters mostly change only what is displayed, but a new shape fill colour is also
 * announced through the shape options.
 */
#include "core/brushes/brush_presets.h"
#include "core/constants.h"
#include "ui/color_button_style.h"
#include "ui/toolbar.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cmath>

namespace vq {

namespace {

// The range has to come before the value: a new QSlider spans 0 to 99, so a larger value set first
// would be cut to 99. The slider has no parent until a layout places it in a widget.
QSlider *horizontal_slider(int minimum, int maximum, int value)
{
    auto *slider = new QSlider(Qt::Horizontal);
    slider->setRange(minimum, maximum);
    slider->setValue(value);
    return slider;
}

// As with the slider, the range precedes the value so that the default limit of 99 cannot cut it.
// The suffix is display text only; value() still returns the plain number.
QSpinBox *spin_box(int minimum, int maximum, int value, const QString &suffix = {})
{
    auto *spin = new QSpinBox;
    spin->setRange(minimum, maximum);
    spin->setValue(value);
    spin->setSuffix(suffix);
    return spin;
}

// The first item becomes current here, before a caller can connect the combo, so that initial
// choice is not announced.
QComboBox *combo_box(const QStringList &items)
{
    auto *combo = new QComboBox;
    combo->addItems(items);
    return combo;
}

// The state is set before the box is handed out for connecting, so a box that starts checked does
// not emit a request.
QCheckBox *check_box(const QString &text, bool checked)
{
    auto *check = new QCheckBox(text);
    check->setChecked(checked);
    return check;
}

// Passing the group to the constructor installs the form as its layout, so the group owns the form
// and the widgets later added to it. The growth policy lets spin boxes and combos widen to fill
// their row.
QFormLayout *group_form(QGroupBox *group)
{
    auto *form = new QFormLayout(group);
    form->setContentsMargins(8, 10, 8, 8);
    form->setHorizontalSpacing(8);
    form->setVerticalSpacing(6);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    return form;
}

} // namespace

PropertiesPanel::PropertiesPanel()
{
    setMinimumWidth(300);
    setMaximumWidth(390);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);
    tabs = new QTabWidget(this);
    tabs->setDocumentMode(true);
    tabs->setUsesScrollButtons(true);
    layout->addWidget(tabs);

    auto *scroll = new QScrollArea;
    // Makes the page follow the width of the viewport instead of staying at its own size hint.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // With no horizontal bar, content wider than the viewport cannot be scrolled to, so the
    // controls on the tool page must fit at the panel's minimum width of 300.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The scroll area takes ownership of the page, and the tab widget then takes ownership of the
    // scroll area.
    scroll->setWidget(_build_tool_page());
    tabs->addTab(scroll, QStringLiteral("Tool"));
    tabs->addTab(_build_layers_page(), QStringLiteral("Layers"));
}

QWidget *PropertiesPanel::_build_tool_page()
{
    auto *page = new QWidget;
    // The vertical Maximum policy stops the scroll area from stretching the page beyond its
    // preferred height; the width may still grow.
    page->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(8, 8, 8, 10);
    layout->setSpacing(8);

    layout->addWidget(new QLabel(QStringLiteral("Brush preset")));
    QStringList presets;
    for (const BrushPreset &preset : BRUSH_PRESETS)
        presets.append(qs(preset.name));
    preset_combo = combo_box(presets);
    // The signal carries the preset's visible name, which is therefore also its key. Choosing
    // another item from code emits it just as a user's choice does.
    connect(preset_combo, &QComboBox::currentTextChanged, this, &PropertiesPanel::preset_requested);
    layout->addWidget(preset_combo);

    auto *size_row = new QHBoxLayout;
    size_row->addWidget(new QLabel(QStringLiteral("Size")));
    size_row->addStretch();
    // This text matches the slider's starting size of 4.0. Moving the slider does not rewrite it;
    // whoever handles size_requested has to set the label.
    size_label = new QLabel(QStringLiteral("4.0 px"));
    size_row->addWidget(size_label);
    layout->addLayout(size_row);
    // The slider works in positions from 0 to 1000, not in pixels: brush_to_slider turns the size
    // 4.0 into a position, and size_requested passes the raw position on.
    size_slider = horizontal_slider(0, 1000, brush_to_slider(4.0));
    connect(size_slider, &QSlider::valueChanged, this, &PropertiesPanel::size_requested);
    layout->addWidget(size_slider);

    auto *color_row = new QHBoxLayout;
    color_button = new QPushButton(QStringLiteral("Drawing Color"));
    connect(color_button, &QPushButton::clicked, this, &PropertiesPanel::color_requested);
    color_row->addWidget(color_button, 1);
    eyedropper_button = new QPushButton(QStringLiteral("Eyedropper"));
    connect(eyedropper_button, &QPushButton::clicked, this, &PropertiesPanel::eyedropper_requested);
    color_row->addWidget(eyedropper_button);
    layout->addLayout(color_row);

    layout->addWidget(_build_fill_group());
    layout->addWidget(_build_tablet_group());
    layout->addWidget(_build_selection_group());
    layout->addWidget(_build_onion_group());
    layout->addWidget(_build_canvas_group());
    layout->addStretch();
    return page;
}

// The fill tool's own options; the defaults are those the canvas starts its fill tool with.
QGroupBox *PropertiesPanel::_build_fill_group()
{
    fill_group = new QGroupBox(QStringLiteral("Fill"));
    auto *form = group_form(fill_group);
    fill_tolerance = spin_box(0, 255, 26);
    fill_tolerance->setToolTip(
        QStringLiteral("How far a colour may differ from the clicked one and still be filled"));
    fill_gap_close = spin_box(0, 8, 1, QStringLiteral(" px"));
    fill_gap_close->setToolTip(QStringLiteral("Closes gaps in the line art up to this width"));
    fill_expand = spin_box(0, 12, 1, QStringLiteral(" px"));
    fill_expand->setToolTip(QStringLiteral("Grows the fill under soft line edges"));
    fill_feather = spin_box(0, 12, 0, QStringLiteral(" px"));
    fill_feather->setToolTip(QStringLiteral("Softens the edge of the fill"));
    fill_contiguous_check = check_box(QStringLiteral("Contiguous"), true);
    fill_contiguous_check->setToolTip(
        QStringLiteral("Fill only the connected region, not every matching pixel"));
    fill_sample_combo = new QComboBox;
    // Each item shows the label but keeps the mode as its data, so "Current layer" is reported as
    // "current" and the labels can change without affecting the signal.
    for (const FillSample &sample : FILL_SAMPLES)
        fill_sample_combo->addItem(qs(sample.label), qs(sample.reference_mode));
    fill_preview_check = check_box(QStringLiteral("Preview"), true);
    fill_preview_check->setToolTip(QStringLiteral("Show the region under the pointer"));
    form->addRow(QStringLiteral("Tolerance"), fill_tolerance);
    form->addRow(QStringLiteral("Close gap"), fill_gap_close);
    form->addRow(QStringLiteral("Expand"), fill_expand);
    form->addRow(QStringLiteral("Feather"), fill_feather);
    form->addRow(fill_contiguous_check);
    form->addRow(QStringLiteral("Sample"), fill_sample_combo);
    form->addRow(fill_preview_check);
    // Connected after the defaults are in place, so building the group emits nothing. The slot
    // takes no argument and drops the one the signal carries, which lets spin boxes, check boxes
    // and the combo share it.
    for (QSpinBox *spin : {fill_tolerance, fill_gap_close, fill_expand, fill_feather})
        connect(spin, &QSpinBox::valueChanged, this, &PropertiesPanel::_emit_fill_options);
    for (QCheckBox *check : {fill_contiguous_check, fill_preview_check})
        connect(check, &QCheckBox::toggled, this, &PropertiesPanel::_emit_fill_options);
    connect(fill_sample_combo, &QComboBox::currentIndexChanged, this,
            &PropertiesPanel::_emit_fill_options);
    // Hidden explicitly, so showing the panel does not reveal the group; it appears once
    // set_family receives "Fill".
    fill_group->setVisible(false);
    return fill_group;
}

// Holds the pressure controls, which report together through _emit_pressure. They are locals of no
// other method but public members, so that method can read all three whichever one changed.
QGroupBox *PropertiesPanel::_build_tablet_group()
{
    auto *group = new QGroupBox(QStringLiteral("Tablet response"));
    auto *form = group_form(group);
    pressure_curve = new QDoubleSpinBox;
    pressure_curve->setRange(0.35, 2.5);
    pressure_curve->setSingleStep(0.05);
    pressure_curve->setDecimals(2);
    pressure_curve->setValue(1.0);
    // Whole hundredths: the slider's 0 to 92 leaves _emit_pressure as 0.0 to 0.92, and the default
    // 42 as 0.42.
    pressure_smoothing = horizontal_slider(0, 92, 42);
    tilt_check = check_box(QStringLiteral("Use pen tilt"), true);
    form->addRow(QStringLiteral("Curve"), pressure_curve);
    form->addRow(QStringLiteral("Smoothing"), pressure_smoothing);
    form->addRow(tilt_check);
    connect(pressure_curve, &QDoubleSpinBox::valueChanged, this, &PropertiesPanel::_emit_pressure);
    connect(pressure_smoothing, &QSlider::valueChanged, this, &PropertiesPanel::_emit_pressure);
    connect(tilt_check, &QCheckBox::toggled, this, &PropertiesPanel::_emit_pressure);
    return group;
}

// Lays out two equal columns. Selection, shape and transform choices go straight out as signals,
// while the stroke and fill boxes go through _emit_shape_options, because that signal needs both
// states and the colour together.
QGroupBox *PropertiesPanel::_build_selection_group()
{
    auto *group = new QGroupBox(QStringLiteral("Selection and shape"));
    auto *grid = new QGridLayout(group);
    grid->setContentsMargins(8, 10, 8, 8);
    grid->setSpacing(6);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);

    selection_combo =
        combo_box({QStringLiteral("Rectangle Select"), QStringLiteral("Lasso Select")});
    // The visible text is the value sent, so rewording an item also changes what the receiver
    // gets. The shape and transform mode lists work the same way.
    connect(selection_combo, &QComboBox::currentTextChanged, this,
            &PropertiesPanel::selection_requested);
    grid->addWidget(selection_combo, 0, 0);
    shape_combo =
        combo_box({QStringLiteral("Line"), QStringLiteral("Rectangle"), QStringLiteral("Circle"),
                   QStringLiteral("Ellipse"), QStringLiteral("Polygon"), QStringLiteral("Arrow"),
                   QStringLiteral("Speech Bubble"), QStringLiteral("Comic Burst")});
    connect(shape_combo, &QComboBox::currentTextChanged, this, &PropertiesPanel::shape_requested);
    grid->addWidget(shape_combo, 0, 1);
    // At the panel's narrowest the two lists side by side are a few pixels wider than the page;
    // the shape list, whose names are short, gives way rather than cutting "Rectangle Select".
    shape_combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // The width hint now allows for six characters instead of the longest name, "Speech Bubble"
    // with thirteen. The column stretch can still make the list wider.
    shape_combo->setMinimumContentsLength(6);

    grid->addWidget(new QLabel(QStringLiteral("Transform mode")), 1, 0);
    transform_mode_combo =
        combo_box({QStringLiteral("Move"), QStringLiteral("Scale"), QStringLiteral("Rotate")});
    transform_mode_combo->setToolTip(QStringLiteral(
        "Move: drag to translate. Scale: drag from the pivot. Rotate: drag around the pivot."));
    connect(transform_mode_combo, &QComboBox::currentTextChanged, this,
            &PropertiesPanel::transform_mode_requested);
    grid->addWidget(transform_mode_combo, 1, 1);

    auto *numeric = new QPushButton(QStringLiteral("Numeric TX / TY / Scale / Rotation"));
    connect(numeric, &QPushButton::clicked, this, &PropertiesPanel::transform_requested);
    grid->addWidget(numeric, 2, 0, 1, 2);
    auto *flip_h = new QPushButton(QStringLiteral("Flip H"));
    // True stands for horizontal and false for vertical. The lambdas are needed because clicked
    // carries the button's checked state, which is false for a plain button, so a direct
    // connection would send false from both.
    connect(flip_h, &QPushButton::clicked, this, [this] { emit flip_requested(true); });
    grid->addWidget(flip_h, 3, 0);
    auto *flip_v = new QPushButton(QStringLiteral("Flip V"));
    connect(flip_v, &QPushButton::clicked, this, [this] { emit flip_requested(false); });
    grid->addWidget(flip_v, 3, 1);
    auto *clear = new QPushButton(QStringLiteral("Clear Selection"));
    connect(clear, &QPushButton::clicked, this, &PropertiesPanel::clear_selection_requested);
    grid->addWidget(clear, 4, 0, 1, 2);

    shape_stroke_check = check_box(QStringLiteral("Stroke"), true);
    shape_fill_check = check_box(QStringLiteral("Fill"), false);
    connect(shape_stroke_check, &QCheckBox::toggled, this, &PropertiesPanel::_emit_shape_options);
    connect(shape_fill_check, &QCheckBox::toggled, this, &PropertiesPanel::_emit_shape_options);
    grid->addWidget(shape_stroke_check, 5, 0);
    grid->addWidget(shape_fill_check, 5, 1);
    // No colour is stored on the button yet; until set_shape_fill_color runs, _emit_shape_options
    // reports white.
    shape_fill_button = new QPushButton(QStringLiteral("Fill Color"));
    connect(shape_fill_button, &QPushButton::clicked, this,
            &PropertiesPanel::shape_fill_color_requested);
    grid->addWidget(shape_fill_button, 6, 0, 1, 2);
    return group;
}

// Each side has a frame count, an opacity and a tint, and a change to one of the six resends them
// all through _emit_onion.
QGroupBox *PropertiesPanel::_build_onion_group()
{
    auto *group = new QGroupBox(QStringLiteral("Onion skin"));
    auto *grid = new QGridLayout(group);
    grid->setContentsMargins(8, 10, 8, 8);
    grid->setHorizontalSpacing(7);
    grid->setVerticalSpacing(6);
    grid->setColumnStretch(0, 1);

    // A count of 0 is allowed on either side; the upper limits come from the shared constants.
    pre_spin = spin_box(0, ONION_MAX_PRE, 1);
    pre_opacity = horizontal_slider(0, 100, 22);
    pre_tint = combo_box(
        {QStringLiteral("Red previous frames"), QStringLiteral("Magenta previous frames")});
    post_spin = spin_box(0, ONION_MAX_POST, 1);
    post_opacity = horizontal_slider(0, 100, 18);
    post_tint =
        combo_box({QStringLiteral("Green next frames"), QStringLiteral("Blue next frames")});

    grid->addWidget(new QLabel(QStringLiteral("Previous")), 0, 0);
    grid->addWidget(pre_spin, 0, 1);
    grid->addWidget(pre_opacity, 1, 0, 1, 2);
    grid->addWidget(pre_tint, 2, 0, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Next")), 3, 0);
    grid->addWidget(post_spin, 3, 1);
    grid->addWidget(post_opacity, 4, 0, 1, 2);
    grid->addWidget(post_tint, 5, 0, 1, 2);

    // All six controls exist by now, which matters because _emit_onion dereferences every one of
    // them. The defaults are also set already, so nothing is emitted during construction.
    for (QSpinBox *spin : {pre_spin, post_spin})
        connect(spin, &QSpinBox::valueChanged, this, &PropertiesPanel::_emit_onion);
    for (QSlider *slider : {pre_opacity, post_opacity})
        connect(slider, &QSlider::valueChanged, this, &PropertiesPanel::_emit_onion);
    for (QComboBox *combo : {pre_tint, post_tint})
        connect(combo, &QComboBox::currentTextChanged, this, &PropertiesPanel::_emit_onion);
    return group;
}

QGroupBox *PropertiesPanel::_build_canvas_group()
{
    auto *group = new QGroupBox(QStringLiteral("Canvas"));
    auto *row = new QHBoxLayout(group);
    row->setContentsMargins(8, 10, 8, 8);
    row->setSpacing(7);
    canvas_color_button = new QPushButton(QStringLiteral("Canvas Color"));
    connect(canvas_color_button, &QPushButton::clicked, this,
            &PropertiesPanel::canvas_color_requested);
    row->addWidget(canvas_color_button);
    transparent_check = check_box(QStringLiteral("Transparent"), false);
    // toggled also fires when code changes the box, which is why set_transparent blocks the
    // signal.
    connect(transparent_check, &QCheckBox::toggled, this, &PropertiesPanel::transparent_requested);
    row->addWidget(transparent_check);
    return group;
}

void PropertiesPanel::set_color(const QColor &color)
{
    // color.name() leaves out the alpha, so it is shown separately as a rounded percentage. An
    // alpha of 128 out of 255 is about 50.2 and shows as 50%; opaque red reads "#FF0000  100%".
    const int alpha_percent = int(std::nearbyint(color.alphaF() * 100.0));
    color_button->setText(QStringLiteral("%1  %2%").arg(color.name().toUpper()).arg(alpha_percent));
    color_button->setStyleSheet(color_button_style(color));
}

void PropertiesPanel::set_shape_fill_color(const QColor &color)
{
    // An invalid colour, such as QColorDialog returns when cancelled, leaves the stored colour,
    // the button and the receiver untouched.
    if (!color.isValid())
        return;
    // Must be stored before the call below, because _emit_shape_options takes the colour from this
    // property and not from an argument.
    shape_fill_button->setProperty("shapeColor", QColor(color));
    shape_fill_button->setStyleSheet(color_button_style(color));
    _emit_shape_options();
}

// Only restyles the button. The colour is not kept here and no signal follows, so calling this in
// answer to filter_color_requested cannot loop.
void PropertiesPanel::set_filter_color(const QColor &color)
{
    if (!color.isValid())
        return;
    filter_color_button->setStyleSheet(color_button_style(color));
}

void PropertiesPanel::set_canvas_color(const QColor &color)
{
    if (!color.isValid())
        return;
    // The label shows the colour as #RRGGBB, so an alpha value is not visible in it.
    canvas_color_button->setText(color.name().toUpper());
    canvas_color_button->setStyleSheet(color_button_style(color));
}

void PropertiesPanel::set_transparent(bool transparent)
{
    // Without the blocker, showing the current state would send transparent_requested straight
    // back to the window. It lasts until the method returns and then restores the earlier blocking
    // state.
    const QSignalBlocker blocker(transparent_check);
    transparent_check->setChecked(transparent);
}

void PropertiesPanel::set_family(const QString &family)
{
    // The comparison is exact and case-sensitive, so the name must match the "Fill" entry of
    // TOOL_FAMILIES. Any other name, including an empty one, hides the group.
    fill_group->setVisible(family == QLatin1String("Fill"));
}

void PropertiesPanel::_emit_pressure()
{
    emit pressure_requested(pressure_curve->value(), pressure_smoothing->value() / 100.0,
                            tilt_check->isChecked());
}

void PropertiesPanel::_emit_shape_options()
{
    // If the property was never set, the conversion gives a default QColor, which is invalid, and
    // white is sent in its place.
    const QColor stored = shape_fill_button->property("shapeColor").value<QColor>();
    emit shape_options_requested(shape_stroke_check->isChecked(), shape_fill_check->isChecked(),
                                 stored.isValid() ? stored : QColor(Qt::white));
}

void PropertiesPanel::_emit_onion()
{
    // Counts, opacities and tints go in pairs, previous before next. The first four are plain
    // ints, so the compiler would not notice a swap. Opacities stay on the 0 to 100 scale, and the
    // tints are the full item texts, such as "Red previous frames".
    emit onion_requested(pre_spin->value(), post_spin->value(), pre_opacity->value(),
                         post_opacity->value(), pre_tint->currentText(), post_tint->currentText());
}

void PropertiesPanel::_emit_fill_options()
{
    // The signal's order differs from the form's: the contiguous flag and the mode come before
    // expand and feather. The mode is read from the item's data, not its label.
    emit fill_options_requested(fill_tolerance->value(), fill_gap_close->value(),
                                fill_contiguous_check->isChecked(),
                                fill_sample_combo->currentData().toString(), fill_expand->value(),
                                fill_feather->value(), fill_preview_check->isChecked());
}

} // namespace vq
