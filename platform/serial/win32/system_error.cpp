// The system's words for GetLastError numbers: FormatMessageW, in the user's
// language, as UTF-8. Line ends and the closing full stop are dropped so the
// text fits inside a one-line report ("COM3 hung up: <text>; port closed").
#include "platform/serial/system_error.h"

#include <windows.h>

#include <string>

#include "platform/serial/win32/wide_text.h"

namespace battery::serial {

std::string errorText(int error) {
  wchar_t buffer[512];
  const DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                       nullptr, static_cast<DWORD>(error), 0, buffer, sizeof buffer / sizeof buffer[0], nullptr);
  std::string text = win32::toUtf8(std::wstring_view(buffer, length));
  // MAX_WIDTH_MASK turns inner line breaks into blanks; what is left at the end is tidied here.
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  if (text.empty()) return "system error " + std::to_string(static_cast<unsigned long>(error));
  return text;
}

OpenProblem openProblem(int error) {
  switch (static_cast<DWORD>(error)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_UNIT:
    case ERROR_NOT_READY:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_INVALID_FUNCTION:  // a device that is not a serial port
      return OpenProblem::NoSuchPort;
    // A COM port is opened exclusively: Windows answers "access denied" when another program has it.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
      return OpenProblem::Busy;
    case ERROR_PRIVILEGE_NOT_HELD:
      return OpenProblem::NoRights;
    default:
      return OpenProblem::Other;
  }
}

bool deviceGone(int error) {
  switch (static_cast<DWORD>(error)) {
    case ERROR_BROKEN_PIPE:        // Wine: the other end of the pseudo-terminal closed
    case ERROR_NOT_READY:          // Wine: every call after that
    case ERROR_OPERATION_ABORTED:  // the driver ended our I/O (we cancel only when closing or abandoning)
    case ERROR_BAD_COMMAND:
    case ERROR_DEVICE_REMOVED:
    case ERROR_GEN_FAILURE:
    case ERROR_ACCESS_DENIED:  // a USB adapter pulled while open
    case ERROR_HANDLE_EOF:     // a read that ended without a byte
    case ERROR_INVALID_HANDLE:
    case ERROR_DEV_NOT_EXIST:
      return true;
    default:
      return false;
  }
}

}  // namespace battery::serial
