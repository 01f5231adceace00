#pragma once

// The tool rail and the properties panel beside the canvas. Both are passive: every user action
// leaves as a `_requested` signal for the window to decide on, and the window pushes state back
// through the display methods and the public controls. Neither holds the project or the canvas.

#include <QColor>
#include <QFrame>
#include <QHash>
#include <QListWidget>
#include <QString>
#include <QStringList>

#include <array>
#include <string_view>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSlider;
class QSpinBox;
class QTabWidget;
class QToolButton;
class QWidget;

namespace vq {

struct ToolFamily
{
    std::string_view family;
    std::string_view label;
};

// The rail's buttons from top to bottom; the tooltip of each is "{family} ({label})".
inline constexpr std::array<ToolFamily, 10> TOOL_FAMILIES{{
    {"Pencil", "P"},
    {"Brush", "B"},
    {"Eraser Hard", "E"},
    {"Eraser Soft", "SE"},
    {"Select", "V"},
    {"Transform", "T"},
    {"Shape", "S"},
    {"Eyedropper", "I"},
    {"Hand", "H"},
    {"Fill", "G"},
}};

// The fill tool's "Sample" choices and the compositing reference mode each one stands for.
struct FillSample
{
    std::string_view label;
    std::string_view reference_mode;
};

inline constexpr std::array<FillSample, 3> FILL_SAMPLES{{
    {"All layers", "all"},
    {"Current layer", "current"},
    {"Reference layers", "reference"},
}};

class LeftTools : public QFrame
{
    Q_OBJECT

public:
    LeftTools();

    // Checks the button of `family` alone; a family without a button leaves none checked.
    void set_family(const QString &family);

    // Family name to its button; TOOL_FAMILIES gives their order.
    QHash<QString, QToolButton *> buttons;

signals:
    void family_requested(const QString &family);
};

// The layer list of the "Layers" tab. Row 0 is the top-most layer; each item carries its layer
// id under Qt::UserRole.
class LayerListWidget : public QListWidget
{
    Q_OBJECT

public:
    explicit LayerListWidget(QWidget *parent = nullptr);

signals:
    // The layer ids of every row after a drop, top to bottom.
    void order_changed(const QStringList &layer_ids);

protected:
    void startDrag(Qt::DropActions supported_actions) override;
    void dropEvent(QDropEvent *event) override;

private:
    bool dropped_ = false;
};

class PropertiesPanel : public QFrame
{
    Q_OBJECT

public:
    PropertiesPanel();

    void set_color(const QColor &color);
    // Stores the colour as the "shapeColor" property and announces the shape options.
    void set_shape_fill_color(const QColor &color);
    void set_filter_color(const QColor &color);
    void set_canvas_color(const QColor &color);
    // Sets the box without announcing it.
    void set_transparent(bool transparent);
    // Shows the options of the tool family in force; only the fill tool has a group of its own.
    void set_family(const QString &family);

    // "Tool" tab
    QComboBox *preset_combo = nullptr;
    QLabel *size_label = nullptr;
    QSlider *size_slider = nullptr;
    QPushButton *color_button = nullptr;
    QPushButton *eyedropper_button = nullptr;
    QGroupBox *fill_group = nullptr;
    QSpinBox *fill_tolerance = nullptr;
    QSpinBox *fill_gap_close = nullptr;
    QSpinBox *fill_expand = nullptr;
    QSpinBox *fill_feather = nullptr;
    QCheckBox *fill_contiguous_check = nullptr;
    QComboBox *fill_sample_combo = nullptr;
    QCheckBox *fill_preview_check = nullptr;
    QDoubleSpinBox *pressure_curve = nullptr;
    QSlider *pressure_smoothing = nullptr;
    QCheckBox *tilt_check = nullptr;
    QComboBox *selection_combo = nullptr;
    QComboBox *shape_combo = nullptr;
    QComboBox *transform_mode_combo = nullptr;
    QCheckBox *shape_stroke_check = nullptr;
    QCheckBox *shape_fill_check = nullptr;
    QPushButton *shape_fill_button = nullptr;
    QSpinBox *pre_spin = nullptr;
    QSpinBox *post_spin = nullptr;
    QSlider *pre_opacity = nullptr;
    QSlider *post_opacity = nullptr;
    QComboBox *pre_tint = nullptr;
    QComboBox *post_tint = nullptr;
    QPushButton *canvas_color_button = nullptr;
    QCheckBox *transparent_check = nullptr;
    QTabWidget *tabs = nullptr;

    // "Layers" tab
    LayerListWidget *layer_list = nullptr;
    QCheckBox *lock_check = nullptr;
    QSlider *opacity_slider = nullptr;
    QComboBox *blend_combo = nullptr;
    QComboBox *filter_combo = nullptr;
    QSlider *filter_strength = nullptr;
    QPushButton *filter_color_button = nullptr;

signals:
    void preset_requested(const QString &preset);
    void size_requested(int value);
    void color_requested();
    void eyedropper_requested();
    void fill_options_requested(int tolerance, int gap_close, bool contiguous,
                                const QString &reference_mode, int expand, int feather,
                                bool preview);
    void pressure_requested(double curve, double smoothing, bool tilt);
    void shape_requested(const QString &shape);
    void shape_options_requested(bool stroke, bool fill, const QColor &fill_color);
    void shape_fill_color_requested();
    void selection_requested(const QString &mode);
    void transform_requested();
    void transform_mode_requested(const QString &mode);
    void flip_requested(bool horizontal);
    void clear_selection_requested();
    void onion_requested(int previous_count, int next_count, int previous_opacity, int next_opacity,
                         const QString &previous_tint, const QString &next_tint);
    void canvas_color_requested();
    void transparent_requested(bool transparent);
    void add_layer_requested();
    void delete_layer_requested();
    void move_layer_requested(int direction);
    void layer_order_requested(const QStringList &layer_ids);
    void layer_selected(int row);
    void layer_changed(QListWidgetItem *item);
    void opacity_requested(int value);
    void lock_requested(bool locked);
    void blend_requested(const QString &mode);
    void filter_requested(const QString &filter);
    void filter_strength_requested(int value);
    void filter_color_requested();

private:
    QWidget *_build_tool_page();
    QGroupBox *_build_fill_group();
    QGroupBox *_build_tablet_group();
    QGroupBox *_build_selection_group();
    QGroupBox *_build_onion_group();
    QGroupBox *_build_canvas_group();
    QWidget *_build_layers_page();

    void _emit_pressure();
    void _emit_shape_options();
    void _emit_onion();
    void _emit_fill_options();
};

} // namespace vq
