// battery-age-sim's command line, parsed into the simulator's options.
//
// Every value is checked here, before any terminal exists, so a value the
// program cannot honour ends it with one line naming the option and the reason.
#pragma once

#include <stdexcept>
#include <string>

#include "sim/simulator.h"

namespace battery::sim {

struct ProgramOptions {
  SimOptions sim;
  std::string link;  // empty: no link
  bool quiet = false;
  bool help = false;
};

// A value the program refuses; what() is the reason, one line.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The usage text for --help.
extern const char kProgramUsage[];

// argv[0] is the program name. Throws UsageError.
ProgramOptions parseProgramOptions(int argc, const char* const* argv);

}  // namespace battery::sim
