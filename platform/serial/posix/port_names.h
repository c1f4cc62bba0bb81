// Mapping of "COM<n>" port names to Linux serial devices.
//
// A name "COM" followed by 1-999 (no sign, blanks or leading zeros) maps to
// <dev>/COM<n> when that exists (a udev rule's symlink or an administrator's
// link), otherwise to the n-th serial port present: first on-board UARTs that
// report real hardware (serial-core ports whose sysfs `type` is not 0, e.g.
// ttyS*, ttyAMA*), then USB and CDC-ACM adapters (ttyUSB*, ttyACM*), each
// group in natural name order. Any other name maps to nothing, so nothing a
// user types can reach another file. The roots are parameters for tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/serial/com_name.h"

namespace battery::serial {

struct PortRoots {
  std::string sysClassTty = "/sys/class/tty";
  std::string dev = "/dev";
};

// Serial ports present, in COM order (index 0 is COM1 when no <dev>/COM1 link exists).
std::vector<std::string> enumerateSerialPorts(const PortRoots& roots = {});

// The device path that `name` maps to right now, or nothing.
std::optional<std::string> resolvePortName(std::string_view name, const PortRoots& roots = {});

// Why the device path `path` is not to be opened as a serial port, or nothing
// when it may be: a port with a device behind it in sysfs, a pseudo-terminal
// slave (/dev/pts/<n>), a <dev>/COM<n> link, or a path that does not exist
// (opening then reports it). Consoles, /dev/tty, ptmx, files and directories
// are refused before anything is opened, so no setting of theirs changes.
std::optional<std::string> whyNotASerialPort(const std::string& path, const PortRoots& roots = {});

}  // namespace battery::serial
