// What SerialPort promises on every system, written once: the cases in
// serial_port_contract.cpp run against a rig, one per system, that puts a
// device of the asked kind behind a port name (a simulator on a
// pseudo-terminal, linked as a COM port of a fake /dev root on Linux or of the
// Wine prefix on Windows) and raises what the line itself cannot be made to
// show (a framing error) through the backend's own seam.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/serial/serial_port.h"

namespace battery::serial::contract {

// The kinds of device a case needs behind its port.
enum class Line {
  Exact,       // the simulated device, answering at line speed (the one case that resets it)
  Answering,   // the same, never reset
  Split,       // its reply in two parts: 8 bytes, 900 ms of silence, the rest
  HangUp,      // hangs up after its first reply; a device comes back later
  Unread,      // a line nobody reads, so writes stall
  Flood,       // a reply padded with 1 MiB of 'X', sent at once
  FloodClose,  // the same with 8 MiB, long enough to close in the middle
};

class SerialPortRig {
 public:
  virtual ~SerialPortRig() = default;
  // Why the rig cannot run here; empty when it can.
  virtual std::string notReady() const = 0;
  // The name that opens a port on `line`, with the device behind it from now on.
  virtual std::string nameFor(Line line) = 0;
  // Where that name leads, as devicePath() and the reports name it.
  virtual std::string devicePathFor(Line line) = 0;
  // What every port of the rig is made with: its roots and its line-error seam.
  virtual SerialPort::Options options() = 0;
  // The next bytes a port of the rig reads carry a framing error.
  virtual void raiseFramingError() = 0;
  // The commands the device on `line` has received, in order, each with its CR.
  virtual std::vector<std::string> commandsReceived(Line line) = 0;
  // After a hang-up: a device is behind `line` again, now or a little later.
  virtual void bringBack(Line line) = 0;
  // CPU seconds the process has used so far, every thread counted.
  virtual double processCpuSeconds() const = 0;
  // The largest cluster a flood may be cut into, for a cluster size of `clusterSize`.
  virtual std::size_t largestFloodCluster(std::size_t clusterSize) const = 0;

  // The system's own error numbers in the reports.
  int settingsRefusedError = 0;
  int hangUpError = 0;
  int writeTimedOutError = 0;
};

// The rig of the system the tests are built for.
std::unique_ptr<SerialPortRig> makeSerialPortRig();

}  // namespace battery::serial::contract
