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

#include "app/win32/control_styles.h"
#include "app/win32/window_fonts.h"
#include "app/window_layout.h"

namespace {

namespace layout = battery::app::layout;
using namespace battery::app::win32;

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) {
    ::PostQuitMessage(0);
    return 0;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

// A control of the layout at its 96-dpi box; a box gets its text once its list is filled.
HWND make(HWND parent, const layout::Control& control, const HFONT (&fonts)[3]) {
  const auto [cls, style] = controlClass(control);
  const bool box = control.kind == layout::Kind::ComboBox;
  const layout::Box& g = control.box;
  const HWND window = ::CreateWindowExW(0, cls, box ? L"" : control.text, WS_CHILD | WS_VISIBLE | style, g.x, g.y,
                                        g.width, g.height + (box ? kDropDownListHeight : 0), parent, nullptr,
                                        ::GetModuleHandleW(nullptr), nullptr);
  ::SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(fonts[static_cast<int>(control.font)]), FALSE);
  if (box) {
    for (const std::wstring& item : layout::itemTexts(control.items)) {
      ::SendMessageW(window, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
    }
    ::SetWindowTextW(window, control.text);
  }
  return window;
}

void addControls(HWND window) {
  // In layout::Font's order.
  const HFONT fonts[3] = {makeWindowFont(WindowFont::Controls, 96), makeWindowFont(WindowFont::Labels, 96),
                          makeWindowFont(WindowFont::Result, 96)};
  const HWND group = make(window, layout::kGroupBox1, fonts);
  for (const layout::Control* control : layout::kControls) make(group, *control, fonts);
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
  RECT frame{0, 0, layout::kClientWidth, layout::kClientHeight};
  ::AdjustWindowRectEx(&frame, kWindowStyle, FALSE, kWindowExStyle);
  const HWND window = ::CreateWindowExW(kWindowExStyle, windowClass.lpszClassName, layout::kWindowTitle, kWindowStyle,
                                        layout::kWindowLeft, layout::kWindowTop, frame.right - frame.left,
                                        frame.bottom - frame.top, nullptr, nullptr, instance, nullptr);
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
