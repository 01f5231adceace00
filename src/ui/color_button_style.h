#pragma once

// The look of the buttons that show a colour: the colour itself as background, with letters that
// stay readable on it.

#include <QColor>
#include <QString>

namespace vq {

// "#FFFFFF" on a dark colour (lightness below 128), "#111111" on a light one.
QString readable_text_color(const QColor &color);

// "background:{#rrggbb};color:{readable text colour};"
QString color_button_style(const QColor &color);

} // namespace vq
