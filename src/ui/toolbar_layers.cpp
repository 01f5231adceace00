/*
 * Builds the page of layer controls and lets its list be reordered by dragging. A drag runs inside
 * startDrag, dropEvent only marks that a drop took place, and the finished order leaves as one
 * signal once the drag is over. The page builder creates the public controls, gives them starting
 * values and forwards their Qt signals to the panel's own. Setting a connected control to a new
 * value from code therefore emits a request too, unless its signals are blocked.
 */
#include "core/constants.h"
#include "ui/toolbar.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

namespace vq {

namespace {

// The first name becomes the current item while the combo is still unconnected, so filling it
// announces nothing.
QComboBox *combo_of(const auto &names)
{
    auto *combo = new QComboBox;
    for (const std::string_view name : names)
        combo->addItem(qs(name));
    return combo;
}

} // namespace

LayerListWidget::LayerListWidget(QWidget *parent) : QListWidget(parent)
{
    setDragDropMode(QAbstractItemView::InternalMove);
    setDefaultDropAction(Qt::MoveAction);
    setSelectionMode(QAbstractItemView::SingleSelection);
}

// A drop onto the list can only come from its own drag. Qt finishes some moves only once the
// drag has returned (it inserts a copy where the row was dropped and then removes the original),
// so the order is read when the whole drag is over, never in the middle of the move.
void LayerListWidget::startDrag(Qt::DropActions supported_actions)
{
    // The base call blocks until the drag ends and dropEvent runs within it, so the flag has to be
    // cleared beforehand.
    dropped_ = false;
    QListWidget::startDrag(supported_actions);
    // A cancelled drag never reaches dropEvent and so reports no order.
    if (!dropped_)
        return;
    dropped_ = false;
    // Dragging C above A in the rows A, B, C yields the ids C, A, B.
    QStringList layer_ids;
    for (int row = 0; row < count(); ++row)
        layer_ids.append(item(row)->data(Qt::UserRole).toString());
    emit order_changed(layer_ids);
}

void LayerListWidget::dropEvent(QDropEvent *event)
{
    // The flag records the drop itself, not a change of order, so dropping a row back in its place
    // is reported as well.
    QListWidget::dropEvent(event);
    dropped_ = true;
}

QWidget *PropertiesPanel::_build_layers_page()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(7, 7, 7, 7);
    layout->setSpacing(6);

    auto *header = new QHBoxLayout;
    header->addWidget(new QLabel(QStringLiteral("Raster layers")));
    header->addStretch();
    auto *add = new QToolButton;
    add->setText(QStringLiteral("+"));
    connect(add, &QToolButton::clicked, this, &PropertiesPanel::add_layer_requested);
    header->addWidget(add);
    auto *remove = new QToolButton;
    remove->setText(QStringLiteral("-"));
    connect(remove, &QToolButton::clicked, this, &PropertiesPanel::delete_layer_requested);
    header->addWidget(remove);
    layout->addLayout(header);

    layer_list = new LayerListWidget;
    // The row is -1 when the list has no current item, for instance after it is cleared.
    connect(layer_list, &QListWidget::currentRowChanged, this, &PropertiesPanel::layer_selected);
    connect(layer_list, &QListWidget::itemChanged, this, &PropertiesPanel::layer_changed);
    connect(layer_list, &LayerListWidget::order_changed, this,
            &PropertiesPanel::layer_order_requested);
    layout->addWidget(layer_list, 1);

    auto *move_row = new QHBoxLayout;
    auto *up = new QPushButton(QStringLiteral("Up"));
    // Up sends +1 although the row number falls, because row 0 is the top-most layer. The lambda
    // also keeps the bool of clicked from being passed on as the direction.
    connect(up, &QPushButton::clicked, this, [this] { emit move_layer_requested(1); });
    move_row->addWidget(up);
    auto *down = new QPushButton(QStringLiteral("Down"));
    connect(down, &QPushButton::clicked, this, [this] { emit move_layer_requested(-1); });
    move_row->addWidget(down);
    layout->addLayout(move_row);

    auto *lock_row = new QHBoxLayout;
    lock_check = new QCheckBox(QStringLiteral("Lock"));
    connect(lock_check, &QCheckBox::toggled, this, &PropertiesPanel::lock_requested);
    lock_row->addWidget(lock_check);
    lock_row->addStretch();
    layout->addLayout(lock_row);

    layout->addWidget(new QLabel(QStringLiteral("Opacity")));
    opacity_slider = new QSlider(Qt::Horizontal);
    opacity_slider->setRange(0, 100);
    connect(opacity_slider, &QSlider::valueChanged, this, &PropertiesPanel::opacity_requested);
    layout->addWidget(opacity_slider);

    layout->addWidget(new QLabel(QStringLiteral("Blend mode")));
    blend_combo = combo_of(BLEND_MODES);
    connect(blend_combo, &QComboBox::currentTextChanged, this, &PropertiesPanel::blend_requested);
    layout->addWidget(blend_combo);

    layout->addWidget(new QLabel(QStringLiteral("Layer filter")));
    filter_combo = combo_of(LAYER_FILTERS);
    connect(filter_combo, &QComboBox::currentTextChanged, this, &PropertiesPanel::filter_requested);
    layout->addWidget(filter_combo);
    filter_strength = new QSlider(Qt::Horizontal);
    filter_strength->setRange(0, 100);
    // Set before the connection below, so the default is not sent as a request.
    filter_strength->setValue(50);
    connect(filter_strength, &QSlider::valueChanged, this,
            &PropertiesPanel::filter_strength_requested);
    layout->addWidget(filter_strength);

    filter_color_button = new QPushButton(QStringLiteral("Filter Color"));
    connect(filter_color_button, &QPushButton::clicked, this,
            &PropertiesPanel::filter_color_requested);
    layout->addWidget(filter_color_button);
    return page;
}

} // namespace vq
