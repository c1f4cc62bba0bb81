// The layout's fonts as Qt draws them, for the window and its start-up
// yardstick: the layout's face is a Windows bitmap font, so Liberation Sans
// (metric-compatible with Arial) takes its place at the same pixel heights.
#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QWidget>

#include "app/window_layout.h"

namespace battery::app {

inline QFont layoutFont(layout::Font kind) {
  QFont font;
  font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"), QStringLiteral("Arial")});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(layout::fontPixels(kind));
  if (kind == layout::Font::Result) font.setBold(true);
  return font;
}

// The font, and for the result line its colour.
inline void applyLayoutFont(QWidget* widget, layout::Font kind) {
  widget->setFont(layoutFont(kind));
  if (kind != layout::Font::Result) return;
  QPalette palette = widget->palette();
  const layout::Colour colour = layout::kResultColour;
  palette.setColor(QPalette::WindowText, QColor(colour.red, colour.green, colour.blue));
  widget->setPalette(palette);
}

}  // namespace battery::app
