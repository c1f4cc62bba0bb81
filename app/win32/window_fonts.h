// The window's three fonts, in one place for the window and its tests:
// "MS Sans Serif" at 11 px for the controls and 13 px for the labels (the
// result line bold), sizes at 96 dpi, scaled with the window's DPI.
#pragma once

#include <windows.h>

namespace battery::app::win32 {

enum class WindowFont { Controls, Labels, Result };

inline constexpr int kControlFontPixels = 11;
inline constexpr int kLabelFontPixels = 13;

inline HFONT makeWindowFont(WindowFont kind, UINT dpi) {
  const int pixels = kind == WindowFont::Controls ? kControlFontPixels : kLabelFontPixels;
  const int weight = kind == WindowFont::Result ? FW_BOLD : FW_NORMAL;
  return ::CreateFontW(-::MulDiv(pixels, static_cast<int>(dpi), 96), 0, 0, 0, weight, FALSE, FALSE, FALSE,
                       DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_SWISS, L"MS Sans Serif");
}

}  // namespace battery::app::win32
