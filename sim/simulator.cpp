// The simulator's pty, its thread and the reply queue.
//
// All shared state sits behind m_mutex; the thread does every read, write and
// close on the pty so that no descriptor is closed under another thread's
// poll. Other threads only queue bytes or set flags and then poke the eventfd.
#include "sim/simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "device/line_settings.h"

namespace battery::sim {

namespace {

// Plays the device on a pseudo-terminal. One thread polls the master side and an eventfd, cuts
// received bytes into lines, and lets commands for a known address read or set that address's
// counter. Replies join a queue of timed segments, written as they fall due. Calls from other
// threads change state under the mutex and then write the eventfd, so the poll returns early.
// Unless the simulator is being destroyed, the end of the loop closes the line, stores the reason,
// wakes the waiters and then runs the callbacks.
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr char kOverlongFill = 'X';
// How long a pending hang-up waits for the client to read what was sent.
constexpr auto kHangUpDrainLimit = std::chrono::seconds(1);
constexpr auto kHangUpDrainCheck = std::chrono::milliseconds(10);

// Reads errno at the time of the call, so nothing that could change it may come between the failed
// call and this one.
std::system_error osError(const char* what) { return {errno, std::generic_category(), what}; }

HangUpReason lineFailure(const std::string& what, int error) {
  return {true, "the line failed: " + what + ": " + std::generic_category().message(error)};
}

// Owns a descriptor until handed over; never retries close.
class UniqueFd {
 public:
  explicit UniqueFd(int fd) : m_fd(fd) {}
  ~UniqueFd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return m_fd; }
  // Leaves -1 behind, so the destructor closes nothing.
  int release() { return std::exchange(m_fd, -1); }

 private:
  int m_fd;
};

// Setting -1 makes a second call harmless: after a hang-up the destructor closes the line again.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::int64_t checkedOptions(const SimOptions& options) {
  checkOptions(options);
  // The dereference relies on checkOptions having refused a start that parseCounter cannot read.
  return *parseCounter(options.start);
}

}  // namespace

void checkOptions(const SimOptions& options) {
  if (options.addresses.empty()) throw std::invalid_argument("at least one address is needed");
  for (const auto& address : options.addresses) {
    const auto command = parseCommand("DRC," + address);
    // parseCommand skips leading noise, so success alone is not enough: the address "DRC,5" makes
    // "DRC,DRC,5", which parses but yields "5".
    if (!command || command->address != address) {
      throw std::invalid_argument("address must be 1 to 8 digits: " + escapeBytes(address));
    }
  }
  if (!parseCounter(options.start)) {
    throw std::invalid_argument("start must be DDDD:HH:MM:SS: " + escapeBytes(options.start));
  }
  // resetReplyDelayMs is left out because a negative value there means that a reset gets no
  // answer.
  if (options.replyDelayMs < 0 || options.splitGapMs < 0 || options.hangUpAfter < 0) {
    throw std::invalid_argument("delays and counts must not be negative");
  }
  if (options.overlongBy > kMaxOverlong) {
    throw std::invalid_argument("padding of " + std::to_string(options.overlongBy) + " bytes is more than the " +
                                std::to_string(kMaxOverlong) + " (64 MiB) a reply may hold");
  }
}

std::string escapeBytes(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) {
    // Where char is signed, 0xff would be negative; as an unsigned byte it prints as \xff.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\r') {
      text += "\\r";
    } else if (c == '\n') {
      text += "\\n";
    } else if (c == '\\') {
      // Doubled, so a received backslash cannot be mistaken for the start of an escape.
      text += "\\\\";
    } else if (byte >= 0x20 && byte < 0x7f) {
      text += c;
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      text += hex;
    }
  }
  return text;
}

std::string readReply(std::int64_t counterSeconds, std::string_view address) {
  std::string reply = "DRC:" + counterText(counterSeconds) + ",";
  reply.append(address);
  reply.push_back('\r');
  return reply;
}

Simulator::Simulator(SimOptions options) : m_options(std::move(options)) {
  const std::int64_t start = checkedOptions(m_options);
  const auto now = Clock::now();
  for (const auto& address : m_options.addresses) m_counters[address] = Counter{start, now};
  m_lineFreeAt = now;

  // Descriptors stay in a UniqueFd while later steps can still throw; the members take them over
  // once all are open.
  UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (master.get() < 0) throw osError("posix_openpt");
  if (::grantpt(master.get()) != 0) throw osError("grantpt");
  if (::unlockpt(master.get()) != 0) throw osError("unlockpt");
  char name[PATH_MAX];
  // ptsname_r returns the error number, so osError(), which reads errno, is not used here.
  if (const int error = ::ptsname_r(master.get(), name, sizeof name); error != 0) {
    throw std::system_error(error, std::generic_category(), "ptsname_r");
  }
  m_path = name;
  const int flags = ::fcntl(master.get(), F_GETFL);
  // readLine reads until EAGAIN and writeDue expects EAGAIN from a full terminal; on a blocking
  // descriptor either could stall the thread.
  if (flags < 0 || ::fcntl(master.get(), F_SETFL, flags | O_NONBLOCK) != 0) throw osError("fcntl master");

  // Kept open for the simulator's lifetime or until a hang-up. Without an open slave, reads on the
  // master fail with EIO once a client closes its end, which readLine takes as the end of the
  // line.
  UniqueFd slave(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (slave.get() < 0) throw osError(m_path.c_str());
  struct termios settings {};
  if (::tcgetattr(slave.get(), &settings) != 0) throw osError("tcgetattr");
  // No echo and no CR/LF translation before any client comes along.
  ::cfmakeraw(&settings);
  if (::tcsetattr(slave.get(), TCSANOW, &settings) != 0) throw osError("tcsetattr");

  UniqueFd wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wakeFd.get() < 0) throw osError("eventfd");

  m_masterFd = master.release();
  m_slaveFd = slave.release();
  m_wakeFd = wakeFd.release();
  try {
    m_thread = std::thread([this] { run(); });
  } catch (...) {
    closeLine();
    closeFd(m_wakeFd);
    throw;
  }
}

// The join comes before the closing, so the thread never polls a closed descriptor. On this path
// run() returns without closing the line, which leaves that to the destructor.
Simulator::~Simulator() {
  {
    std::lock_guard lock(m_mutex);
    m_stop = true;
  }
  m_changed.notify_all();
  wake();
  if (m_thread.joinable()) m_thread.join();
  closeLine();
  closeFd(m_wakeFd);
}

std::string Simulator::received() const {
  std::lock_guard lock(m_mutex);
  return m_received;
}

// `bytes` is a total since construction, not a number of new bytes, as m_received only grows.
bool Simulator::waitForReceived(std::size_t bytes, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, timeout, [&] { return m_received.size() >= bytes; });
}

std::vector<std::string> Simulator::commands() const {
  std::lock_guard lock(m_mutex);
  return m_commands;
}

void Simulator::sendRaw(std::string bytes, bool paced) {
  {
    std::lock_guard lock(m_mutex);
    // "Now" is the earliest start; queueSegment moves it back behind whatever is already queued.
    queueSegment(std::move(bytes), paced, Clock::now(), "raw bytes");
  }
  wake();
}

bool Simulator::waitUntilSent(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_mutex);
  // A hang-up ends the wait too, since bytes still queued then will not be sent; the result is
  // false if there are any.
  m_changed.wait_for(lock, timeout, [&] { return m_queue.empty() || m_hungUp; });
  return m_queue.empty();
}

// Blocks until the thread has closed the line. It must not be called from a log callback while the
// line is up, because that callback runs on the very thread this waits for.
void Simulator::hangUp() {
  std::unique_lock lock(m_mutex);
  if (m_hungUp) return;
  m_hangUpRequested = true;
  wake();
  m_changed.wait(lock, [&] { return m_hungUp || m_stop; });
}

bool Simulator::hungUp() const {
  std::lock_guard lock(m_mutex);
  return m_hungUp;
}

std::optional<HangUpReason> Simulator::hangUpReason() const {
  std::lock_guard lock(m_mutex);
  return m_hangUpReason;
}

int Simulator::termiosOf(struct termios& out) const {
  std::lock_guard lock(m_mutex);
  // The lock keeps run() from closing the descriptor during the call. The result is 0 or an errno
  // value.
  if (m_slaveFd < 0) return EBADF;
  return ::tcgetattr(m_slaveFd, &out) == 0 ? 0 : errno;
}

// An exception leaving a thread's function would end the whole program, so each one becomes a
// hang-up reason instead.
void Simulator::run() noexcept {
  std::optional<HangUpReason> reason;
  try {
    reason = loop();
    if (!reason) return;
  } catch (const std::exception& error) {
    // Out of memory or a throwing log callback: the line goes down below.
    reason = HangUpReason{true, std::string("internal error: ") + error.what()};
  } catch (...) {
    reason = HangUpReason{true, "internal error"};
  }
  {
    // The flag and the reason change under one lock, so whoever sees the line hung up can also
    // read why.
    std::lock_guard lock(m_mutex);
    closeLine();
    m_hungUp = true;
    m_hangUpReason = reason;
  }
  m_changed.notify_all();
  try {
    // The lock is released by now, so the callbacks may call hungUp() or hangUpReason() without a
    // deadlock.
    publishLog({reason->text});
    if (m_options.onHangUp) m_options.onHangUp();
  } catch (...) {
    // Nothing left to tell.
  }
}

std::optional<HangUpReason> Simulator::loop() {
  bool blocked = false;  // the slave's input queue is full: wait for POLLOUT
  std::optional<Clock::time_point> drainStart;
  int idleChecks = 0;
  for (;;) {
    std::vector<std::string> logs;
    std::optional<Clock::time_point> deadline;
    {
      std::lock_guard lock(m_mutex);
      if (m_stop) return std::nullopt;
      // A requested hang-up drops what is still queued; one caused by hangUpAfter waits for the
      // queue to empty.
      if (m_hangUpRequested) return HangUpReason{false, "hung up on request"};
      if (m_hangUpPending && m_queue.empty()) {
        // A hang-up discards what the client has not read yet, so let it read
        // the last reply first; two idle checks in a row also cover bytes
        // still on their way into the slave's input queue.
        const auto now = Clock::now();
        // Set once, so the limit runs from the first turn that found the queue empty, not from the
        // latest check.
        if (!drainStart) drainStart = now;
        int unread = 0;
        if (::ioctl(m_slaveFd, FIONREAD, &unread) != 0) unread = 0;
        idleChecks = unread == 0 ? idleChecks + 1 : 0;
        if (idleChecks >= 2 || now - *drainStart >= kHangUpDrainLimit) {
          const int n = m_options.hangUpAfter;
          return HangUpReason{
              false, "hung up after " + std::to_string(n) + (n == 1 ? " command" : " commands") + ", as asked"};
        }
        // Nothing signals that the client has read its bytes, so the loop has to come back and
        // look.
        deadline = now + kHangUpDrainCheck;
      }
      // While blocked only POLLOUT can help, and a deadline already past would make ppoll return
      // at once, over and over. The front is enough, as later segments start no earlier than it
      // ends.
      if (!blocked && !m_queue.empty()) deadline = nextDue(m_queue.front());
    }
    struct timespec timeout {};
    if (deadline) {
      // A past deadline becomes a zero timeout, since ppoll refuses a negative one. 1.5 s left
      // gives tv_sec 1 and tv_nsec 500000000.
      const auto left = std::max(std::chrono::nanoseconds::zero(), *deadline - Clock::now());
      timeout.tv_sec = static_cast<time_t>(left.count() / kNanosPerSecond);
      timeout.tv_nsec = static_cast<long>(left.count() % kNanosPerSecond);
    }
    struct pollfd fds[2] = {{m_masterFd, static_cast<short>(POLLIN | (blocked ? POLLOUT : 0)), 0},
                            {m_wakeFd, POLLIN, 0}};
    if (::ppoll(fds, 2, deadline ? &timeout : nullptr, nullptr) < 0) {
      if (errno == EINTR) continue;
      return lineFailure("ppoll", errno);
    }
    if (fds[1].revents & POLLIN) {
      // One read resets the eventfd's count to zero, so several wake-ups cost a single turn.
      std::uint64_t count = 0;
      // Non-blocking; a failed drain only means one extra turn.
      [[maybe_unused]] const auto drained = ::read(m_wakeFd, &count, sizeof count);
    }
    if (fds[0].revents & POLLNVAL) return lineFailure("ppoll", EBADF);
    if (fds[0].revents & POLLOUT) blocked = false;
    // Hang-up and error go through read() as well, which supplies the errno for the reason.
    // Reading before writing lets an unpaced reply without delay leave in the same turn.
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      if (auto gone = readLine(logs)) return gone;
    }
    if (!blocked) {
      if (auto gone = writeDue(blocked, logs)) return gone;
    }
    publishLog(logs);
  }
}

std::optional<HangUpReason> Simulator::readLine(std::vector<std::string>& logs) {
  char buffer[512];
  for (;;) {
    const ssize_t count = ::read(m_masterFd, buffer, sizeof buffer);
    if (count > 0) {
      // One arrival time serves every command in this chunk.
      const auto now = Clock::now();
      const std::string_view bytes(buffer, static_cast<std::size_t>(count));
      std::lock_guard lock(m_mutex);
      m_received.append(bytes);
      // Queued before the lines are handled, so the echo of a command goes out ahead of its reply.
      if (m_options.echo) queueSegment(std::string(bytes), m_options.paced, now, "echo");
      for (const auto& line : m_splitter.feed(bytes)) handleLine(line, now, logs);
      m_changed.notify_all();
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return std::nullopt;
    // EIO or end of file: the slave side is gone for good.
    return count == 0 ? HangUpReason{true, "the line failed: read: end of file"} : lineFailure("read", errno);
  }
}

// The caller holds m_mutex. Every line is recorded in m_commands, even one that is then ignored.
void Simulator::handleLine(const std::string& line, Clock::time_point now, std::vector<std::string>& logs) {
  m_commands.push_back(line);
  const auto command = parseCommand(line);
  const auto counter = command ? m_counters.find(command->address) : m_counters.end();
  // Once a hang-up is pending, even a valid command is ignored, so no further reply can hold it
  // up.
  if (counter == m_counters.end() || m_hangUpPending) {
    logs.push_back("ignored " + escapeBytes(line) + "\\r");
    return;
  }
  logs.push_back("received " + escapeBytes(line) + "\\r");
  if (command->kind == CommandKind::Read) {
    // The cast drops the fraction: 2.9 s after a reset to 100 the reply says 102.
    const auto running = std::chrono::duration_cast<std::chrono::seconds>(now - counter->second.since);
    queueReply(readReply(counter->second.base + running.count(), command->address), m_options.replyDelayMs, now, logs);
  } else {
    // The counter is set whether or not a reply follows.
    counter->second = Counter{command->value, now};
    if (m_options.resetReplyDelayMs >= 0) {
      queueReply(readReply(command->value, command->address), m_options.resetReplyDelayMs, now, logs);
    }
  }
  // Counts reads and resets alike, answered or not. The count stays untouched while the limit is
  // 0.
  if (m_options.hangUpAfter > 0 && ++m_commandsForUs >= m_options.hangUpAfter) {
    m_hangUpPending = true;
    logs.push_back("hanging up once the reply is out");
  }
}

void Simulator::queueReply(std::string body, int delayMs, Clock::time_point now, std::vector<std::string>& logs) {
  if (m_options.silent) {
    logs.push_back("silent: no reply");
    return;
  }
  body.pop_back();  // the CR goes after the padding
  std::string bytes = m_options.garbage + body + std::string(m_options.overlongBy, kOverlongFill) + '\r';
  const auto start = now + std::chrono::milliseconds(delayMs);
  const std::size_t splitAt = m_options.splitAt;
  // Splitting at or past the end would leave nothing for a second part. The position counts from
  // the first garbage byte: with 2 of those, a split at 5 sends them and "DRC" first.
  if (splitAt == 0 || splitAt >= bytes.size()) {
    queueSegment(std::move(bytes), m_options.paced, start, "reply");
    return;
  }
  std::string rest = bytes.substr(splitAt);
  bytes.resize(splitAt);
  queueSegment(std::move(bytes), m_options.paced, start, "reply, first part");
  // Must follow the first call, which has just moved m_lineFreeAt to the end of the first part;
  // the gap counts from there.
  queueSegment(std::move(rest), m_options.paced, m_lineFreeAt + std::chrono::milliseconds(m_options.splitGapMs),
               "reply, second part");
}

void Simulator::queueSegment(std::string bytes, bool paced, Clock::time_point start, std::string label) {
  // The caller holds m_mutex. An empty segment could stay queued for good, because writeDue
  // removes segments only after writing something.
  if (bytes.empty()) return;
  // One line: a segment starts no earlier than the previous one ends.
  start = std::max(start, m_lineFreeAt);
  // An unpaced segment takes no line time, so the next one may start at the same instant.
  m_lineFreeAt = paced ? start + device::lineTime(bytes.size()) : start;
  m_queue.push_back(Segment{std::move(bytes), 0, paced, start, std::move(label)});
}

// Counts from the segment's first byte, including bytes already sent. The result is never below
// `sent`, because writeDue subtracts that from it in unsigned arithmetic.
std::size_t Simulator::dueBytes(const Segment& segment, Clock::time_point now) const {
  if (now < segment.start) return segment.sent;
  if (!segment.paced) return segment.bytes.size();
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - segment.start);
  if (elapsed >= device::lineTime(segment.bytes.size())) return segment.bytes.size();
  return std::max(device::bytesSentWithin(elapsed), segment.sent);
}

Simulator::Clock::time_point Simulator::nextDue(const Segment& segment) const {
  if (!segment.paced) return segment.start;
  // A paced byte is due when its own time on the line has passed: with 3 bytes sent, that is the
  // time of 4 bytes after the start.
  return segment.start + device::lineTime(segment.sent + 1);
}

// Works in three steps: copy the due bytes under the lock, write them without it, then lock again
// to count them off. Other threads can queue more meanwhile, but only at the back.
std::optional<HangUpReason> Simulator::writeDue(bool& blocked, std::vector<std::string>& logs) {
  std::string due;
  {
    std::lock_guard lock(m_mutex);
    const auto now = Clock::now();
    // A bounded slice: the terminal takes a few KiB at a time, so copying a whole flood each call is waste.
    constexpr std::size_t kMaxSlice = std::size_t{64} * 1024;
    for (const auto& segment : m_queue) {
      const std::size_t count = dueBytes(segment, now);
      due.append(segment.bytes, segment.sent, std::min(count - segment.sent, kMaxSlice - due.size()));
      // Going past a segment that is not fully due would send later bytes ahead of its remainder.
      if (count < segment.bytes.size() || due.size() >= kMaxSlice) break;
    }
  }
  std::size_t written = 0;
  while (written < due.size()) {
    const ssize_t count = ::write(m_masterFd, due.data() + written, due.size() - written);
    if (count > 0) {
      written += static_cast<std::size_t>(count);
    } else if (count < 0 && errno == EINTR) {
      continue;
    } else if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Makes the loop ask for POLLOUT and stop writing until it comes; the unsent bytes stay in
      // the queue.
      blocked = true;
      break;
    } else {
      // A write that returns 0 sets no errno, so EIO stands in.
      return lineFailure("write", count < 0 ? errno : EIO);
    }
  }
  if (written == 0) return std::nullopt;
  {
    std::lock_guard lock(m_mutex);
    // Only this thread removes from the queue, so its front is what we wrote from.
    while (written > 0) {
      Segment& segment = m_queue.front();
      // One write can span segments: with 10 bytes written and 4 left in the front one, it takes 4
      // and is removed, and the next takes 6.
      const std::size_t taken = std::min(written, segment.bytes.size() - segment.sent);
      segment.sent += taken;
      written -= taken;
      if (segment.sent == segment.bytes.size()) {
        logs.push_back("sent " + segment.label + ": " + escapeBytes(segment.bytes));
        m_queue.pop_front();
      }
    }
  }
  m_changed.notify_all();
  return std::nullopt;
}

// No other thread may be using the descriptors: run() calls this under m_mutex, the constructor
// when no thread has started, and the destructor after the join.
void Simulator::closeLine() {
  closeFd(m_masterFd);
  closeFd(m_slaveFd);
}

void Simulator::wake() const {
  const std::uint64_t one = 1;
  // Only EINTR is retried. If the count is full the write fails with EAGAIN, but the eventfd is
  // then readable anyway.
  while (::write(m_wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// Called without m_mutex held, so a slow log callback does not block other threads' calls.
void Simulator::publishLog(const std::vector<std::string>& logs) const {
  if (!m_options.log) return;
  for (const auto& line : logs) m_options.log(line);
}

}  // namespace battery::sim
