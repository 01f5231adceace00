/*
 * Builds the column of tool buttons and marks the one in force. A click sends the family name out,
 * and set_family is what settles which button stays checked.
 */
#include "core/constants.h"
#include "ui/toolbar.h"

#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QToolButton>
#include <QVBoxLayout>

namespace vq {

namespace {

QIcon eyedropper_icon()
{
    QPixmap pixmap(24, 24);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The round cap softens the ends of the diagonal, which rises to the upper right because y
    // grows downwards.
    QPen pen(QColor(QStringLiteral("#E6EBEE")), 2.0);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawLine(QPointF(7, 17), QPointF(17, 7));
    painter.drawEllipse(QPointF(18, 6), 3.0, 3.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(QStringLiteral("#53B8D1")));
    painter.drawEllipse(QPointF(5, 19), 2.2, 2.2);
    // Painting has to finish before the pixmap is copied into the icon; the painter's destructor
    // would run only after that copy.
    painter.end();
    return QIcon(pixmap);
}

} // namespace

LeftTools::LeftTools()
{
    setFixedWidth(72);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(7, 8, 7, 8);
    layout->setSpacing(4);
    for (const ToolFamily &entry : TOOL_FAMILIES) {
        const QString family = qs(entry.family);
        auto *button = new QToolButton(this);
        button->setText(qs(entry.label));
        button->setToolTip(QStringLiteral("%1 (%2)").arg(family, qs(entry.label)));
        button->setCheckable(true);
        button->setIconSize(QSize(22, 22));
        if (family == QLatin1String("Eyedropper")) {
            button->setIcon(eyedropper_icon());
            button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
            button->setMinimumSize(52, 46);
        } else {
            button->setToolButtonStyle(Qt::ToolButtonTextOnly);
            button->setMinimumSize(52, 32);
        }
        // The name is captured by value because the loop variable is gone when the click arrives.
        connect(button, &QToolButton::clicked, this,
                [this, family] { emit family_requested(family); });
        layout->addWidget(button);
        buttons.insert(family, button);
    }
    layout->addStretch();
}

void LeftTools::set_family(const QString &family)
{
    // setChecked does not emit clicked, so no request is sent back. The hash's arbitrary order
    // does not matter here.
    for (auto it = buttons.cbegin(); it != buttons.cend(); ++it)
        it.value()->setChecked(it.key() == family);
}

} // namespace vq
