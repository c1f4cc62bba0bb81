// Runs battery-age-cli in-process with its output captured, for the
// command-line tests.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli.h"

namespace battery::test {

struct CliResult {
  int code = -1;
  std::string out;
  std::string err;
};

// `system` null: the system's own ports.
inline CliResult runCliWith(const std::vector<std::string>& args,
                            std::shared_ptr<const serial::SystemOptions> system = nullptr) {
  std::ostringstream out;
  std::ostringstream err;
  cli::Environment env{out, err, std::move(system)};
  CliResult result;
  result.code = cli::runCli(args, env);
  result.out = out.str();
  result.err = err.str();
  return result;
}

}  // namespace battery::test
