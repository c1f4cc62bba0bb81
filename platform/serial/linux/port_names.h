// Mapping of "COM<n>" port names to Linux serial devices, and what may be
// opened as a serial port at all.
//
// A name "COM" followed by 1-999 (no sign, blanks or leading zeros) maps by
// one of two rules. When any <dev>/COM<k> link exists (a udev rule's symlink
// or an administrator's link), COM numbers follow those links only: COM<n> is
// <dev>/COM<n>, and a number without a link maps to nothing, so an unplugged
// adapter's number never drifts to another device. On a machine with no such
// link, COM<n> is the n-th serial port present: first on-board UARTs that
// report real hardware (serial-core ports whose sysfs `type` is not 0, e.g.
// ttyS*, ttyAMA*), then USB and CDC-ACM adapters (ttyUSB*, ttyACM*), each
// group in natural name order. Any other name maps to nothing, so nothing a
// user types can reach another file. The roots are parameters for tests.
//
// Whatever a name or path leads to is checked before it is opened: the
// system console (a serial console such as ttyS0, or the virtual terminal in
// use) and anything that is not a serial device are refused.
#pragma once

#include <sys/types.h>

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

// Serial ports present, in COM order (index 0 is COM1 when no <dev>/COM<k> link exists).
std::vector<std::string> enumerateSerialPorts(const PortRoots& roots = {});

// The numbers of the <dev>/COM<k> entries (links, dangling ones included), in order.
std::vector<int> comLinkNumbers(const PortRoots& roots = {});

// Which rule maps COM numbers right now.
enum class ComRule {
  Counted,    // no <dev>/COM<k> link: the n-th serial port present
  LinksOnly,  // some link exists: <dev>/COM<n> or nothing
};
ComRule comRule(const PortRoots& roots = {});

// The device path that `name` maps to right now, or nothing.
std::optional<std::string> resolvePortName(std::string_view name, const PortRoots& roots = {});

// The kernel names of the ttys that are the system console now: those listed
// in <sysClassTty>/console/active, with tty0 followed to the virtual terminal
// in use (<sysClassTty>/tty0/active), and "console" itself.
std::vector<std::string> systemConsoles(const PortRoots& roots = {});

// Whether `path`, links followed, is one of the system consoles: by its
// node's name, or for a character device by its device number against the
// console ttys' sysfs `dev` files (so a node of another name is caught too).
bool isSystemConsole(const std::string& path, const PortRoots& roots = {});
// The same for an opened device's number (st_rdev).
bool isSystemConsoleDevice(dev_t deviceNumber, const PortRoots& roots = {});

// Why `path` is not to be opened as a serial port, or nothing when it may
// be: a port with a device behind it in sysfs, a pseudo-terminal slave
// (/dev/pts/<n>), or a path that does not exist (opening then reports it).
// Links are followed, so a <dev>/COM<n> link passes exactly when its target
// would. The system console, /dev/tty, ptmx, files and directories are
// refused before anything is opened, so no setting of theirs changes.
std::optional<std::string> whyNotASerialPort(const std::string& path, const PortRoots& roots = {});

}  // namespace battery::serial
