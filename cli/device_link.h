// DeviceLink: one open port and the request/reply exchanges of the CLI.
//
// It drives the same SerialPort as the window, with an EventLoop on the
// calling thread as its dispatcher: each call sends a command, then runs the
// loop until the reply's cluster is announced, a timeout passes or the port
// reports a failure. Every announced cluster is taken at once (one with
// line-error flags too, so it cannot block the queue); the reply is the first
// error-free cluster that began after the command was written. A cluster
// announced sooner than one window after the command began before it, so it
// is the tail of an earlier exchange (a late reply during a scan, the answer
// to a reset) and is skipped.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/exit_codes.h"
#include "platform/serial/event_loop.h"
#include "platform/serial/port_names.h"
#include "platform/serial/serial_port.h"

namespace battery::cli {

// The latest a reply is cut after its first byte: the 250 ms window, the
// 0.043 ms per byte for the ~40 bytes that fit, and up to one 75 ms look.
inline constexpr std::chrono::milliseconds kWindowUpperBound{325};
// The least a reset is given before its read-back, as in the window.
inline constexpr std::chrono::milliseconds kResetMinimumWait{200};
// The read command's 29 ms on the line plus the window's upper bound, with
// room for the device to turn round.
inline constexpr std::chrono::milliseconds kDefaultReplyTimeout{400};

struct Exchange {
  std::optional<std::string> reply;  // the reply's bytes, Windows-1252
  std::optional<Failure> failure;    // set when there is no reply
};

struct ResetExchange {
  std::optional<std::string> resetAnswer;  // what the device said to the reset itself, if anything
  Exchange readBack;
};

class DeviceLink {
 public:
  // `port` is "COM<n>" (looked up under `roots`) or a /dev/ path.
  DeviceLink(std::string port, serial::PortRoots roots);
  ~DeviceLink();
  DeviceLink(const DeviceLink&) = delete;
  DeviceLink& operator=(const DeviceLink&) = delete;

  std::optional<Failure> open();
  // "COM3 (/dev/ttyUSB0)" or "/dev/ttyUSB0", for messages.
  std::string where() const;
  std::string devicePath() const;

  Exchange read(std::string_view address, std::chrono::milliseconds timeout);
  // Writes the reset, lets its own answer (if any) be cut, then reads back.
  ResetExchange reset(std::string_view address, std::chrono::milliseconds timeout);

 private:
  struct Heard {
    std::string bytes;
    long long errorFlags = 0;
    serial::Clock::time_point at;
  };

  // The first error-free cluster that began at or after `sentAt`, from those heard so far.
  std::optional<std::string> takeReply(serial::Clock::time_point sentAt);
  std::optional<Failure> ioFailure();
  bool began(const Heard& heard, serial::Clock::time_point sentAt) const;

  const std::string m_portName;
  std::deque<Heard> m_heard;  // owner's thread only
  mutable std::mutex m_reportsMutex;
  std::vector<serial::SerialReport> m_reports;  // OnProcessError may run on the I/O thread
  // The loop outlives the port, which posts into it.
  serial::EventLoop m_loop;
  std::unique_ptr<serial::SerialPort> m_port;
};

}  // namespace battery::cli
