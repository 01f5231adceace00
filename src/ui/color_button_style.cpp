/*
 * Builds a button's inline style from a colour; lightness 127 still gets white letters, 128
 * near-black ones.
 */
#include "ui/color_button_style.h"

namespace vq {

QString readable_text_color(const QColor &color)
{
    return color.lightness() < 128 ? QStringLiteral("#FFFFFF") : QStringLiteral("#111111");
}

QString color_button_style(const QColor &color)
{
    return QStringLiteral("background:%1;color:%2;").arg(color.name(), readable_text_color(color));
}

} // namespace vq
