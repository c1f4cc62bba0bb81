// The window's three fonts, in one place for the window and its tests: the
// layout's face and pixel sizes (app/window_layout.h) at 96 dpi, scaled with
// the window's DPI.
#pragma once

#include <windows.h>

#include "app/window_layout.h"

namespace battery::app::win32 {

using WindowFont = layout::Font;

inline HFONT makeWindowFont(WindowFont kind, UINT dpi) {
  const int weight = kind == WindowFont::Result ? FW_BOLD : FW_NORMAL;
  return ::CreateFontW(-::MulDiv(layout::fontPixels(kind), static_cast<int>(dpi), 96), 0, 0, 0, weight, FALSE, FALSE,
                       FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_SWISS, layout::kFontFace);
}

}  // namespace battery::app::win32
