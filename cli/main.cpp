// battery-age-cli: the command-line companion of the battery-age window.
// Everything but the process boundary lives in the battery_cli library.
#include <unistd.h>

#include <string>
#include <vector>

#include "cli/cli.h"

int main(int argc, char** argv) { return battery::cli::cliMain({argv + 1, argv + argc}, ::isatty(STDERR_FILENO) == 1); }
