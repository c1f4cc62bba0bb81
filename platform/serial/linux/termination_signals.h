// Ending a program politely on SIGINT, SIGTERM, SIGHUP and SIGPIPE, with its
// serial ports given back as they were found.
//
// No signal handler runs our code: the signals are blocked in every thread
// and one thread of their own waits for them with sigwait(), so what follows
// a signal is ordinary code that may lock and allocate, and a thread sleeping
// in poll() or a write in progress cannot keep it from running. A SIGPIPE
// that a failed write to a closed pipe raises belongs to the writing thread:
// it stays blocked there, and the write reports EPIPE as usual; one sent to
// the process (kill -PIPE) reaches the watching thread.
//
// For a program that can close its ports itself in an orderly way (a window),
// `onSignal` may ask its main loop to quit; giveBackPortsAndExit is the
// ending that works from any state.
#pragma once

#include <csignal>
#include <functional>
#include <string_view>

namespace battery::serial {

// The signals watched, ending a process at a terminal, by a service manager,
// with a hang-up, or at a closed pipe.
inline constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Blocks the termination signals in the calling thread and starts the
// thread that waits for them; `onSignal(number)` runs there for each. Call
// it first thing in main(), before any other thread starts, so that every
// thread inherits the mask. A signal the process was started with ignored
// (nohup) stays ignored. Returns the errno of a failure, else 0.
int watchTerminationSignals(std::function<void(int signal)> onSignal);

// Gives every held port back (see held_ports.h), writes one line on standard
// error ("<program>: stopped by SIGTERM; /dev/ttyUSB0 given back as it was
// found"; none for SIGPIPE, whose reader is gone) and ends the process at
// once with 128 + `signal`. `freshLine` starts the line with a newline, for
// a terminal where "^C" or a progress line is showing.
[[noreturn]] void giveBackPortsAndExit(int signal, std::string_view program, bool freshLine);

}  // namespace battery::serial
