// Exit codes of battery-age-cli and the mapping of port failures onto them.
//
// Every failure ends the program with one line on standard error and one of
// these codes, so scripts can tell "nobody answered" from "not allowed".
#pragma once

#include <string>

#include "platform/serial/serial_port.h"

namespace battery::cli {

enum class ExitCode : int {
  Ok = 0,
  NotConfirmed = 1,  // reset written, but the read-back does not show a counter set to zero
  BadArguments = 2,
  NoSuchPort = 3,
  PortBusy = 4,
  NoRights = 5,
  NoAnswer = 6,
  IoError = 7,
  NotAReading = 8,  // something answered, but not with a reading's shape
  // Stopped from outside (Ctrl+C, Ctrl+Break, the console closed): the port was
  // given back as found. 128 + SIGINT, which shells show for Ctrl+C.
  Interrupted = 130,
};

struct Failure {
  ExitCode code = ExitCode::IoError;
  std::string message;  // one line, without the program name
};

// Which exit code a port report stands for; opening errors go by their errno.
ExitCode exitCodeFor(const serial::SerialReport& report);

}  // namespace battery::cli
