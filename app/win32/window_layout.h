// The window's controls as laid out at 96 dpi: the client area, each
// control's box and caption, the boxes' list rows. One place for Tform1 and
// for the plain Win32 window scripts/bench --wine compares it with.
#pragma once

#include <windows.h>

namespace battery::app::win32 {

inline constexpr int kClientWidth = 225;
inline constexpr int kClientHeight = 233;
inline constexpr int kItemHeight = 13;
inline constexpr int kBoxHeight = 21;
// Rows shown when a list drops down.
inline constexpr int kDropDownRows = 8;
// The port box's items: COM1 to COM9.
inline constexpr int kFirstPortItem = 1;
inline constexpr int kLastPortItem = 9;
inline constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
inline constexpr DWORD kWindowExStyle = WS_EX_CONTROLPARENT;
inline constexpr DWORD kBoxStyle = CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL | WS_TABSTOP;
inline constexpr wchar_t kWindowTitle[] = L"Batterie";

struct Geometry {
  int x, y, width, height;
};
inline constexpr Geometry kLabel1Box{16, 24, 56, 16};
inline constexpr Geometry kComboBox1Box{144, 16, 49, 21};
inline constexpr Geometry kLabel4Box{16, 48, 88, 16};
inline constexpr Geometry kCb2Box{144, 40, 49, 21};
inline constexpr Geometry kButton1Box{16, 72, 185, 25};
inline constexpr Geometry kLabel3Box{16, 112, 22, 16};
inline constexpr Geometry kButton2Box{16, 144, 185, 25};
inline constexpr Geometry kLabel2Box{16, 176, 5, 16};

inline constexpr wchar_t kLabel1Text[] = L"Com-Port";
inline constexpr wchar_t kLabel4Text[] = L"Slave adresse";
inline constexpr wchar_t kButton1Text[] = L"read battery age";
inline constexpr wchar_t kButton2Text[] = L"set battery age to 0";
inline constexpr wchar_t kLabel3Text[] = L"Zeit";
inline constexpr wchar_t kComboBox1Text[] = L"1";
inline constexpr wchar_t kCb2Text[] = L"00";

}  // namespace battery::app::win32
