// The ports this process holds, so that it can give them back as it found
// them when it is told to end (SIGINT, SIGTERM, SIGHUP, SIGPIPE, ...).
//
// The backend sets a port up and enters it, with the line settings it found
// there, under one lock, and takes it out under the same lock as it puts
// them back and closes it. giveBackHeldPorts() takes the same lock, so it never meets a port
// half set up or half closed: for each port it restores the settings found,
// clears the kernel's exclusive flag and releases the flock. It keeps the
// lock, so nothing can open or change a port afterwards: its caller ends the
// process. Call it from an ordinary thread, never from a signal handler;
// termination_signals.h provides such a thread.
#pragma once

#include <termios.h>

#include <mutex>
#include <string>
#include <vector>

namespace battery::serial {

// For the backend: held while a port is set up or closed.
std::unique_lock<std::mutex> lockHeldPorts();
// With the lock held: `fd` is set up on `path`, which had the settings `found`.
void enterHeldPort(const std::unique_lock<std::mutex>& lock, int fd, const std::string& path, const termios& found);
// With the lock held, before `fd` is closed.
void leaveHeldPort(const std::unique_lock<std::mutex>& lock, int fd);

// Puts `found` back on `fd` (when not null), clears the exclusive flag and
// releases the flock; the descriptor stays open. Closing uses it too.
void givePortBack(int fd, const termios* found);

// Gives every held port back (settings found at opening, exclusive flag
// cleared, flock released) and returns their device paths. Keeps the lock:
// call it only on the way out of the process.
std::vector<std::string> giveBackHeldPorts();

}  // namespace battery::serial
