// Program-wide metadata: application name, version and description; and the
// command-line options answered without a window.
#pragma once

#include <optional>

namespace battery::app {

// Sets the QCoreApplication name, version and desktop file name; call after
// the application object exists.
void setApplicationMetadata();

// "Reset battery lifetime".
const char* applicationDescription();

// Answers --help and --version on standard output, before any application
// object or display exists, and returns the exit status; returns nothing when
// the window is to open. Other arguments are left to Qt (-platform, -style,
// ...) and, as ever, otherwise ignored.
std::optional<int> answerCommandLine(int argc, char* argv[]);

}  // namespace battery::app
