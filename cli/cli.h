// battery-age-cli as a library: parse, run one command, return the exit code.
//
// Output goes to the given streams: results on `out` (text in UTF-8, or
// JSON), each failure as one "battery-age-cli: ..." line on `err`. The
// system's port options are a parameter so tests can run every command
// in-process against a fake sysfs and the simulated device.
#pragma once

#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/device_link.h"
#include "cli/exit_codes.h"
#include "platform/serial/port_details.h"
#include "platform/serial/serial_port.h"

namespace battery::cli {

struct Environment {
  std::ostream& out;
  std::ostream& err;
  std::shared_ptr<const serial::SystemOptions> system;  // null: the system's own
  // Standard error is a terminal: a scan shows where it is.
  bool progressOnErr = false;
};

// One answering address of a scan.
struct ScanRow {
  std::string address;
  std::string reply;  // Windows-1252 bytes as received
};

int runCli(std::span<const std::string> args, Environment& env);
// The program: standard output and error, the system's ports; never throws.
int cliMain(const std::vector<std::string>& args, bool errIsTerminal);
int run(const Command& command, Environment& env);

// Output formats, apart from the I/O so they can be checked on their own.
void printPorts(std::ostream& out, const std::vector<serial::PortDetails>& ports, bool json);
void printScan(std::ostream& out, const std::string& port, const std::string& device,
               const std::vector<ScanRow>& rows);  // JSON; text rows are printed as they come
std::string jsonString(std::string_view utf8);

}  // namespace battery::cli
