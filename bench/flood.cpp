// A 1 MiB burst: how fast a SerialPort takes it in, and what it costs in memory.
//
// A SerialPort opens COM1, the slave of a raw pty, with its announcements on
// an EventLoop on the main thread; the handler takes each cluster and checks
// it against the burst, byte for byte. A writer thread writes the whole burst
// to the master at once (the pty blocks it while the port's side is full).
// Time runs from right before the first write() to the handler that took
// the last byte; peak memory is VmHWM after the burst minus VmHWM before it,
// with the burst's own buffer already in place.
//
// Usage: battery-age-bench-flood [MiB]   (default 1)
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "bench/support.h"

using namespace battery;
using namespace std::chrono_literals;
using bench::Clock;

int main(int argc, char* argv[]) {
  const std::size_t mib = argc > 1 ? static_cast<std::size_t>(std::max(1, std::atoi(argv[1]))) : 1;
  std::string burst(mib << 20, '\0');
  // Every byte value, no period that lines up with a read size.
  for (std::size_t i = 0; i < burst.size(); ++i) burst[i] = static_cast<char>((i * 131) ^ (i >> 8));

  std::size_t received = 0, clusters = 0, largest = 0;
  bool intact = true;
  Clock::time_point lastByte{};
  bench::PortOnPty rig;
  auto& port = rig.port;
  port.OnRxClusterEvent = [&](serial::SerialPort& sender) {
    const std::string bytes = sender.TakeFirstCluster();
    const bool fits = received + bytes.size() <= burst.size();
    intact = intact && fits && std::memcmp(bytes.data(), burst.data() + received, bytes.size()) == 0;
    received += bytes.size();
    ++clusters;
    largest = std::max(largest, bytes.size());
    if (received >= burst.size()) lastByte = Clock::now();
  };
  if (!rig.open()) return 1;
  std::this_thread::sleep_for(300ms);

  const long hwmBefore = bench::statusKb("VmHWM");
  const long rssBefore = bench::statusKb("VmRSS");
  std::atomic<long long> firstByteNs = 0;
  std::thread writer([&] {
    firstByteNs = Clock::now().time_since_epoch().count();
    bench::writeAll(rig.pty.master(), burst);
  });
  const bool done = rig.loop.runUntil([&] { return received >= burst.size(); }, 60s);
  writer.join();
  const long hwmAfter = bench::statusKb("VmHWM");
  port.setActive(false);

  if (!done) {
    std::fprintf(stderr, "only %zu of %zu bytes arrived within 60 s\n", received, burst.size());
    return 1;
  }
  const Clock::time_point first{Clock::duration(firstByteNs.load())};
  const double ms = bench::toMs(lastByte - first);
  const double grewMiB = static_cast<double>(hwmAfter - hwmBefore) / 1024.0;
  std::fprintf(
      stderr,
      "%zu bytes in %zu clusters (largest %zu bytes) in %.1f ms; %s; VmRSS before %ld kB, VmHWM %ld -> %ld kB\n",
      received, clusters, largest, ms, intact ? "intact and in order" : "NOT INTACT", rssBefore, hwmBefore, hwmAfter);
  const std::string size = std::to_string(mib) + " MiB";
  bench::row(size + " flood: first byte written -> last byte handled",
             bench::fixed(ms, 0) + " ms = " + bench::fixed(static_cast<double>(mib) / (ms / 1000.0), 1) + " MiB/s, " +
                 std::to_string(clusters) + " clusters, " + (intact ? "intact" : "NOT INTACT"),
             "absorbed in < 1 s");
  bench::row(size + " flood: peak memory growth (VmHWM)", bench::fixed(grewMiB, 2) + " MiB", "< 64 MiB extra");
  return intact ? 0 : 1;
}
