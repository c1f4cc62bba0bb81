// Interruption: a request, from any thread, that the running command stop.
//
// A console control handler (Windows) or a signal watcher runs on a thread of
// its own and must not touch the port: it only calls requestInterruption().
// The command's own thread sees the request in its next look (every wait of
// DeviceLink ends on it at once, through a wake-up of the loop it runs), ends
// the exchange, and closes the port the ordinary way, which puts back the
// settings the port had. So the port is only ever handled by its owner.
#pragma once

#include <string>

#include "platform/serial/event_loop.h"

namespace battery::cli {

// Asks the command to stop; safe from any thread, any number of times. The
// first `why` ("Ctrl+C") is kept for the one line the program prints.
void requestInterruption(const char* why);
bool interruptionRequested();
// What the first request said, or empty.
std::string interruptionReason();

// While it lives, a request wakes `loop` (one post), so a wait in it ends at once.
class InterruptionWake {
 public:
  explicit InterruptionWake(serial::EventLoop& loop);
  ~InterruptionWake();
  InterruptionWake(const InterruptionWake&) = delete;
  InterruptionWake& operator=(const InterruptionWake&) = delete;

 private:
  serial::EventLoop& m_loop;
};

// For tests: forget an earlier request.
void clearInterruption();

}  // namespace battery::cli
