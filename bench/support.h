// Shared pieces of the benchmark programs: a raw pseudo-terminal the bench
// drives from the master side, a temporary /dev root that maps COM1 to it, a
// SerialPort on it, byte-paced writing, order statistics, and process
// counters read from /proc.
//
// Every program prints its results as Markdown table rows
// ("| metric | value | goal |") on standard output and its details on
// standard error; scripts/bench puts the rows of all programs into one table.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/results.h"
#include "platform/serial/event_loop.h"
#include "platform/serial/linux/linux_port_options.h"
#include "platform/serial/linux/port_names.h"
#include "platform/serial/serial_port.h"

namespace battery::bench {

// A pseudo-terminal in raw mode. The bench writes to and reads from the
// master; the device under test opens the slave by its path. The bench keeps
// a slave descriptor of its own so the master never sees a hang-up while the
// port under test is closed.
class RawPty {
 public:
  RawPty();
  ~RawPty();
  RawPty(const RawPty&) = delete;
  RawPty& operator=(const RawPty&) = delete;

  int master() const { return m_master; }
  const std::string& slavePath() const { return m_slavePath; }
  // Reads and drops whatever the port under test wrote so far.
  std::size_t drain() const;

 private:
  int m_master = -1;
  int m_slave = -1;
  std::string m_slavePath;
};

// A temporary directory with dev/COM1 -> the pty's slave and an empty sys/,
// so a port named "COM1" opens the pty. Removed on destruction.
class ComRoots {
 public:
  explicit ComRoots(const std::string& com1Target);
  ~ComRoots();
  ComRoots(const ComRoots&) = delete;
  ComRoots& operator=(const ComRoots&) = delete;
  serial::PortRoots roots() const;

 private:
  std::filesystem::path m_dir;
};

// The port under test: a SerialPort named COM1 that reaches the slave of a
// raw pty, with its announcements posted to an EventLoop the bench runs.
// `onDispatch`, when given, runs on the port's I/O thread for each
// announcement right before it is posted: the moment a cluster was cut.
// The port is closed until open().
class PortOnPty {
 public:
  explicit PortOnPty(std::function<void()> onDispatch = {});
  PortOnPty(const PortOnPty&) = delete;
  PortOnPty& operator=(const PortOnPty&) = delete;

  // Opens COM1; false, with a line on standard error, when that fails.
  bool open();

  // Declared in this order so the port goes first, while its loop still exists.
  RawPty pty;
  ComRoots roots{pty.slavePath()};
  serial::EventLoop loop;
  serial::SerialPort port;
};

// Writes `bytes` to `fd` one at a time at line pace: byte i at first + i byte
// times, on absolute deadlines so late wake-ups do not add up. Returns the
// time taken right after byte 0 was written.
Clock::time_point writePaced(int fd, std::string_view bytes);

// Writes all of `bytes`, blocking as long as it takes.
void writeAll(int fd, std::string_view bytes);

void sleepUntil(Clock::time_point when);

// A field of /proc/<pid>/status in kB ("VmHWM", "VmRSS"), this process's by
// default; -1 when absent.
long statusKb(std::string_view field, int pid = 0);

// Context switches (voluntary + involuntary) of one thread of this process.
struct ThreadSwitches {
  int tid = 0;
  std::string name;
  long long voluntary = 0;
  long long involuntary = 0;
};
std::vector<ThreadSwitches> threadSwitches();
int currentTid();

// Wake-ups and CPU time of this whole process over a quiet stretch, leaving
// out the thread that measures (it only sleeps).
struct IdleCost {
  double seconds = 0;
  double cpuMs = 0;
  long long wakeUps = 0;  // voluntary + involuntary switches
  long long voluntary = 0;
  long long involuntary = 0;
  std::vector<ThreadSwitches> perThread;  // differences over the stretch
};
IdleCost measureIdle(std::chrono::milliseconds duration);
// Per-thread lines for the details log.
std::string describe(const IdleCost& cost);
// "0.00 /s (0 voluntary + 0 involuntary in 10 s), CPU 0.002 ms/s".
std::string formatIdle(const IdleCost& cost);

}  // namespace battery::bench
