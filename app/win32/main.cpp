// battery-age on Windows: --help and --version without a window, else the
// Tform1 window and its message loop. Tab and the arrow keys move between the
// controls as in a dialog.
#include <windows.h>

#include <commctrl.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/win32/command_line.h"
#include "app/win32/tform1.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE /*previous*/, PWSTR /*commandLine*/, int show) {
  // --help and --version are answered before any window exists. The C runtime has split the
  // command line already: CommandLineToArgvW would make shell32.dll, slow to load, part of every start.
  if (__wargv) {
    const std::vector<std::wstring> args(__wargv + (__argc > 0 ? 1 : 0), __wargv + __argc);
    if (const auto answer = battery::app::win32::commandLineAnswer(args)) {
      return battery::app::win32::tellStarter(*answer) ? 0 : 1;
    }
  }
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
  ::InitCommonControlsEx(&controls);
  if (!Tform1::registerClass(instance)) return 1;
  Tform1* form = Tform1::create(instance, show);
  if (!form) return 1;
  const HWND window = form->handle;
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (::IsWindow(window) && ::IsDialogMessageW(window, &message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}
