// The system's own words for its error numbers, for one-line reports and for
// telling callers what kind of trouble an opening ran into.
#pragma once

#include <string>

namespace battery::serial {

// The system's text for `error` (errno, or GetLastError on Windows), safe to
// call from any thread.
std::string errorText(int error);

// What an error number from opening a port says to a user.
enum class OpenProblem {
  NoSuchPort,  // nothing there, or not a serial port
  NoRights,    // there, but this user may not open it
  Busy,        // another program holds it
  Other,
};
OpenProblem openProblem(int error);

}  // namespace battery::serial
