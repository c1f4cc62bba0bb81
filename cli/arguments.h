// Command line of battery-age-cli: one command word and a few options.
//
// Parsing is strict and pure: it checks every value (port name shape, address
// 00-31, timeout range), rejects options the command does not take and
// options given twice, and returns either a Command or one error line. No I/O.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include "cli/device_link.h"

namespace battery::cli {

enum class Action { Help, Version, Ports, Read, Reset, Scan };

struct Command {
  Action action = Action::Help;
  std::string port;     // "COM<n>" or a /dev/ path
  std::string address;  // always two digits, "00" to "31"
  std::chrono::milliseconds timeout = kDefaultReplyTimeout;
  bool json = false;
};

struct ParsedArguments {
  Command command;
  std::string error;  // empty when the arguments are fine
};

// `args` without the program name.
ParsedArguments parseArguments(std::span<const std::string> args);

// The text of --help, exit codes included.
std::string usageText();

}  // namespace battery::cli
