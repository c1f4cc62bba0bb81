// battery-age-cli against the simulated device: whole runs of the program,
// from exec to exit, next to the time the line itself needs.
//
// The floor of a run is what no program could beat on a 2400-baud line:
// every byte written and read at 10 bits per byte, plus, for each address
// that does not answer, the time the program must give a device to start its
// answer (the default timeout), and for a reset the 200 ms a device is given
// to settle before the read-back. The simulator answers at once, so a run
// that ends at the reply's CR sits near its floor; the goal is within 1.2
// times it. Over a pseudo-terminal a command arrives at once (the simulator
// paces only what it sends), so a run may come in a little under the floor.
//
// Usage: battery-age-bench-cli PATH-TO-CLI [runs]   (default 10 runs of read and reset, 3 scans)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support.h"
#include "cli/device_link.h"
#include "device/commands.h"
#include "device/line_settings.h"
#include "sim/simulator.h"

extern char** environ;

using namespace battery;
using bench::Clock;

namespace {

constexpr std::size_t kReplyBytes = 21;  // "DRC:0123:04:05:06,00\r"

// Runs the program with its output thrown away; returns the wall time in ms, or -1 when it failed.
double timedRun(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  const double ms = bench::toMs(Clock::now() - start);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

double ms(std::chrono::nanoseconds d) { return std::chrono::duration<double, std::milli>(d).count(); }

void report(const std::string& what, const std::vector<double>& times, double floorMs) {
  for (const double t : times) {
    if (t < 0) {
      bench::row("cli: " + what, "a run failed", "-");
      return;
    }
  }
  const auto s = bench::summarize(times);
  bench::row("cli: " + what + ", wall time min / median / p99 / max (" + std::to_string(s.count) + " runs)",
             bench::formatSummary(s, 1, "ms") + "; floor " + bench::fixed(floorMs, 1) + " ms, median / floor " +
                 bench::fixed(s.median / floorMs, 2),
             "<= 1.2 x floor");
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: battery-age-bench-cli PATH-TO-CLI [runs]\n");
    return 2;
  }
  const std::string cli = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
  const double turnRound = static_cast<double>(cli::kDefaultReplyTimeout.count());
  const std::size_t readBytes = device::readCommand("00").size();
  const std::size_t resetBytes = device::resetCommand("00").size();

  sim::Simulator simulator({.addresses = {"03", "17"}});
  const std::string port = simulator.path();

  const double readFloor = ms(device::lineTime(readBytes + kReplyBytes));
  std::vector<double> reads;
  for (int i = 0; i < runs; ++i) reads.push_back(timedRun({cli, "read", "--port", port, "--address", "03"}));
  report("read (7 bytes out, 21 back)", reads, readFloor);

  // Quiet before the read-back and after its answer, so no late or second answer passes for it.
  const double quiet = static_cast<double>(cli::resetQuietSpan(cli::kDefaultReplyTimeout).count());
  const double resetFloor = ms(device::lineTime(resetBytes)) + quiet + readFloor + quiet;
  std::vector<double> resets;
  for (int i = 0; i < runs; ++i) resets.push_back(timedRun({cli, "reset", "--port", port, "--address", "17"}));
  report("reset (20 bytes out, quiet, a read, quiet)", resets, resetFloor);

  const int addresses = device::kLastAddress - device::kFirstAddress + 1;
  const int silent = addresses - 2;
  const double scanFloor = ms(device::lineTime(addresses * readBytes + 2 * kReplyBytes)) + silent * turnRound;
  std::vector<double> scans;
  for (int i = 0; i < std::max(1, runs / 3); ++i) scans.push_back(timedRun({cli, "scan", "--port", port}));
  report("scan (32 addresses, 2 answering, 200 ms for each silent one)", scans, scanFloor);
  return 0;
}
