// The start-up yardstick for battery-age.exe: a plain Win32 window with the
// same nine controls (group box, four labels, two drop-down combo boxes with
// their items, two buttons, the second disabled), the same classes, boxes,
// texts and fonts, and nothing else: no serial layer, no tooltip, no
// subclassing, no DPI handling (the bench's display is at 96 dpi). With
// --bare it shows the empty window alone: a minimal Win32 window, for the
// time a close takes. It runs until its window is closed.
//
// scripts/bench --wine starts it beside battery-age.exe on the same X server
// and in the same prefix (battery-age-bench-peers --close), and times each
// from start to window mapped and from close request to process end.
//
// Usage: battery-age-bench-wine-start-controls [--bare]
#include <windows.h>

#include <commctrl.h>

#include <cwchar>
#include <string>

#include "app/win32/window_fonts.h"
#include "app/win32/window_layout.h"
#include "device/commands.h"

namespace {

using namespace battery::app::win32;

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) {
    ::PostQuitMessage(0);
    return 0;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

HWND make(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, const Geometry& g, HFONT font) {
  const HWND control = ::CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, g.x, g.y, g.width, g.height,
                                         parent, nullptr, ::GetModuleHandleW(nullptr), nullptr);
  ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return control;
}

void addControls(HWND window) {
  const HFONT controls = makeWindowFont(WindowFont::Controls, 96);
  const HFONT labels = makeWindowFont(WindowFont::Labels, 96);
  const HFONT result = makeWindowFont(WindowFont::Result, 96);
  const HWND group =
      make(window, L"BUTTON", L"", BS_GROUPBOX | WS_CLIPSIBLINGS, {0, 0, kClientWidth, kClientHeight}, controls);
  // A combo box's window height includes its dropped-down list.
  const int listHeight = kDropDownRows * kItemHeight + 2;
  const Geometry portBox{kComboBox1Box.x, kComboBox1Box.y, kComboBox1Box.width, kComboBox1Box.height + listHeight};
  const Geometry addressBox{kCb2Box.x, kCb2Box.y, kCb2Box.width, kCb2Box.height + listHeight};
  make(group, L"STATIC", kLabel1Text, SS_LEFT | SS_NOPREFIX, kLabel1Box, labels);
  const HWND port = make(group, L"COMBOBOX", L"", kBoxStyle, portBox, controls);
  make(group, L"BUTTON", kButton1Text, BS_PUSHBUTTON | WS_TABSTOP, kButton1Box, controls);
  make(group, L"BUTTON", kButton2Text, BS_PUSHBUTTON | WS_TABSTOP | WS_DISABLED, kButton2Box, controls);
  make(group, L"STATIC", kLabel4Text, SS_LEFT | SS_NOPREFIX, kLabel4Box, labels);
  const HWND address = make(group, L"COMBOBOX", L"", kBoxStyle, addressBox, controls);
  make(group, L"STATIC", kLabel3Text, SS_LEFTNOWORDWRAP | SS_NOPREFIX, kLabel3Box, labels);
  make(group, L"STATIC", L"", SS_LEFTNOWORDWRAP | SS_NOPREFIX, kLabel2Box, result);
  for (int i = kFirstPortItem; i <= kLastPortItem; ++i) {
    ::SendMessageW(port, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(std::to_wstring(i).c_str()));
  }
  for (int i = battery::device::kFirstAddress; i <= battery::device::kLastAddress; ++i) {
    const std::string item = battery::device::addressText(i);
    ::SendMessageW(address, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(std::wstring(item.begin(), item.end()).c_str()));
  }
  ::SetWindowTextW(port, kComboBox1Text);
  ::SetWindowTextW(address, kCb2Text);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE /*previous*/, PWSTR commandLine, int show) {
  const bool bare = std::wcsstr(commandLine, L"--bare") != nullptr;
  INITCOMMONCONTROLSEX classes{sizeof classes, ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
  ::InitCommonControlsEx(&classes);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = &windowProc;
  windowClass.hInstance = instance;
  windowClass.hIcon = ::LoadIconW(nullptr, IDI_APPLICATION);
  windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = L"Yardstick";
  if (!::RegisterClassExW(&windowClass)) return 1;
  RECT frame{0, 0, kClientWidth, kClientHeight};
  ::AdjustWindowRectEx(&frame, kWindowStyle, FALSE, kWindowExStyle);
  const HWND window =
      ::CreateWindowExW(kWindowExStyle, windowClass.lpszClassName, kWindowTitle, kWindowStyle, 424, 287,
                        frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, instance, nullptr);
  if (!window) return 1;
  if (!bare) addControls(window);
  ::ShowWindow(window, show);
  ::UpdateWindow(window);
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (::IsDialogMessageW(window, &message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}
