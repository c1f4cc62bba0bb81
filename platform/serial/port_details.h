// What the system knows about its serial ports right now, by COM number:
// every COM number the system's mapping answers for, what it maps to, the
// device's names and USB ids where the system keeps them, and whether this
// user may open it as far as the system tells without opening it. Nothing is
// opened: opening a serial port can toggle its modem lines. Each system's
// listing file says where its answers come from.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace battery::serial {

struct SystemOptions;  // serial_port.h

struct UsbDetails {
  std::string vendorId;  // four hex digits, lower case
  std::string productId;
  std::string manufacturer;
  std::string product;
  std::string serial;
};

// Every member has an initializer, so designated initializers may name any subset.
struct AccessDetails {
  // Whether the answer below means anything: where only opening tells, it does not.
  bool known = true;
  bool allowed = false;
  int error = 0;                // the system's error number for the refusal, 0 when allowed
  std::string group{};          // a group whose members may open it, where the system has such groups
  bool groupListsUser = false;  // the user is listed in that group, but this login does not carry it yet
};

// "0403:6001 FTDI FT232R USB UART, serial A1B2C3": ids, names, serial number.
inline std::string describeUsb(const UsbDetails& usb) {
  std::string text = usb.vendorId + ":" + usb.productId;
  for (const auto* part : {&usb.manufacturer, &usb.product}) {
    if (!part->empty()) text += " " + *part;
  }
  if (!usb.serial.empty()) text += ", serial " + usb.serial;
  return text;
}

// How a COM number reached its device.
enum class ComMapping {
  SystemName,  // the system's own COM name
  Link,        // a link named COM<n>: where such links exist, the only way
  Counted,     // the n-th serial port present, on a machine with no such links
};

struct PortDetails {
  int number = 0;  // COM<number>
  ComMapping mapping = ComMapping::SystemName;
  std::string friendlyName;    // the system's name for the device, where it keeps one
  std::string device;          // what COM<n> maps to, e.g. /dev/ttyS0 or \\.\COM5
  std::string node;            // the node behind it, links resolved; for a dangling link its target
  bool present = false;        // the node exists
  bool systemConsole = false;  // the node is the system console: listed, never opened
  std::string tty;             // the node's name, e.g. ttyUSB0 or COM5
  std::string driver;          // the device's driver, e.g. ftdi_sio
  std::optional<UsbDetails> usb;
  std::vector<std::string> byId;  // stable names the system keeps for the same node (Linux: serial/by-id)
  AccessDetails access;
};

// `system` null: the system's own places.
std::vector<PortDetails> listPorts(const SystemOptions* system = nullptr);

// Whether this user may open `path`, as far as the system tells without opening it.
AccessDetails accessOf(const std::string& path);

// What to do about a refusal, e.g. "members of group dialout may open it: ...";
// empty when allowed or nothing useful can be said.
std::string accessHint(const AccessDetails& access);

}  // namespace battery::serial
