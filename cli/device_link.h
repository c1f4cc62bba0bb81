// DeviceLink: one open port and the request/reply exchanges of the CLI.
//
// It drives the same SerialPort as the window, with an EventLoop on the
// calling thread as its dispatcher, but asks the port to cut each reply at its
// carriage return, so an exchange ends as soon as the reply is complete. Each
// call sends a command and runs the loop until the reply's cluster is
// announced: the device gets the command's time on the line plus the timeout
// to start answering, and once bytes are arriving one reply window to finish.
//
// Every announced cluster is taken at once (one with line-error flags too, so
// it cannot block the queue) and stamped with its arrival. The reply is the
// first error-free cluster whose first byte was read after the port handed the
// command to the driver and that is not an echo of what we wrote. Before a
// command goes out, anything still arriving from an earlier exchange (a late
// answer during a scan) is let finish and dropped, so it is not taken for the
// new answer.
//
// A reset is stricter, because only its read-back may confirm it: the
// read-back goes out only once the line has been quiet for a while after the
// reset (a late answer to the reset must not pass for the read-back), and
// after the read-back's answer the line is watched as long again, so that a
// second answer to the same read-back is seen.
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
#include "cli/interruption.h"
#include "platform/serial/event_loop.h"
#include "platform/serial/serial_port.h"

namespace battery::cli {

// The latest a reply is cut after its first byte when it has no carriage
// return: the 250 ms window, 0.043 ms per byte for the ~40 bytes that fit, and
// a look's worth of margin.
inline constexpr std::chrono::milliseconds kWindowUpperBound{325};
// How long a device may take to start answering once the command is on the
// line. The simulator starts within a few milliseconds; real devices take
// tens of milliseconds to turn the line round, so this leaves them room.
inline constexpr std::chrono::milliseconds kDefaultReplyTimeout{200};
// The longest stretch of silence a reset asks for (before its read-back, and
// after the read-back's answer): the timeout plus one reply window, capped.
inline constexpr std::chrono::milliseconds kResetQuietCap{1000};
// How much longer a device may keep talking before a reset gives up waiting for quiet.
inline constexpr std::chrono::milliseconds kResetChatterLimit{1000};

// The silence a reset waits for around its read-back, for a reply timeout of `timeout`.
std::chrono::milliseconds resetQuietSpan(std::chrono::milliseconds timeout);

struct Exchange {
  std::optional<std::string> reply;  // the reply's bytes, Windows-1252
  std::optional<Failure> failure;    // why there is no reply, or what went wrong after it arrived
  // When the command's first byte was handed to the port, and when the reply was complete.
  std::chrono::steady_clock::time_point sentAt{};
  std::chrono::steady_clock::time_point replyAt{};
  // A reset's read-back only: answers that came after the reply while the line was watched.
  std::vector<std::string> laterAnswers;
};

struct ResetExchange {
  std::optional<std::string> resetAnswer;  // what the device said to the reset itself, if anything
  std::chrono::steady_clock::time_point resetSentAt{};
  // Set when the line never fell quiet after the reset (then no read-back was
  // sent) or after the read-back's answer: nothing can be confirmed.
  std::optional<Failure> notQuiet;
  Exchange readBack;
};

class DeviceLink {
 public:
  // `port` is "COM<n>" (looked up with the system's options) or a device path.
  DeviceLink(std::string port, std::shared_ptr<const serial::SystemOptions> system);
  ~DeviceLink();
  DeviceLink(const DeviceLink&) = delete;
  DeviceLink& operator=(const DeviceLink&) = delete;

  std::optional<Failure> open();
  // "COM3 (/dev/ttyUSB0)" or "/dev/ttyUSB0", for messages.
  std::string where() const;
  std::string devicePath() const;

  // `timeout` bounds the wait for the answer's first byte after the command is on the line.
  Exchange read(std::string_view address, std::chrono::milliseconds timeout);
  // Writes the reset, lets its own answer (if any) arrive, then reads back.
  ResetExchange reset(std::string_view address, std::chrono::milliseconds timeout);

 private:
  struct Heard {
    std::string bytes;
    long long errorFlags = 0;
    serial::Clock::time_point at{};
    serial::Clock::time_point began{};  // when its first byte was read
  };

  // The first cluster heard so far that answers our command.
  std::optional<Heard> takeReply();
  bool answers(const Heard& heard) const;
  // Runs the loop until a reply is in or a failure ends the exchange; bytes
  // arriving at `firstByteBy` earn one more reply window.
  std::optional<Heard> awaitReply(serial::Clock::time_point firstByteBy);
  // Lets a reply still under way end, and forgets everything heard so far.
  void quietLine();
  // Runs the loop until nothing has arrived for `quiet` since `from` (or since
  // the last cluster heard after it), or a failure; false when the line is
  // still talking at `limit`. What was heard stays in m_heard.
  bool awaitQuiet(serial::Clock::time_point from, std::chrono::milliseconds quiet, serial::Clock::time_point limit);
  std::optional<Failure> ioFailure();
  // A read within the current exchange: what was written before it still counts as ours.
  Exchange readBack(std::string_view address, std::chrono::milliseconds timeout);
  // Drops what was heard so far.
  void forgetHeard();
  // Hands `command` to the port; what began before it is no answer to it.
  void send(const std::string& command);

  const std::string m_portName;
  std::deque<Heard> m_heard;             // owner's thread only
  serial::Clock::time_point m_sentAt{};  // the command now out was handed to the port
  std::vector<std::string> m_wrote;      // this exchange's commands, to know their echoes
  mutable std::mutex m_reportsMutex;
  std::vector<serial::SerialReport> m_reports;  // OnProcessError may run on the I/O thread
  // The loop outlives the port, which posts into it.
  serial::EventLoop m_loop;
  // An interruption wakes the loop, so every wait below ends at once (see ioFailure).
  InterruptionWake m_interruptionWake{m_loop};
  std::unique_ptr<serial::SerialPort> m_port;
};

}  // namespace battery::cli
