// What the system knows about its serial ports right now, by COM number.
//
// On Linux every COM number the mapping answers for is listed: those of the
// <dev>/COM<n> links when there are any, else 1..N for the N ports counted. Each is
// resolved with the window's own mapping, then described from sysfs: the
// tty's driver, and for USB adapters the vendor, product and serial number of
// the USB device above it; the /dev/serial/by-id names that point at the same
// node; and whether this user may open it. On Windows the ports are the
// system's COM names, with the device's friendly name and USB ids where the
// system keeps them. Nothing is opened: opening a serial port can toggle its
// modem lines.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "serial_platform_options.h"  // PortRoots, the backend's own

namespace battery::serial {

struct UsbDetails {
  std::string vendorId;  // four hex digits, as sysfs writes them
  std::string productId;
  std::string manufacturer;
  std::string product;
  std::string serial;
};

// Every member has an initializer, so designated initializers may name any subset.
struct AccessDetails {
  // Whether the answer below means anything: on Windows only opening tells.
  bool known = true;
  bool allowed = false;
  int error = 0;                // errno of access(), 0 when allowed
  std::string group{};          // the group owning the node, when known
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
  SystemName,  // the system's own COM name (Windows)
  Link,        // a <dev>/COM<n> link: where links exist, the only way
  Counted,     // the n-th serial port present, on a machine with no links
};

struct PortDetails {
  int number = 0;  // COM<number>
  ComMapping mapping = ComMapping::SystemName;
  std::string friendlyName;    // the system's name for the device, where it keeps one
  std::string device;          // what COM<n> maps to, e.g. /dev/ttyS0 or /dev/COM5
  std::string node;            // the node behind it, links resolved; for a dangling link its target
  bool present = false;        // the node exists
  bool systemConsole = false;  // the node is the system console: listed, never opened
  std::string tty;             // the node's name, e.g. ttyUSB0
  std::string driver;          // the tty device's kernel driver, e.g. ftdi_sio
  std::optional<UsbDetails> usb;
  std::vector<std::string> byId;  // <dev>/serial/by-id links to the same node
  AccessDetails access;
};

std::vector<PortDetails> listPorts(const PortRoots& roots);

// access(R_OK|W_OK) on `path`, with the owning group when it is refused.
AccessDetails accessOf(const std::string& path);

// What to do about a refusal, e.g. "members of group dialout may open it: ...";
// empty when allowed or nothing useful can be said.
std::string accessHint(const AccessDetails& access);

}  // namespace battery::serial
