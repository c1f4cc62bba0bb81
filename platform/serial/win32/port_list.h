// The COM ports Windows knows right now, with what it says about each.
//
// The port names come from HKLM\HARDWARE\DEVICEMAP\SERIALCOMM (one value per
// port: the kernel device's name, with the port name as data) and from the
// present devices of the Ports class, whose registry key names the port
// ("PortName"). SetupAPI adds the device's friendly name, driver service,
// maker and, for USB adapters, the vendor and product ids from the hardware
// id. Nothing is opened: opening a serial port can toggle its modem lines.
// Either source may be missing or empty (under Wine SERIALCOMM lists only
// what it found at start-up); the list is what the two agree on or add.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/serial/port_details.h"

namespace battery::serial {

// Every COM1-COM999 port either source names, in number order.
std::vector<PortDetails> listComPorts();

// "VID_0403&PID_6001" (or "+"-separated, as FTDI's bus names it) in a
// hardware id, as four hex digits each in lower case; nothing without both.
struct UsbIds {
  std::string vendorId;
  std::string productId;
};
std::optional<UsbIds> usbIdsOf(const std::string& hardwareId);

}  // namespace battery::serial
