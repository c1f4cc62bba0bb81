// battery-age-cli: the command-line companion of the battery-age window.
// Everything but the process boundary lives in the battery_cli library.
#include <unistd.h>

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.h"

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    battery::cli::Environment env{std::cout, std::cerr, {}, ::isatty(STDERR_FILENO) == 1};
    const int code = battery::cli::runCli(args, env);
    std::cout.flush();
    return code;
  } catch (const std::exception& error) {
    std::cerr << "battery-age-cli: " << error.what() << '\n';
    return static_cast<int>(battery::cli::ExitCode::IoError);
  }
}
