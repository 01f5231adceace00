/*
 * Lets the user choose a colour through several controls that all show one shared value, color_. A
 * change in the wheel, a slider, the hex field or a swatch reaches _set_color as a full colour; it
 * stores the colour, refreshes the controls under the updating_ guard, rebuilds the harmony
 * swatches and then emits color_changed if asked to. The recent and palette lists hold names in
 * the argb_name form, so equal colours compare equal as text. They are read from the settings
 * during construction and written back only in accept, so leaving by Cancel or the eyedropper
 * stores neither.
 */
#include "ui/color_dialog.h"

#include "ui/color_button_style.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vq {

namespace {

constexpr int RECENT_LIMIT = 12;
constexpr int PALETTE_LIMIT = 32;
constexpr int PALETTE_COLUMNS = 8;

// These names are the link to lists stored by earlier runs; under a changed name the stored list
// is no longer found and the defaults come back.
const QString RECENT_KEY = QStringLiteral("recentColors");
const QString PALETTE_KEY = QStringLiteral("paletteColors");

const QStringList DEFAULT_RECENT{QStringLiteral("#202020"), QStringLiteral("#FFFFFF")};
const QStringList DEFAULT_PALETTE{QStringLiteral("#000000"), QStringLiteral("#FFFFFF"),
                                  QStringLiteral("#D94444"), QStringLiteral("#E39A35"),
                                  QStringLiteral("#E6D34B"), QStringLiteral("#4FAF67"),
                                  QStringLiteral("#4396D8"), QStringLiteral("#7655C6")};

// The texts serve as labels and as mode keys: harmony_colors compares against the same words, so a
// label changed only here would give an empty or wrong row.
const QStringList HARMONY_MODES{QStringLiteral("Complementary"), QStringLiteral("Analogous"),
                                QStringLiteral("Triadic"), QStringLiteral("Split Complementary"),
                                QStringLiteral("Monochrome")};

// Brings a hue, counted in turns, back into the range QColor::fromHsvF accepts. fmod keeps the
// sign, so 1.25 gives 0.25 at once, while -0.25 stays negative and needs the added turn to become
// 0.75.
double wrap_turn(double hue)
{
    const double wrapped = std::fmod(hue, 1.0);
    return wrapped < 0.0 ? wrapped + 1.0 : wrapped;
}

// Achromatic colours report no hue; the dialog treats them as red-based.
double hue_of(const QColor &color)
{
    return std::max(0.0, double(color.hsvHueF()));
}

QSlider *channel_slider(int maximum)
{
    auto *slider = new QSlider(Qt::Horizontal);
    slider->setRange(0, maximum);
    return slider;
}

// Empties a row or grid of swatches. The old swatches may still be handling the click that led
// here, so they are hidden now and deleted once control is back in the event loop.
void clear_layout(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        // Deleting the item does not delete its widget, which is why the widget is handled above;
        // a stretch has no widget and ends here.
        delete item;
    }
}

} // namespace

QString argb_name(const QColor &color)
{
    return color.name(QColor::HexArgb).toUpper();
}

// Turns the hue by fixed fractions of a circle and keeps saturation, value and alpha. With hue
// 0.75, "Complementary" gives 0.75 and, from 1.25 wrapped, 0.25. The source colour is part of each
// of these sets.
QList<QColor> harmony_colors(const QColor &color, const QString &mode)
{
    const double h = hue_of(color);
    const double s = color.hsvSaturationF();
    const double v = color.valueF();
    const double a = color.alphaF();
    QList<double> offsets;
    if (mode == QLatin1String("Complementary"))
        offsets = {0.0, 0.5};
    else if (mode == QLatin1String("Analogous"))
        offsets = {-1.0 / 12.0, 0.0, 1.0 / 12.0};
    else if (mode == QLatin1String("Triadic"))
        offsets = {0.0, 1.0 / 3.0, 2.0 / 3.0};
    else if (mode == QLatin1String("Split Complementary"))
        offsets = {0.0, 5.0 / 12.0, 7.0 / 12.0};
    QList<QColor> colors;
    // Monochrome varies the value instead of the hue and ignores the value of the source colour.
    // An unknown mode passes by here with no offsets and gets an empty list from the loop below.
    if (mode == QLatin1String("Monochrome")) {
        for (const double shade : {0.35, 0.55, 0.75, 0.95})
            colors.append(QColor::fromHsvF(float(h), float(s), float(shade), float(a)));
        return colors;
    }
    for (const double offset : offsets)
        colors.append(QColor::fromHsvF(float(wrap_turn(h + offset)), float(s), float(v), float(a)));
    return colors;
}

HsvWheel::HsvWheel(QWidget *parent) : QWidget(parent)
{
    setMinimumSize(210, 210);
    setMouseTracking(true);
    setAttribute(Qt::WA_TabletTracking);
}

// Staying silent here lets the dialog push a colour back into the wheel while it handles the
// wheel's own color_changed.
void HsvWheel::set_color(const QColor &color)
{
    hue = hue_of(color);
    saturation = color.hsvSaturationF();
    value = color.valueF();
    alpha = color.alphaF();
    update();
}

QColor HsvWheel::color() const
{
    return QColor::fromHsvF(float(hue), float(saturation), float(value), float(alpha));
}

// The centred square that painting and picking share, so the marker lands where the pointer was. A
// 210 by 210 widget gives a side of 198 with 6 pixels free all round; very small widgets still get
// 32.
QRectF HsvWheel::_wheel_square() const
{
    const double side = std::max(32.0, std::min(width(), height()) - 12.0);
    return QRectF((width() - side) / 2.0, (height() - side) / 2.0, side, side);
}

// The disc depends only on its size and the value, so hue and saturation changes (a drag) reuse
// the picture.
void HsvWheel::_ensure_image(int side)
{
    // The first call always draws, since the empty image has width 0 and `side` is at least 1.
    if (image_.width() == side && image_.height() == side &&
        std::abs(value - image_value_) < 0.0001)
        return;
    image_ = QImage(side, side, QImage::Format_ARGB32);
    image_.fill(Qt::transparent);
    const double radius = std::max(1.0, side / 2.0 - 1.0);
    // Pixel indices run from 0 to side - 1, so the middle of a 200-pixel image is 99.5. With
    // radius 99 the disc keeps a narrow transparent rim.
    const double centre = (side - 1) / 2.0;
    for (int y = 0; y < side; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image_.scanLine(y));
        for (int x = 0; x < side; ++x) {
            const double dx = (x - centre) / radius;
            // Screen rows grow downwards; the flipped sign makes hue increase counter-clockwise,
            // as in paintEvent and _pick.
            const double dy = (centre - y) / radius;
            const double distance = std::hypot(dx, dy);
            if (distance > 1.0)
                continue;
            const double pixel_hue = wrap_turn(std::atan2(dy, dx) / (2.0 * std::numbers::pi));
            line[x] = QColor::fromHsvF(float(pixel_hue), float(distance), float(value)).rgba();
        }
    }
    image_.setDevicePixelRatio(devicePixelRatioF());
    image_value_ = value;
}

void HsvWheel::paintEvent(QPaintEvent *)
{
    const QRectF square = _wheel_square();
    // Drawn in device pixels, so the disc stays sharp on a high-density screen.
    _ensure_image(std::max(1, int(std::nearbyint(square.width() * devicePixelRatioF()))));
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(square, image_);
    const double angle = 2.0 * std::numbers::pi * hue;
    const double reach = square.width() / 2.0 * saturation;
    // The inverse of _pick: hue 0.25 at saturation 1 is a quarter turn, which puts the marker
    // straight above the centre on the rim.
    const QPointF marker =
        square.center() + QPointF(std::cos(angle) * reach, -std::sin(angle) * reach);
    painter.setBrush(Qt::NoBrush);
    // A white ring inside a dark one, so that the marker stands out on light and dark parts of the
    // disc alike.
    painter.setPen(QPen(QColor(QStringLiteral("#FFFFFF")), 3));
    painter.drawEllipse(marker, 7, 7);
    painter.setPen(QPen(QColor(QStringLiteral("#111111")), 1));
    painter.drawEllipse(marker, 9, 9);
}

void HsvWheel::mousePressEvent(QMouseEvent *event)
{
    // The corners of the square count as well, although they lie outside the disc; _pick limits
    // their saturation to 1.
    if (event->button() != Qt::LeftButton || !_wheel_square().contains(event->position()))
        return;
    dragging = true;
    _pick(event->position());
}

void HsvWheel::mouseMoveEvent(QMouseEvent *event)
{
    // Mouse tracking also delivers moves with no button down, so only the flag tells a drag from
    // hovering. A drag may leave the square.
    if (dragging)
        _pick(event->position());
}

void HsvWheel::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !dragging)
        return;
    // The release point is picked too, so even a plain click emits color_changed twice.
    _pick(event->position());
    dragging = false;
}

// Reads angle as hue and distance from the centre as saturation, leaving value and alpha alone. On
// a square of side 198, a point 49.5 pixels above the centre gives hue 0.25 and saturation 0.5.
void HsvWheel::_pick(const QPointF &position)
{
    const QRectF square = _wheel_square();
    const double dx = position.x() - square.center().x();
    const double dy = square.center().y() - position.y();
    saturation = std::min(1.0, std::hypot(dx, dy) / std::max(1.0, square.width() / 2.0));
    hue = wrap_turn(std::atan2(dy, dx) / (2.0 * std::numbers::pi));
    update();
    emit color_changed(color());
}

ColorSwatch::ColorSwatch(const QColor &swatch_color, QWidget *parent)
    : QToolButton(parent), color(swatch_color)
{
    setFixedSize(28, 24);
    // The background below is painted from the name without alpha, so only the tool tip shows how
    // opaque the colour is.
    setToolTip(argb_name(color));
    setStyleSheet(QStringLiteral("QToolButton{background:%1;border:1px solid #777;border-radius:"
                                 "3px;}QToolButton:hover{border:2px solid #F0C34A;}")
                      .arg(color.name()));
    connect(this, &QToolButton::clicked, this, [this] { emit color_selected(QColor(color)); });
}

// Both lists are loaded in the initialiser list through settings_, which therefore has to stay
// declared before them in the class. An invalid starting colour is replaced by "#202020".
ProfessionalColorDialog::ProfessionalColorDialog(const QColor &color, QWidget *parent)
    : QDialog(parent), color_(color.isValid() ? color : QColor(QStringLiteral("#202020"))),
      settings_(QStringLiteral("Velloquin"), QStringLiteral("Velloquin2D")),
      recent_colors_(_load_list(RECENT_KEY, DEFAULT_RECENT)),
      palette_colors_(_load_list(PALETTE_KEY, DEFAULT_PALETTE))
{
    setWindowTitle(QStringLiteral("Animation Color"));
    setMinimumWidth(560);
    auto *layout = new QVBoxLayout(this);

    auto *top = new QHBoxLayout;
    wheel_ = new HsvWheel;
    connect(wheel_, &HsvWheel::color_changed, this, &ProfessionalColorDialog::_wheel_changed);
    top->addWidget(wheel_, 1);
    auto *form = new QFormLayout;
    value_slider_ = channel_slider(100);
    red_slider_ = channel_slider(255);
    green_slider_ = channel_slider(255);
    blue_slider_ = channel_slider(255);
    opacity_slider_ = channel_slider(255);
    hex_edit_ = new QLineEdit;
    // Room for "#" and eight digits.
    hex_edit_->setMaxLength(9);
    preview_ = new QFrame;
    preview_->setFixedHeight(36);
    form->addRow(QStringLiteral("Value"), value_slider_);
    form->addRow(QStringLiteral("Red"), red_slider_);
    form->addRow(QStringLiteral("Green"), green_slider_);
    form->addRow(QStringLiteral("Blue"), blue_slider_);
    form->addRow(QStringLiteral("Opacity"), opacity_slider_);
    form->addRow(QStringLiteral("HEX"), hex_edit_);
    form->addRow(QStringLiteral("Current"), preview_);
    top->addLayout(form, 1);
    layout->addLayout(top);
    connect(value_slider_, &QSlider::valueChanged, this, &ProfessionalColorDialog::_value_changed);
    for (QSlider *slider : {red_slider_, green_slider_, blue_slider_})
        connect(slider, &QSlider::valueChanged, this, &ProfessionalColorDialog::_rgb_changed);
    connect(opacity_slider_, &QSlider::valueChanged, this,
            &ProfessionalColorDialog::_opacity_changed);
    connect(hex_edit_, &QLineEdit::editingFinished, this, &ProfessionalColorDialog::_hex_edited);

    auto *recent_group = new QGroupBox(QStringLiteral("Recent colors"));
    recent_row_ = new QHBoxLayout(recent_group);
    recent_row_->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(recent_group);

    auto *palette_group = new QGroupBox(QStringLiteral("Saved palette"));
    auto *palette_layout = new QVBoxLayout(palette_group);
    palette_grid_ = new QGridLayout;
    palette_layout->addLayout(palette_grid_);
    auto *palette_buttons = new QHBoxLayout;
    auto *add_current = new QPushButton(QStringLiteral("Add Current"));
    connect(add_current, &QPushButton::clicked, this, &ProfessionalColorDialog::_add_current);
    palette_buttons->addWidget(add_current);
    auto *remove_last = new QPushButton(QStringLiteral("Remove Last"));
    connect(remove_last, &QPushButton::clicked, this, &ProfessionalColorDialog::_remove_last);
    palette_buttons->addWidget(remove_last);
    palette_buttons->addStretch();
    palette_layout->addLayout(palette_buttons);
    layout->addWidget(palette_group);

    auto *harmony_group = new QGroupBox(QStringLiteral("Harmony presets"));
    auto *harmony_layout = new QVBoxLayout(harmony_group);
    harmony_combo_ = new QComboBox;
    // Filled before the signal is connected: adding the first item changes the current text, and
    // _rebuild_harmonies would then run while harmony_row_ is still null.
    harmony_combo_->addItems(HARMONY_MODES);
    connect(harmony_combo_, &QComboBox::currentTextChanged, this,
            &ProfessionalColorDialog::_rebuild_harmonies);
    harmony_layout->addWidget(harmony_combo_);
    harmony_row_ = new QHBoxLayout;
    harmony_layout->addLayout(harmony_row_);
    layout->addWidget(harmony_group);

    auto *bottom = new QHBoxLayout;
    auto *eyedropper = new QPushButton(QStringLiteral("Eyedropper Tool"));
    connect(eyedropper, &QPushButton::clicked, this, &ProfessionalColorDialog::_choose_eyedropper);
    bottom->addWidget(eyedropper);
    bottom->addStretch();
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &ProfessionalColorDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &ProfessionalColorDialog::reject);
    bottom->addWidget(buttons);
    layout->addLayout(bottom);

    _rebuild_recent();
    _rebuild_palette();
    // Comes last because it writes to the wheel, the sliders, the field and the preview, and fills
    // the harmony row. Opening the dialog is no change of colour, so nothing is emitted.
    _set_color(color_, false);
}

void ProfessionalColorDialog::accept()
{
    const QString name = argb_name(color_);
    // Removing before prepending keeps the names distinct: a colour used again moves to the front,
    // and a thirteenth one pushes out the oldest.
    recent_colors_.removeAll(name);
    recent_colors_.prepend(name);
    recent_colors_ = recent_colors_.mid(0, RECENT_LIMIT);
    settings_.setValue(RECENT_KEY, recent_colors_);
    settings_.setValue(PALETTE_KEY, palette_colors_.mid(0, PALETTE_LIMIT));
    settings_.sync();
    QDialog::accept();
}

// A stored list keeps its order; entries that are no colour and repeats are dropped. The
// defaults stand in only when the key is absent, so a palette the user emptied stays empty.
QStringList ProfessionalColorDialog::_load_list(const QString &key,
                                                const QStringList &defaults) const
{
    QStringList entries = defaults;
    if (settings_.contains(key)) {
        // A list of one entry can come back from the settings store as a plain string, so both
        // forms are taken.
        const QVariant stored = settings_.value(key);
        entries = stored.typeId() == QMetaType::QString ? QStringList{stored.toString()}
                                                        : stored.toStringList();
    }
    QStringList names;
    for (const QString &entry : entries) {
        const QColor color(entry);
        if (!color.isValid())
            continue;
        // Comparing the normalised name makes "#202020" and "#ff202020" one entry, "#FF202020".
        const QString name = argb_name(color);
        if (!names.contains(name))
            names.append(name);
    }
    return names;
}

// The one place where color_ changes after construction. An invalid colour leaves everything as it
// was.
void ProfessionalColorDialog::_set_color(const QColor &color, bool emit_change)
{
    if (updating_ || !color.isValid())
        return;
    // The setters below fire valueChanged, and the handlers return while this is set. Without it
    // the rounded sliders would alter the colour: red 100 has value 0.392, the slider shows 39,
    // and 0.39 read back gives red 99.
    updating_ = true;
    color_ = color;
    wheel_->set_color(color);
    value_slider_->setValue(int(std::nearbyint(color.valueF() * 100.0)));
    red_slider_->setValue(color.red());
    green_slider_->setValue(color.green());
    blue_slider_->setValue(color.blue());
    opacity_slider_->setValue(color.alpha());
    hex_edit_->setText(argb_name(color));
    // The preview uses the name without alpha and so looks opaque at any opacity.
    preview_->setStyleSheet(QStringLiteral("background:%1;border:1px solid #777;color:%2;")
                                .arg(color.name(), readable_text_color(color)));
    updating_ = false;
    _rebuild_harmonies();
    // Sent last, when the controls and selected_color() already agree on the new colour.
    if (emit_change)
        emit color_changed(QColor(color));
}

void ProfessionalColorDialog::_wheel_changed(const QColor &color)
{
    if (updating_)
        return;
    QColor picked = color;
    // The wheel offers no control for alpha, so the slider decides it.
    picked.setAlpha(opacity_slider_->value());
    _set_color(picked);
}

void ProfessionalColorDialog::_value_changed(int value)
{
    if (updating_)
        return;
    // Building from HSV keeps hue and saturation inside the colour even at value 0, so dragging
    // down to black and up again returns to the same tint.
    _set_color(QColor::fromHsvF(float(hue_of(color_)), color_.hsvSaturationF(),
                                float(value / 100.0), color_.alphaF()));
}

void ProfessionalColorDialog::_rgb_changed()
{
    if (updating_)
        return;
    // Built from RGB, a grey carries no hue: equal red, green and blue send the wheel's marker to
    // the centre and its hue to 0.
    _set_color(QColor(red_slider_->value(), green_slider_->value(), blue_slider_->value(),
                      opacity_slider_->value()));
}

void ProfessionalColorDialog::_opacity_changed(int alpha)
{
    if (updating_)
        return;
    // Changing a copy of color_ keeps its exact hue, saturation and value; reading them back from
    // the sliders would round them.
    QColor color = color_;
    color.setAlpha(alpha);
    _set_color(color);
}

// "#RGB" and "#RRGGBB" carry no alpha, so the "Opacity" slider supplies it.
void ProfessionalColorDialog::_hex_edited()
{
    if (updating_)
        return;
    QString text = hex_edit_->text().trimmed();
    // Typed digits work without the sign: "FF0000" is read as "#FF0000". Colour names such as
    // "red" turn into "#red" and are refused.
    if (!text.startsWith(QLatin1Char('#')))
        text.prepend(QLatin1Char('#'));
    QColor color(text);
    if (!color.isValid()) {
        // Refused text is replaced by the current colour, so the field does not keep showing
        // something that is not in use.
        hex_edit_->setText(argb_name(color_));
        return;
    }
    // Seven characters are "#RRGGBB"; a nine-character entry brings its own alpha in the first two
    // digits.
    if (text.size() <= 7)
        color.setAlpha(opacity_slider_->value());
    _set_color(color);
}

void ProfessionalColorDialog::_add_current()
{
    const QString name = argb_name(color_);
    // A colour already in the palette moves to the front instead of appearing twice. When 32
    // others are present, the last one drops out.
    palette_colors_.removeAll(name);
    palette_colors_.prepend(name);
    palette_colors_ = palette_colors_.mid(0, PALETTE_LIMIT);
    _rebuild_palette();
}

void ProfessionalColorDialog::_remove_last()
{
    // removeLast needs a non-empty list.
    if (palette_colors_.isEmpty())
        return;
    palette_colors_.removeLast();
    _rebuild_palette();
}

void ProfessionalColorDialog::_choose_eyedropper()
{
    // Set before reject, which ends the dialog, so that whoever learns of the rejection can
    // already tell it from a plain Cancel.
    eyedropper_selected_ = true;
    reject();
}

ColorSwatch *ProfessionalColorDialog::_swatch(const QColor &color)
{
    auto *swatch = new ColorSwatch(color);
    // Choosing a swatch replaces the alpha as well, since stored names and harmony colours carry
    // one.
    connect(swatch, &ColorSwatch::color_selected, this,
            [this](const QColor &chosen) { _set_color(chosen); });
    return swatch;
}

void ProfessionalColorDialog::_rebuild_recent()
{
    clear_layout(recent_row_);
    for (const QString &name : recent_colors_.mid(0, RECENT_LIMIT))
        recent_row_->addWidget(_swatch(QColor(name)));
    recent_row_->addStretch();
}

void ProfessionalColorDialog::_rebuild_palette()
{
    clear_layout(palette_grid_);
    const QStringList shown = palette_colors_.mid(0, PALETTE_LIMIT);
    for (int index = 0; index < shown.size(); ++index)
        palette_grid_->addWidget(_swatch(QColor(shown[index])), index / PALETTE_COLUMNS,
                                 index % PALETTE_COLUMNS);
}

// Runs on each accepted colour and each change of mode. A click on one of these swatches therefore
// replaces the whole row, the clicked swatch included.
void ProfessionalColorDialog::_rebuild_harmonies()
{
    clear_layout(harmony_row_);
    for (const QColor &color : harmony_colors(color_, harmony_combo_->currentText()))
        harmony_row_->addWidget(_swatch(color));
    harmony_row_->addStretch();
}

} // namespace vq
