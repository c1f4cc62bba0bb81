// battery-age-cli: the command-line companion of the battery-age window.
// Everything but the process boundary lives in the battery_cli library.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "platform/serial/linux/termination_signals.h"
#include "platform/serial/system_error.h"

int main(int argc, char** argv) {
  const bool errIsTerminal = ::isatty(STDERR_FILENO) == 1;
  // Before any thread starts: SIGINT, SIGTERM, SIGHUP or SIGPIPE then puts the
  // port's settings back and releases it before the process ends.
  const int error = battery::serial::watchTerminationSignals(
      [errIsTerminal](int signal) { battery::serial::giveBackPortsAndExit(signal, "battery-age-cli", errIsTerminal); });
  if (error != 0) {
    std::cerr << "battery-age-cli: cannot watch for signals: " << battery::serial::errorText(error) << '\n';
  }
  return battery::cli::cliMain({argv + 1, argv + argc}, errIsTerminal);
}
