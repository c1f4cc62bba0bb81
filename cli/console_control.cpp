// The console control handler: one request, then a bounded wait.
#include "cli/console_control.h"

#include <windows.h>

#include "cli/interruption.h"

namespace battery::cli {

namespace {

// Windows ends a process about 5 s after its console closed; the command's
// thread needs far less to give the port back and end the process itself.
constexpr DWORD kGiveBackMs = 5000;

BOOL WINAPI onConsoleEvent(DWORD event) {
  const char* why = consoleEventReason(event);
  if (!why) return FALSE;
  requestInterruption(why);
  ::Sleep(kGiveBackMs);
  return TRUE;
}

}  // namespace

const char* consoleEventReason(unsigned long event) {
  switch (event) {
    case CTRL_C_EVENT:
      return "Ctrl+C";
    case CTRL_BREAK_EVENT:
      return "Ctrl+Break";
    case CTRL_CLOSE_EVENT:
      return "the console was closed";
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      return "the session is ending";
    default:
      return nullptr;
  }
}

bool installConsoleControl() { return ::SetConsoleCtrlHandler(onConsoleEvent, TRUE) != 0; }

}  // namespace battery::cli
