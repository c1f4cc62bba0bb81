// battery-age-cli in-process, as the command-line tests run it: its exit code
// and what it wrote to standard output and error.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"

namespace battery::test {

struct CliResult {
  int code = -1;
  std::string out;
  std::string err;
};

inline CliResult runCliWith(const std::vector<std::string>& args, serial::PortRoots roots = {}) {
  std::ostringstream out;
  std::ostringstream err;
  cli::Environment env{out, err, std::move(roots)};
  CliResult result;
  result.code = cli::runCli(args, env);
  result.out = out.str();
  result.err = err.str();
  return result;
}

}  // namespace battery::test
