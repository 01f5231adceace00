#pragma once

// The drawing colour dialog: a hue and saturation wheel, sliders, a hexadecimal field, recent
// colours and a saved palette kept in the settings store, and harmonies of the current colour.
// Every change is announced at once so the canvas can show it live.

#include <QColor>
#include <QDialog>
#include <QImage>
#include <QSettings>
#include <QStringList>
#include <QToolButton>
#include <QWidget>

class QComboBox;
class QFrame;
class QGridLayout;
class QHBoxLayout;
class QLayout;
class QLineEdit;
class QSlider;

namespace vq {

// Hue around the disc (red to the right, increasing counter-clockwise), saturation from the
// centre outwards, at a fixed value.
class HsvWheel : public QWidget
{
    Q_OBJECT

public:
    explicit HsvWheel(QWidget *parent = nullptr);

    // Takes hue, saturation, value and alpha of `color` (hue 0 when it has none); no signal.
    void set_color(const QColor &color);
    QColor color() const;
    // The picture of the disc as last drawn, for the given size and value.
    const QImage &wheel_image() const { return image_; }

    double hue = 0.0;
    double saturation = 0.0;
    double value = 1.0;
    double alpha = 1.0;
    bool dragging = false;

signals:
    void color_changed(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QRectF _wheel_square() const;
    void _ensure_image(int side);
    void _pick(const QPointF &position);

    QImage image_;
    // The value the image was drawn for; -1 when there is no image yet.
    double image_value_ = -1.0;
};

class ColorSwatch : public QToolButton
{
    Q_OBJECT

public:
    explicit ColorSwatch(const QColor &color, QWidget *parent = nullptr);

    QColor color;

signals:
    void color_selected(const QColor &color);
};

class ProfessionalColorDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ProfessionalColorDialog(const QColor &color, QWidget *parent = nullptr);

    QColor selected_color() const { return color_; }
    // The user left through "Eyedropper Tool" to pick the colour from the canvas.
    bool eyedropper_selected() const { return eyedropper_selected_; }
    const QStringList &recent_colors() const { return recent_colors_; }
    const QStringList &palette_colors() const { return palette_colors_; }

    // Remembers the colour among the recent ones and stores both lists.
    void accept() override;

signals:
    void color_changed(const QColor &color);

private:
    void _set_color(const QColor &color, bool emit_change = true);
    void _wheel_changed(const QColor &color);
    void _value_changed(int value);
    void _rgb_changed();
    void _opacity_changed(int alpha);
    void _hex_edited();
    void _add_current();
    void _remove_last();
    void _choose_eyedropper();
    void _rebuild_recent();
    void _rebuild_palette();
    void _rebuild_harmonies();
    ColorSwatch *_swatch(const QColor &color);
    QStringList _load_list(const QString &key, const QStringList &defaults) const;

    QColor color_;
    bool updating_ = false;
    bool eyedropper_selected_ = false;
    QSettings settings_;
    QStringList recent_colors_;
    QStringList palette_colors_;

    HsvWheel *wheel_ = nullptr;
    QSlider *value_slider_ = nullptr;
    QSlider *red_slider_ = nullptr;
    QSlider *green_slider_ = nullptr;
    QSlider *blue_slider_ = nullptr;
    QSlider *opacity_slider_ = nullptr;
    QLineEdit *hex_edit_ = nullptr;
    QFrame *preview_ = nullptr;
    QHBoxLayout *recent_row_ = nullptr;
    QGridLayout *palette_grid_ = nullptr;
    QComboBox *harmony_combo_ = nullptr;
    QHBoxLayout *harmony_row_ = nullptr;
};

// The eight-digit upper-case name with alpha first, as the dialog's lists and field show it.
QString argb_name(const QColor &color);

// The swatches a harmony mode offers for `color`; an unknown mode offers none.
QList<QColor> harmony_colors(const QColor &color, const QString &mode);

} // namespace vq
