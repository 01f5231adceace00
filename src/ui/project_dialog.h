#pragma once

// The new-project dialog and the numeric selection transform dialog. Each is used through its
// get_values, which runs it modally and returns its values, or none when the user cancels.

#include <QColor>
#include <QDialog>
#include <QPointF>
#include <QString>

#include <optional>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QPushButton;
class QSpinBox;

namespace vq {

struct NewProjectValues
{
    int width = 0;
    int height = 0;
    int fps = 0;
    int frames = 0;
    QString background; // "#RRGGBB"
    bool transparent = false;
};

class NewProjectDialog : public QDialog
{
    Q_OBJECT

public:
    explicit NewProjectDialog(QWidget *parent = nullptr);

    static std::optional<NewProjectValues> get_values(QWidget *parent = nullptr);

private:
    void _preset_changed(const QString &name);
    void _choose_color();
    void _update_color_button();
    NewProjectValues _values() const;

    QColor color_{QStringLiteral("#FFFFFF")};
    QComboBox *preset_combo_ = nullptr;
    QSpinBox *width_spin_ = nullptr;
    QSpinBox *height_spin_ = nullptr;
    QPushButton *color_button_ = nullptr;
    QCheckBox *transparent_check_ = nullptr;
    QComboBox *fps_combo_ = nullptr;
    QSpinBox *frames_spin_ = nullptr;
};

struct TransformValues
{
    double translate_x = 0.0;
    double translate_y = 0.0;
    double rotation = 0.0; // degrees, clockwise on the unmirrored raster
    double scale_x = 1.0;  // negative mirrors
    double scale_y = 1.0;
    double pivot_x = 0.0;
    double pivot_y = 0.0;
};

class TransformDialog : public QDialog
{
    Q_OBJECT

public:
    explicit TransformDialog(const QPointF &pivot, QWidget *parent = nullptr);

    static std::optional<TransformValues> get_values(const QPointF &pivot,
                                                     QWidget *parent = nullptr);

private:
    TransformValues _values() const;

    QDoubleSpinBox *translate_x_ = nullptr;
    QDoubleSpinBox *translate_y_ = nullptr;
    QDoubleSpinBox *rotation_ = nullptr;
    QDoubleSpinBox *scale_x_ = nullptr;
    QDoubleSpinBox *scale_y_ = nullptr;
    QDoubleSpinBox *pivot_x_ = nullptr;
    QDoubleSpinBox *pivot_y_ = nullptr;
};

} // namespace vq
