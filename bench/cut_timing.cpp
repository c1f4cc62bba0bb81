// When are replies cut, and how long until the owner has handled them?
//
// A SerialPort opens COM1, which is the slave of a raw pty; its announcements
// run on an EventLoop on the main thread, as they would on a user-interface
// thread. A writer thread plays the device: after a quiet line it writes a
// 21-byte reply at 2400-baud pace on the master, time-stamping right after
// byte 1 went out. The dispatcher is called on the port's I/O thread right
// after a cluster is cut and queued, so its time stamp is the cut time; the
// handler takes the cluster and stamps when it is done.
//
// Per reply: first byte -> cut (the rule puts it between about 175 and
// 325 ms; this receiver sleeps until the window's end, so about 250.9 ms),
// lateness = cut - (first byte + 250 ms + 0.043 ms x bytes cut), and the
// hand-off = cut -> handler returned.
//
// Usage: battery-age-bench-cut [replies]   (default 40)
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/support.h"
#include "platform/serial/cluster_rule.h"

using namespace battery;
using namespace std::chrono_literals;
using bench::Clock;

namespace {

// What the device answers to a read: 21 bytes.
const std::string kReply = "DRC:0123:04:05:06,00\r";
constexpr auto kQuietGap = 600ms;

struct Cut {
  Clock::time_point cutAt;
  Clock::time_point handledAt;
  std::size_t bytes = 0;
  std::size_t receivedBefore = 0;  // bytes of earlier clusters
};

}  // namespace

int main(int argc, char* argv[]) {
  const int replies = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Clock::time_point> cutTimes;  // stamped on the I/O thread
  std::vector<Cut> cuts;                   // completed on the loop thread
  std::size_t received = 0;

  bench::PortOnPty rig([&] {
    const auto now = Clock::now();
    std::lock_guard lock(mutex);
    cutTimes.push_back(now);
  });
  auto& loop = rig.loop;
  rig.port.OnRxClusterEvent = [&](serial::SerialPort& sender) {
    const std::string bytes = sender.TakeFirstCluster();
    const auto done = Clock::now();
    std::lock_guard lock(mutex);
    Cut cut;
    cut.cutAt = cutTimes.front();
    cutTimes.pop_front();
    cut.handledAt = done;
    cut.bytes = bytes.size();
    cut.receivedBefore = received;
    received += bytes.size();
    cuts.push_back(cut);
    changed.notify_all();
  };
  if (!rig.open()) return 1;

  std::vector<Clock::time_point> firstBytes(static_cast<std::size_t>(replies));
  std::atomic<bool> writerDone = false;
  bool lost = false;
  std::thread writer([&] {
    std::mt19937 random(2400);
    // A little jitter so the replies do not keep one phase against anything periodic.
    std::uniform_int_distribution<int> jitterUs(0, 50000);
    auto lastCut = Clock::now();
    for (int i = 0; i < replies; ++i) {
      bench::sleepUntil(lastCut + kQuietGap + std::chrono::microseconds(jitterUs(random)));
      firstBytes[static_cast<std::size_t>(i)] = bench::writePaced(rig.pty.master(), kReply);
      std::unique_lock lock(mutex);
      const std::size_t want = kReply.size() * static_cast<std::size_t>(i + 1);
      if (!changed.wait_for(lock, 3s, [&] { return received >= want; })) {
        lost = true;
        break;
      }
      lastCut = cuts.back().cutAt;
    }
    writerDone = true;
    loop.post([] {});
  });
  loop.runUntil([&] { return writerDone.load(); }, std::chrono::milliseconds(replies * 3000 + 5000));
  writer.join();
  rig.port.setActive(false);

  std::vector<double> delays, lateness, handoff;
  std::size_t whole = 0;
  std::fprintf(stderr, "reply  bytes  first->cut ms  lateness ms  cut->handled us\n");
  for (const Cut& cut : cuts) {
    // A reply cut as one cluster starts at a multiple of its length.
    const bool isWhole = cut.bytes == kReply.size() && cut.receivedBefore % kReply.size() == 0;
    if (!isWhole) {
      std::fprintf(stderr, "  cluster of %zu bytes after %zu bytes: not one whole reply\n", cut.bytes,
                   cut.receivedBefore);
      continue;
    }
    ++whole;
    const auto index = cut.receivedBefore / kReply.size();
    const auto first = firstBytes[index];
    const double delay = bench::toMs(cut.cutAt - first);
    const double late = bench::toMs(cut.cutAt - (first + serial::windowLength(cut.bytes)));
    const double hand = bench::toMs(cut.handledAt - cut.cutAt) * 1000.0;
    delays.push_back(delay);
    lateness.push_back(late);
    handoff.push_back(hand);
    std::fprintf(stderr, "%5zu  %5zu  %13.3f  %11.3f  %15.1f\n", index + 1, cut.bytes, delay, late, hand);
  }
  if (lost) std::fprintf(stderr, "a reply was not cut within 3 s; stopped early\n");

  const auto late = bench::summarize(lateness);
  const auto hand = bench::summarize(handoff);
  bench::row("cut: replies of 21 bytes cut as one cluster each",
             std::to_string(whole) + " of " + std::to_string(replies), "all");
  bench::row("cut: first byte -> cut, min / median / p99 / max",
             bench::formatSummary(bench::summarize(delays), 2, "ms"), "within 175-325 ms (here 250.9 ms + lateness)");
  bench::row("cut: lateness after window end (250 ms + 0.043 ms x bytes), min / median / p99 / max",
             bench::formatSummary(late, 3, "ms"), "p99 <= 2 ms");
  bench::row("hand-off: cut -> handler returned, SerialPort + EventLoop, median / p99",
             bench::fixed(hand.median, 0) + " / " + bench::fixed(hand.p99, 0) + " us", "-");
  return whole == static_cast<std::size_t>(replies) ? 0 : 1;
}
