// How Win32 makes the window of app/window_layout.h, for Tform1 and for the
// plain Win32 window scripts/bench --wine compares it with: the window's
// styles, each control's window class and styles, and a drop-down box's
// window height.
#pragma once

#include <windows.h>

#include "app/window_layout.h"

namespace battery::app::win32 {

inline constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
inline constexpr DWORD kWindowExStyle = WS_EX_CONTROLPARENT;

// A combo box's window height includes its dropped-down list: the rows and the list's border, at 96 dpi.
inline constexpr int kDropDownListHeight = layout::kDropDownRows * layout::kItemHeight + 2;

struct ControlClass {
  const wchar_t* className;
  DWORD style;  // besides WS_CHILD | WS_VISIBLE
};

inline ControlClass controlClass(const layout::Control& control) {
  const DWORD common = (layout::takesFocus(control) ? WS_TABSTOP : 0) | (control.enabled ? 0 : WS_DISABLED);
  switch (control.kind) {
    case layout::Kind::GroupBox:
      return {L"BUTTON", common | BS_GROUPBOX | WS_CLIPSIBLINGS};
    case layout::Kind::Label:
      // "&" shows as typed; a label that sizes itself to its text never breaks it into lines.
      return {L"STATIC", common | (control.sizesToText ? SS_LEFTNOWORDWRAP : SS_LEFT) | SS_NOPREFIX};
    case layout::Kind::ComboBox:
      return {L"COMBOBOX", common | CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL};
    case layout::Kind::Button:
      return {L"BUTTON", common | BS_PUSHBUTTON};
  }
  return {L"STATIC", common};
}

}  // namespace battery::app::win32
