// Ctrl+C, Ctrl+Break and closing the console, for battery-age-cli on Windows.
//
// The system calls the handler on a thread of its own. It only asks the
// command to stop (Interruption); the command's own thread gives the port
// back, prints one line and ends the process with 130. The handler then waits
// instead of returning: for a closing console, returning would let the
// system end the process before the port is given back.
#pragma once

namespace battery::cli {

// Why the program stops for this console event ("Ctrl+C", ...), or null for
// an event that is not ours to handle.
const char* consoleEventReason(unsigned long event);

// Installs the handler; false when the system refuses it.
bool installConsoleControl();

}  // namespace battery::cli
