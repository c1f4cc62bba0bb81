// A simulated battery-age device on a pseudo-terminal.
//
// The constructor creates a pty (slave in raw mode) and starts one thread
// that sleeps in ppoll() on the master end and a wake-up eventfd. Bytes the
// tool writes to the slave are recorded, cut into lines and parsed; commands
// for one of our addresses queue a reply. Replies and raw bytes go out through
// one queue of segments, each with an absolute start time; a paced segment
// releases byte i at start + (i + 1) byte times (10 bits at 2400 baud), so
// late wake-ups never add up to drift.
//
// Read reply: "DRC:" + DDDD:HH:MM:SS + "," + address + CR. The counter of
// each address runs with real time from `start`; a reset sets it to the value
// carried by the command.
//
// The simulator keeps its own descriptor of the slave open for its whole
// life: without it the master would report a hang-up whenever no client has
// the slave open, and the loop would spin. Hanging up closes both.
#pragma once

#include <termios.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sim/command_parser.h"
#include "sim/counter.h"

namespace battery::sim {

// Every member has an initializer, so designated initializers may name any subset.
struct SimOptions {
  std::vector<std::string> addresses{"00"};
  std::string start = "0123:04:05:06";  // counter start, DDDD:HH:MM:SS
  bool silent = false;
  int replyDelayMs = 0;
  int resetReplyDelayMs = -1;  // <0: no answer to a reset
  std::size_t splitAt = 0;     // 0: not split
  int splitGapMs = 0;
  std::string garbage{};       // bytes sent before each reply
  std::size_t overlongBy = 0;  // extra bytes appended before the CR, at most kMaxOverlong
  int hangUpAfter = 0;         // 0: never; else after the N-th command for us, once the client read the reply
  bool paced = true;           // 2400-baud pace; false: write at once
  // Every byte received goes back as it comes, ahead of any reply to it, as
  // an RS-485 adapter with local echo hands the sender its own bytes.
  bool echo = false;
  // Both called on the simulator's thread, without its lock held.
  std::function<void(const std::string&)> log{};  // one line per event, no newline
  std::function<void()> onHangUp{};
};

// Each queued reply holds its padding in memory, so one reply's padding is capped.
inline constexpr std::size_t kMaxOverlong = std::size_t{64} * 1024 * 1024;

// Throws std::invalid_argument, naming the reason, for options the simulator cannot honour.
void checkOptions(const SimOptions& options);

// Why the line went down.
struct HangUpReason {
  bool failure = false;  // the line or the simulator failed, rather than a hang-up that was asked for
  std::string text;      // one line, e.g. "hung up after 3 commands, as asked"
};

// Printable ASCII as is, everything else escaped (\r, \n, \0, \\, \xNN).
std::string escapeBytes(std::string_view bytes);

// The reply to a read: "DRC:" + counter text + "," + address + CR.
std::string readReply(std::int64_t counterSeconds, std::string_view address);

class Simulator {
 public:
  // Creates the pty and starts the thread. Throws std::system_error when the
  // pty or thread cannot be set up, std::invalid_argument for bad options.
  explicit Simulator(SimOptions options = {});
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  const std::string& path() const { return m_path; }
  std::string received() const;
  bool waitForReceived(std::size_t bytes, std::chrono::milliseconds timeout) const;
  std::vector<std::string> commands() const;
  // Queued behind everything already queued.
  void sendRaw(std::string bytes, bool paced);
  // False if the time ran out or the line hung up with bytes still queued.
  bool waitUntilSent(std::chrono::milliseconds timeout) const;
  void hangUp();
  bool hungUp() const;
  // Set once the line is down, before onHangUp is called.
  std::optional<HangUpReason> hangUpReason() const;
  // tcgetattr of the slave; 0 or errno (EBADF once hung up).
  int termiosOf(struct termios& out) const;

 private:
  using Clock = std::chrono::steady_clock;

  struct Segment {
    std::string bytes;
    std::size_t sent = 0;
    bool paced = true;
    Clock::time_point start;
    std::string label;  // for the log when fully written
  };

  struct Counter {
    std::int64_t base = 0;
    Clock::time_point since;
  };

  void run() noexcept;
  // Nothing when stopped by the destructor; else why the line must hang up.
  std::optional<HangUpReason> loop();
  // Both return why the line is gone and the loop must hang up, or nothing.
  std::optional<HangUpReason> readLine(std::vector<std::string>& logs);
  std::optional<HangUpReason> writeDue(bool& blocked, std::vector<std::string>& logs);
  void handleLine(const std::string& line, Clock::time_point now, std::vector<std::string>& logs);
  void queueReply(std::string body, int delayMs, Clock::time_point now, std::vector<std::string>& logs);
  void queueSegment(std::string bytes, bool paced, Clock::time_point start, std::string label);
  std::size_t dueBytes(const Segment& segment, Clock::time_point now) const;
  Clock::time_point nextDue(const Segment& segment) const;
  void closeLine();  // with m_mutex held
  void wake() const;
  void publishLog(const std::vector<std::string>& logs) const;

  const SimOptions m_options;
  std::string m_path;
  int m_masterFd = -1;
  int m_slaveFd = -1;
  int m_wakeFd = -1;

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::string m_received;
  std::vector<std::string> m_commands;
  std::deque<Segment> m_queue;
  Clock::time_point m_lineFreeAt;
  std::map<std::string, Counter, std::less<>> m_counters;
  int m_commandsForUs = 0;         // commands for our addresses so far
  bool m_hangUpPending = false;    // after hangUpAfter commands, once the queue is empty
  bool m_hangUpRequested = false;  // hangUp() called
  bool m_hungUp = false;
  std::optional<HangUpReason> m_hangUpReason;
  bool m_stop = false;

  CommandSplitter m_splitter;  // thread only
  std::thread m_thread;
};

}  // namespace battery::sim
