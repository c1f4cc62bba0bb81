// battery-age-cli on Windows: arguments arrive as UTF-16 and are handled as
// UTF-8 from here on; standard output and error go through ConsoleText, which
// writes UTF-16 lines to a console and UTF-8 bytes anywhere else, so "Tage",
// the success line and every Windows-1252 byte of a reply show as they should
// without touching the console's code page.
//
// Ctrl+C, Ctrl+Break and closing the console stop the command with the port
// given back (console_control.h). Everything else is the shared library.
#include <windows.h>

#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/console_control.h"
#include "cli/console_text.h"
#include "platform/serial/win32/wide_text.h"

int wmain(int argc, wchar_t** argv) {
  battery::cli::installConsoleControl();
  battery::cli::ConsoleText out(battery::cli::standardHandleTarget(STD_OUTPUT_HANDLE));
  battery::cli::ConsoleText err(battery::cli::standardHandleTarget(STD_ERROR_HANDLE));
  std::streambuf* const oldOut = std::cout.rdbuf(&out);
  std::streambuf* const oldErr = std::cerr.rdbuf(&err);
  // Flushed by its line ends instead of after every piece: each line goes out whole.
  std::cerr.unsetf(std::ios::unitbuf);

  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(battery::serial::win32::toUtf8(argv[i]));
  DWORD mode = 0;
  const bool errIsConsole = ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
  const int code = battery::cli::cliMain(args, errIsConsole);

  std::cout.flush();
  std::cerr.flush();
  // The streams outlive these buffers.
  std::cout.rdbuf(oldOut);
  std::cerr.rdbuf(oldErr);
  return code;
}
