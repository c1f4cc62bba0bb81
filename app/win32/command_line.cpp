// The two answers and where they go; the version and description come from
// project() through application_info.h, as on Linux.
#include "app/win32/command_line.h"

#include <windows.h>

#include <algorithm>

#include "app/application_info.h"
#include "cli/console_text.h"

namespace battery::app::win32 {

namespace {

bool isOneOf(const std::wstring& arg, std::initializer_list<const wchar_t*> names) {
  return std::any_of(names.begin(), names.end(), [&](const wchar_t* name) { return arg == name; });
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
  const auto out = cli::standardHandleTarget(STD_OUTPUT_HANDLE);
  // A console came with us (some starters give one even to a program with a window),
  // or the starter redirected us (cmd's "> file", a pipe).
  if (out->isConsole() || ::GetFileType(::GetStdHandle(STD_OUTPUT_HANDLE)) != FILE_TYPE_UNKNOWN) {
    return cli::writeText(*out, text);
  }
  if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return true;  // nobody to tell
  const HANDLE console = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
  bool ok = true;
  if (console != INVALID_HANDLE_VALUE) {
    // The parent's prompt came back when we started: begin on a line of our own.
    ok = cli::writeText(*cli::handleTarget(console), "\n" + text);
    ::CloseHandle(console);
  }
  ::FreeConsole();
  return ok;
}

}  // namespace battery::app::win32
