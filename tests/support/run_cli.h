// Runs battery-age-cli in-process with its output captured, for the
// command-line tests.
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

inline CliResult runCliWith(const std::vector<std::string>& args, const serial::PortRoots& roots = {}) {
  std::ostringstream out;
  std::ostringstream err;
  cli::Environment env{out, err, roots};
  CliResult result;
  result.code = cli::runCli(args, env);
  result.out = out.str();
  result.err = err.str();
  return result;
}

}  // namespace battery::test
