// Benchmark helpers: pty set-up with posix_openpt, paced writes with
// clock_nanosleep on absolute CLOCK_MONOTONIC deadlines (the clock behind
// steady_clock), and counters from /proc/self.
#include "bench/support.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "device/line_settings.h"

namespace battery::bench {

namespace fs = std::filesystem;

namespace {

// Takes the reason from errno, so call it straight after the failed call, before anything else can
// overwrite errno.
[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// Splits the time since the clock's epoch into whole seconds and the remaining nanoseconds: 2.5 s
// becomes {2, 500000000}. The time must not lie before the epoch, since a negative remainder is no
// valid tv_nsec.
timespec toTimespec(Clock::time_point when) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  return {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

}  // namespace

RawPty::RawPty() {
  m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m_master < 0) fail("posix_openpt");
  // The slave cannot be opened until the master has been granted and unlocked, so this comes
  // before the open below.
  if (::grantpt(m_master) < 0 || ::unlockpt(m_master) < 0) fail("grantpt/unlockpt");
  // ptsname may return a static buffer that a later call overwrites, hence the copy in
  // m_slavePath.
  const char* name = ::ptsname(m_master);
  if (!name) fail("ptsname");
  m_slavePath = name;
  m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m_slave < 0) fail("open pty slave");
  // Master and slave share one termios: raw, so nothing is echoed or translated.
  termios tio{};
  if (::tcgetattr(m_slave, &tio) < 0) fail("tcgetattr");
  ::cfmakeraw(&tio);
  if (::tcsetattr(m_slave, TCSANOW, &tio) < 0) fail("tcsetattr");
}

RawPty::~RawPty() {
  if (m_slave >= 0) ::close(m_slave);
  if (m_master >= 0) ::close(m_master);
}

// Makes the master non-blocking for the length of the loop, so an empty line ends it instead of
// hanging it, then puts the old flags back. The flag applies to every user of the open master: a
// writeAll running meanwhile could get EAGAIN and throw. Call it between writes, from the thread
// that writes.
std::size_t RawPty::drain() const {
  const int flags = ::fcntl(m_master, F_GETFL);
  ::fcntl(m_master, F_SETFL, flags | O_NONBLOCK);
  std::size_t total = 0;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(m_master, buffer, sizeof buffer);
    if (n > 0) {
      total += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Nothing left to read, end of file and any other error all end the loop; the bytes counted so
    // far are still returned.
    break;
  }
  ::fcntl(m_master, F_SETFL, flags);
  return total;
}

ComRoots::ComRoots(const std::string& com1Target) {
  // mkdtemp replaces the X's in place, so this must be a writable array, not a pointer to a
  // literal.
  char pattern[] = "/tmp/battery-age-bench-XXXXXX";
  if (!::mkdtemp(pattern)) fail("mkdtemp");
  m_dir = pattern;
  fs::create_directories(m_dir / "dev");
  fs::create_directories(m_dir / "sys");
  fs::create_symlink(com1Target, m_dir / "dev" / "COM1");
}

ComRoots::~ComRoots() {
  std::error_code ec;
  // The error_code overload reports failure without throwing out of the destructor. The COM1 link
  // itself is removed, not the pty it points to.
  fs::remove_all(m_dir, ec);
}

serial::PortRoots ComRoots::roots() const { return {(m_dir / "sys").string(), (m_dir / "dev").string()}; }

namespace {

serial::SerialPort::Options optionsFor(const ComRoots& roots) {
  serial::SerialPort::Options options;
  options.system = battery::serial::linuxPortOptions(roots.roots());
  return options;
}

}  // namespace

// The dispatcher keeps `this` to reach the loop, so the object must stay where it was built.
PortOnPty::PortOnPty(std::function<void()> onDispatch)
    : port(
          [this, onDispatch = std::move(onDispatch)](std::function<void()> fn) {
            if (onDispatch) onDispatch();
            loop.post(std::move(fn));
          },
          optionsFor(roots)) {
  port.setCommPort("COM1");
}

bool PortOnPty::open() {
  port.setActive(true);
  if (port.Active()) return true;
  std::fprintf(stderr, "cannot open the pty as COM1\n");
  return false;
}

void sleepUntil(Clock::time_point when) {
  const timespec deadline = toTimespec(when);
  // clock_nanosleep returns its error instead of setting errno. The deadline is absolute, so a
  // sleep cut short by a signal restarts unchanged, and one already past returns at once.
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

Clock::time_point writePaced(int fd, std::string_view bytes) {
  Clock::time_point first{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) sleepUntil(first + device::lineTime(i));
    writeAll(fd, bytes.substr(i, 1));
    // Byte 0 goes out without a wait, and its stamp is the base for all later deadlines. Empty
    // input never gets here and returns a default time point.
    if (i == 0) first = Clock::now();
  }
  return first;
}

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write to pty master");
    }
    // A write may take only part: if 8 of 21 bytes went out, the next round sends the other 13.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

long statusKb(std::string_view field, int pid) {
  std::ifstream in(pid == 0 ? std::string("/proc/self/status") : "/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // The colon must follow directly, so a field name that is only the beginning of a longer one
    // does not match. For "VmHWM:   1234 kB", strtol skips the blanks and stops at the unit,
    // giving 1234.
    if (line.size() > field.size() && line.compare(0, field.size(), field) == 0 && line[field.size()] == ':') {
      return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    }
  }
  return -1;
}

std::vector<ThreadSwitches> threadSwitches() {
  std::vector<ThreadSwitches> threads;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/task", ec)) {
    ThreadSwitches t;
    t.tid = std::atoi(entry.path().filename().c_str());
    std::ifstream comm(entry.path() / "comm");
    std::getline(comm, t.name);
    std::ifstream status(entry.path() / "status");
    std::string line;
    bool seen = false;
    while (std::getline(status, line)) {
      if (line.starts_with("voluntary_ctxt_switches:")) {
        t.voluntary = std::atoll(line.c_str() + line.find(':') + 1);
        seen = true;
      } else if (line.starts_with("nonvoluntary_ctxt_switches:")) {
        t.involuntary = std::atoll(line.c_str() + line.find(':') + 1);
      }
    }
    // A thread that ended while we looked has no status left to read.
    if (seen) threads.push_back(std::move(t));
  }
  return threads;
}

// The kernel's thread id, the same number that names the directories in /proc/self/task, so
// measureIdle can find its own thread there.
int currentTid() { return static_cast<int>(::syscall(SYS_gettid)); }

namespace {

double cpuMs(clockid_t clock) {
  timespec ts{};
  ::clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

}  // namespace

// Takes the switch counts and CPU clocks before and after a sleep on the calling thread, and
// subtracts. If the process clock goes from 12.0 to 15.0 ms and this thread's from 1.0 to 1.2,
// cpuMs is 2.8.
IdleCost measureIdle(std::chrono::milliseconds duration) {
  const int self = currentTid();
  std::map<int, ThreadSwitches> before;
  for (auto& t : threadSwitches()) before[t.tid] = t;
  // Our own readings nest inside the process's, so the difference below cannot go negative.
  const double processBefore = cpuMs(CLOCK_PROCESS_CPUTIME_ID);
  const double ownBefore = cpuMs(CLOCK_THREAD_CPUTIME_ID);
  const auto start = Clock::now();
  sleepUntil(start + duration);
  const auto end = Clock::now();
  const double ownAfter = cpuMs(CLOCK_THREAD_CPUTIME_ID);
  const double processAfter = cpuMs(CLOCK_PROCESS_CPUTIME_ID);

  IdleCost cost;
  cost.seconds = std::chrono::duration<double>(end - start).count();
  // The measuring thread's own wake-up is not the program's.
  cost.cpuMs = (processAfter - processBefore) - (ownAfter - ownBefore);
  // A thread that ended during the stretch is no longer listed, so its switches are not counted,
  // though its CPU time remains in the process clock.
  for (auto& t : threadSwitches()) {
    if (t.tid == self) continue;
    // A thread started during the stretch counts from zero.
    if (auto it = before.find(t.tid); it != before.end()) {
      t.voluntary -= it->second.voluntary;
      t.involuntary -= it->second.involuntary;
    }
    cost.voluntary += t.voluntary;
    cost.involuntary += t.involuntary;
    cost.wakeUps += t.voluntary + t.involuntary;
    cost.perThread.push_back(t);
  }
  return cost;
}

std::string describe(const IdleCost& cost) {
  std::ostringstream out;
  out << "  over " << fixed(cost.seconds, 2) << " s: cpu " << fixed(cost.cpuMs, 3) << " ms, wake-ups " << cost.wakeUps
      << "\n";
  for (const auto& t : cost.perThread) {
    out << "    thread " << t.tid << " (" << t.name << "): " << t.voluntary << " voluntary, " << t.involuntary
        << " involuntary\n";
  }
  return out.str();
}

// Divides by the measured seconds, which must not be zero: 25 wake-ups and 4 ms of CPU in 10 s
// give "2.50 /s" and "0.400 ms/s".
std::string formatIdle(const IdleCost& cost) {
  return fixed(static_cast<double>(cost.wakeUps) / cost.seconds, 2) + " /s (" + std::to_string(cost.voluntary) +
         " voluntary + " + std::to_string(cost.involuntary) + " involuntary in " + fixed(cost.seconds, 0) +
         " s), CPU " + fixed(cost.cpuMs / cost.seconds, 3) + " ms/s";
}

}  // namespace battery::bench
