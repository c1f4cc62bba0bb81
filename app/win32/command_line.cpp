// The two answers and where they go; the version and description come from
// project() through application_info.h, as on Linux.
#include "app/win32/command_line.h"

#include <windows.h>

#include <algorithm>

#include "app/application_info.h"
#include "platform/serial/win32/wide_text.h"

namespace battery::app::win32 {

namespace {

bool isOneOf(const std::wstring& arg, std::initializer_list<const wchar_t*> names) {
  return std::any_of(names.begin(), names.end(), [&](const wchar_t* name) { return arg == name; });
}

bool writeAll(HANDLE handle, const std::string& bytes) {
  std::string_view rest(bytes);
  while (!rest.empty()) {
    DWORD written = 0;
    if (!::WriteFile(handle, rest.data(), static_cast<DWORD>(rest.size()), &written, nullptr) || written == 0) {
      return false;
    }
    rest.remove_prefix(written);
  }
  return true;
}

bool writeConsole(HANDLE handle, const std::wstring& text) {
  std::wstring_view rest(text);
  while (!rest.empty()) {
    DWORD written = 0;
    if (!::WriteConsoleW(handle, rest.data(), static_cast<DWORD>(rest.size()), &written, nullptr) || written == 0) {
      return false;
    }
    rest.remove_prefix(written);
  }
  return true;
}

// Lines end in CR LF, as a Windows program's text does.
std::string withCrLf(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::optional<std::string> commandLineAnswer(const std::vector<std::wstring>& args) {
  const bool help = std::any_of(args.begin(), args.end(), [](const std::wstring& arg) {
    return isOneOf(arg, {L"-h", L"--help", L"/?"});
  });
  if (help) {
    return std::string("Usage: battery-age.exe [options]\n") + kApplicationDescription +
           ": reads and resets the battery-age counter of a device on a serial line.\n"
           "Opens one window; failures are written with OutputDebugString (a debugger or DebugView shows them).\n"
           "\n"
           "Options:\n"
           "  -h, --help     Show this help and exit.\n"
           "  -v, --version  Show the version and exit.\n";
  }
  const bool version = std::any_of(args.begin(), args.end(), [](const std::wstring& arg) {
    return isOneOf(arg, {L"-v", L"--version"});
  });
  if (version) return std::string(kApplicationName) + " " + kApplicationVersion + "\n";
  return std::nullopt;
}

bool tellStarter(const std::string& text) {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (out != nullptr && out != INVALID_HANDLE_VALUE) {
    // A console came with us (some starters give one even to a program with a window).
    if (::GetConsoleMode(out, &mode)) return writeConsole(out, serial::win32::toWide(withCrLf(text)));
    // Redirected by the starter (cmd's "> file", a pipe).
    if (::GetFileType(out) != FILE_TYPE_UNKNOWN) return writeAll(out, withCrLf(text));
  }
  if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return true;  // nobody to tell
  const HANDLE console = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
  bool ok = true;
  if (console != INVALID_HANDLE_VALUE) {
    // The parent's prompt came back when we started: begin on a line of our own.
    ok = writeConsole(console, serial::win32::toWide(withCrLf("\n" + text)));
    ::CloseHandle(console);
  }
  ::FreeConsole();
  return ok;
}

}  // namespace battery::app::win32
