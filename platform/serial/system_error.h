// The system's own words for its error numbers, for one-line reports, and
// the one classifier per system (system_error.cpp in linux/ and win32/) of
// what an error number means: busy, no rights, no such port, device gone.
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

// Whether a failure after opening means the device went away (the port is
// closed and reported as hung up rather than kept open).
bool deviceGone(int error);

}  // namespace battery::serial
