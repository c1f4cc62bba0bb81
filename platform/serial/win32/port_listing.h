// The COM ports Windows knows right now, with what it says about each.
//
// The port names come from HKLM\HARDWARE\DEVICEMAP\SERIALCOMM (one value per
// port: the kernel device's name, with the port name as data) and from the
// present devices of the Ports class, whose registry key names the port
// ("PortName"). SetupAPI adds the device's friendly name, driver service,
// maker and, for USB adapters, the vendor and product ids from the hardware
// id. Nothing is opened: opening a serial port can toggle its modem lines.
// A port is listed only when a present device names it: SERIALCOMM alone
// may hold names with nothing behind them (under Wine one for every
// /dev/ttyS* node); it adds the kernel device's name to a listed port.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/serial/port_details.h"

namespace battery::serial {

// Every COM1-COM999 port a present device names, in number order.
std::vector<PortDetails> listComPorts();

// The rule, apart from the system: one entry per present device (by COM
// number, with its descriptions), SERIALCOMM's kernel device name added where
// it has one; a SERIALCOMM value without a present device is left out. Access
// is unknown until the port is opened.
std::vector<PortDetails> presentPorts(std::map<int, PortDetails> devices, const std::map<int, std::string>& serialComm);

// "VID_0403&PID_6001" (or "+"-separated, as FTDI's bus names it) in a
// hardware id, as four hex digits each in lower case; nothing without both.
struct UsbIds {
  std::string vendorId;
  std::string productId;
};
std::optional<UsbIds> usbIdsOf(const std::string& hardwareId);

}  // namespace battery::serial
