// What a SerialPort costs while nothing happens.
//
// The main thread owns a SerialPort whose announcements go to an EventLoop
// run by an owner thread, as in a program without a toolkit. A measuring
// thread then sleeps through a quiet stretch twice, first with the port
// closed, then open on the slave of a raw pty that stays silent, and counts
// the process's CPU time and the context switches of every thread but its
// own. A quiet receiver sleeps in poll() without a time-out, so the goal is
// no wake-ups at all.
//
// Usage: battery-age-bench-idle [seconds per stretch]   (default 10)
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "bench/support.h"

using namespace battery;
using namespace std::chrono_literals;

namespace {

void report(const char* state, const bench::IdleCost& cost) {
  std::fprintf(stderr, "SerialPort %s:\n%s", state, bench::describe(cost).c_str());
  bench::row(std::string("idle, SerialPort process, port ") + state + ": wake-ups, CPU", bench::formatIdle(cost),
             "0 wake-ups while quiet");
}

}  // namespace

int main(int argc, char* argv[]) {
  const auto stretch = std::chrono::milliseconds(argc > 1 ? std::max(1, std::atoi(argv[1])) * 1000 : 10000);

  std::atomic<bool> stop = false;
  bench::PortOnPty rig;
  auto& port = rig.port;
  auto& loop = rig.loop;
  port.OnRxClusterEvent = [](serial::SerialPort& sender) { sender.TakeFirstCluster(); };

  std::thread owner([&] { loop.runUntil([&] { return stop.load(); }, 24h); });

  // Let the threads settle into their waits first.
  std::this_thread::sleep_for(500ms);
  const auto closed = bench::measureIdle(stretch);

  if (!rig.open()) {
    stop = true;
    loop.post([] {});
    owner.join();
    return 1;
  }
  std::this_thread::sleep_for(500ms);
  const auto open = bench::measureIdle(stretch);
  port.setActive(false);

  stop = true;
  loop.post([] {});
  owner.join();

  report("closed", closed);
  report("open, line quiet", open);
  return 0;
}
