// battery-age-cli on Windows: arguments arrive as UTF-16 and are handled as
// UTF-8 from here on; the console is switched to UTF-8 so that "Tage", the
// success line and every Windows-1252 byte of a reply (turned into UTF-8 for
// printing) show as they should. Everything else is the shared library.
#include <io.h>
#include <stdio.h>
#include <windows.h>

#include <string>
#include <vector>

#include "cli/cli.h"

namespace {

std::string toUtf8(const wchar_t* text) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string utf8(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
  utf8.resize(static_cast<std::size_t>(size - 1));  // the terminating NUL
  return utf8;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  ::SetConsoleOutputCP(CP_UTF8);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(toUtf8(argv[i]));
  return battery::cli::cliMain(args, ::_isatty(::_fileno(stderr)) != 0);
}
