// When are replies cut under Wine? bench/cut_timing.cpp's measurement, for
// the Windows build.
//
// A Windows program cannot open the master of a pseudo-terminal, so the
// device's end is a second COM port: the Linux side (bench/windows/wine-bench)
// joins two pseudo-terminals with a socat relay and links them as two COM
// ports of the Wine prefix. A writer thread here plays the device on the
// first: after a quiet line it writes a 21-byte reply, one WriteFile per byte
// at 2400-baud pace, time-stamping right before and right after the first
// WriteFile. A SerialPort reads the second, its announcements run on an
// EventLoop on the main thread; its dispatcher is called on the port's I/O
// thread right after a cluster is cut and queued, so its time stamp is the
// cut time.
//
// Per reply: first byte -> cut, lateness = cut - (first byte + 250 ms +
// 0.043 ms x bytes cut), and the hand-off = cut -> handler returned. First
// byte = the first WriteFile returned; a WriteFile under Wine takes some
// 0.2 ms and now and then several, and the byte may have entered the line
// anywhere in it, so lateness is also given from the call (an upper bound).
//
// Lateness has two parts, each also timed alone before the SerialPort opens:
// - the byte's way from WriteFile through Wine, the relay and Wine again to
//   the receiver's wait ("hop"): WriteFile returned -> a pending one-byte
//   overlapped read on the other port done, as seen by a thread waiting on
//   its event;
// - the timed wake-up at the window's end ("timed wait"): a wait on an event
//   nobody sets, until a deadline off the millisecond grid, with the time-out
//   in whole milliseconds rounded up as the receiver asks for it;
//   overshoot = woken - deadline.
//
// Usage: battery-age-bench-wine-cut WRITE-COM READ-COM [replies] [hops and timed waits]   (default 40, 100)
#include <windows.h>

#include <algorithm>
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

#include "bench/windows/wine_support.h"
#include "platform/serial/cluster_rule.h"
#include "platform/serial/event_loop.h"
#include "platform/serial/serial_port.h"

using namespace battery;
using namespace std::chrono_literals;
using bench::wine::Clock;

namespace {

// What the device answers to a read: 21 bytes.
const std::string kReply = "DRC:0123:04:05:06,00\r";
constexpr auto kQuietGap = 600ms;

struct Cut {
  Clock::time_point cutAt;
  Clock::time_point handledAt;
  std::string bytes;
  std::size_t receivedBefore = 0;  // bytes of earlier clusters
};

// WriteFile returned -> the other port's pending one-byte read done, `count`
// times; empty when a byte did not come through.
std::vector<double> timeHops(HANDLE writer, const std::string& readName, int count) {
  bench::wine::RawComPort reader(readName, true);
  if (!reader.isOpen()) return {};
  const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::vector<double> hops;
  std::fprintf(stderr, "hop  WriteFile us  write returned -> read done us\n");
  for (int i = 0; i < count; ++i) {
    OVERLAPPED ov{};
    ov.hEvent = event;
    ::ResetEvent(event);
    char got = 0;
    if (!::ReadFile(reader.handle(), &got, 1, nullptr, &ov) && ::GetLastError() != ERROR_IO_PENDING) {
      std::fprintf(stderr, "ReadFile: error %lu\n", ::GetLastError());
      break;
    }
    // Let the read settle into its wait, as the receiver's does on a quiet line.
    ::Sleep(20);
    const char sent = static_cast<char>('a' + i % 26);
    const auto before = Clock::now();
    if (!bench::wine::writeByte(writer, sent)) break;
    const auto written = Clock::now();
    const DWORD waited = ::WaitForSingleObject(event, 2000);
    const auto done = Clock::now();
    DWORD moved = 0;
    if (waited != WAIT_OBJECT_0 || !::GetOverlappedResult(reader.handle(), &ov, &moved, FALSE) || moved != 1 ||
        got != sent) {
      std::fprintf(stderr, "hop %d: byte did not come through (wait %lu, moved %lu)\n", i + 1, waited, moved);
      ::CancelIoEx(reader.handle(), &ov);
      ::WaitForSingleObject(event, 2000);
      hops.clear();
      break;
    }
    hops.push_back(bench::wine::toMs(done - written) * 1000.0);
    std::fprintf(stderr, "%3d  %12.1f  %30.1f\n", i + 1, bench::wine::toMs(written - before) * 1000.0, hops.back());
  }
  ::CloseHandle(event);
  return hops;
}

// Overshoot of `count` timed waits past their deadlines, in milliseconds.
std::vector<double> timeWaits(int count) {
  const HANDLE never = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::mt19937 random(250);
  std::uniform_int_distribution<int> lengthUs(20000, 70000);
  std::vector<double> overshoot;
  for (int i = 0; i < count; ++i) {
    const auto deadline = Clock::now() + std::chrono::microseconds(lengthUs(random));
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    ::WaitForSingleObject(never, static_cast<DWORD>(std::max<long long>(ms, 0)));
    overshoot.push_back(bench::wine::toMs(Clock::now() - deadline));
  }
  ::CloseHandle(never);
  return overshoot;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: battery-age-bench-wine-cut WRITE-COM READ-COM [replies] [hops]\n");
    return 2;
  }
  const std::string writeName = argv[1];
  const std::string readName = argv[2];
  const int replies = argc > 3 ? std::max(1, std::atoi(argv[3])) : 40;
  const int hopCount = argc > 4 ? std::max(1, std::atoi(argv[4])) : 100;
  bench::wine::nameThisThread(L"bench-main");

  bench::wine::RawComPort writer(writeName, false);
  if (!writer.isOpen()) return 1;

  const auto hops = bench::wine::summarize(timeHops(writer.handle(), readName, hopCount));
  const auto waits = bench::wine::summarize(timeWaits(hopCount));

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Clock::time_point> cutTimes;  // stamped on the I/O thread
  std::vector<Cut> cuts;                   // completed on the loop thread
  std::size_t received = 0;

  serial::EventLoop loop;
  serial::SerialPort port([&](std::function<void()> fn) {
    const auto now = Clock::now();
    {
      std::lock_guard lock(mutex);
      cutTimes.push_back(now);
    }
    loop.post(std::move(fn));
  });
  port.OnRxClusterEvent = [&](serial::SerialPort& sender) {
    std::string bytes = sender.TakeFirstCluster();
    const auto done = Clock::now();
    std::lock_guard lock(mutex);
    Cut cut;
    cut.cutAt = cutTimes.front();
    cutTimes.pop_front();
    cut.handledAt = done;
    cut.receivedBefore = received;
    received += bytes.size();
    cut.bytes = std::move(bytes);
    cuts.push_back(std::move(cut));
    changed.notify_all();
  };
  port.setCommPort(readName);
  port.setActive(true);
  if (!port.Active()) {
    std::fprintf(stderr, "cannot open %s with SerialPort\n", readName.c_str());
    return 1;
  }

  std::vector<bench::wine::FirstByte> firstBytes(static_cast<std::size_t>(replies));
  std::atomic<bool> writerDone = false;
  bool lost = false;
  std::thread writerThread([&] {
    bench::wine::nameThisThread(L"bench-writer");
    std::mt19937 random(2400);
    // A little jitter so the replies do not keep one phase against anything periodic.
    std::uniform_int_distribution<int> jitterUs(0, 50000);
    auto lastCut = Clock::now();
    for (int i = 0; i < replies; ++i) {
      bench::wine::sleepUntil(lastCut + kQuietGap + std::chrono::microseconds(jitterUs(random)));
      firstBytes[static_cast<std::size_t>(i)] = bench::wine::writePaced(writer.handle(), kReply);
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
  writerThread.join();
  port.setActive(false);

  std::vector<double> delays, lateness, latenessFromCall, handoff, firstWrite;
  std::size_t whole = 0;
  std::fprintf(stderr, "reply  bytes  first->cut ms  lateness ms  from call ms  1st WriteFile us  cut->handled us\n");
  for (const Cut& cut : cuts) {
    // A reply cut as one cluster starts at a multiple of its length and holds it all.
    const bool isWhole = cut.bytes == kReply && cut.receivedBefore % kReply.size() == 0;
    if (!isWhole) {
      std::fprintf(stderr, "  cluster of %zu bytes after %zu bytes: not one whole reply\n", cut.bytes.size(),
                   cut.receivedBefore);
      continue;
    }
    ++whole;
    const auto index = cut.receivedBefore / kReply.size();
    const auto first = firstBytes[index];
    const auto window = serial::windowLength(cut.bytes.size());
    const double delay = bench::wine::toMs(cut.cutAt - first.returned);
    const double late = bench::wine::toMs(cut.cutAt - (first.returned + window));
    const double lateFromCall = bench::wine::toMs(cut.cutAt - (first.called + window));
    const double write = bench::wine::toMs(first.returned - first.called) * 1000.0;
    const double hand = bench::wine::toMs(cut.handledAt - cut.cutAt) * 1000.0;
    delays.push_back(delay);
    lateness.push_back(late);
    latenessFromCall.push_back(lateFromCall);
    firstWrite.push_back(write);
    handoff.push_back(hand);
    std::fprintf(stderr, "%5zu  %5zu  %13.3f  %11.3f  %12.3f  %16.1f  %15.1f\n", index + 1, cut.bytes.size(), delay,
                 late, lateFromCall, write, hand);
  }
  if (lost) std::fprintf(stderr, "a reply was not cut within 3 s; stopped early\n");

  const auto hand = bench::wine::summarize(handoff);
  bench::wine::row("Wine: cut: replies of 21 bytes cut as one cluster each",
                   std::to_string(whole) + " of " + std::to_string(replies), "all");
  bench::wine::row("Wine: cut: first byte -> cut, min / median / p99 / max",
                   bench::wine::formatSummary(bench::wine::summarize(delays), 2, "ms"),
                   "within 175-325 ms (here 250.9 ms + lateness)");
  bench::wine::row("Wine: cut: lateness after window end (250 ms + 0.043 ms x bytes), min / median / p99 / max",
                   bench::wine::formatSummary(bench::wine::summarize(lateness), 3, "ms"), "p99 <= 2 ms");
  bench::wine::row(
      "Wine: cut: lateness counted from the first WriteFile's call instead (upper bound), "
      "min / median / p99 / max",
      bench::wine::formatSummary(bench::wine::summarize(latenessFromCall), 3, "ms") + "; the first WriteFile took " +
          bench::wine::formatSummary(bench::wine::summarize(firstWrite), 0, "us"),
      "-");
  bench::wine::row("Wine: hand-off: cut -> handler returned, SerialPort + EventLoop, median / p99",
                   bench::wine::fixed(hand.median, 0) + " / " + bench::wine::fixed(hand.p99, 0) + " us", "-");
  bench::wine::row(
      "Wine: one byte's way, WriteFile returned -> pending read done on the other COM port "
      "(Wine, relay, Wine), min / median / p99 / max",
      hops.count == 0 ? std::string("failed")
                      : bench::wine::formatSummary(hops, 0, "us") + " (" + std::to_string(hops.count) + " bytes)",
      "- (part of the lateness)");
  bench::wine::row(
      "Wine: timed wait, WaitForSingleObject with the time-out rounded up to whole ms as the receiver "
      "asks for it: woken - deadline, min / median / p99 / max",
      bench::wine::formatSummary(waits, 3, "ms") + " (" + std::to_string(waits.count) + " waits)",
      "- (part of the lateness)");
  return whole == static_cast<std::size_t>(replies) && hops.count > 0 ? 0 : 1;
}
