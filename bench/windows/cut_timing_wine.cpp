// When are replies cut under Wine? The loop of bench/cut_loop.*, as
// bench/cut_timing.cpp runs it on Linux, for the Windows build.
//
// A Windows program cannot open the master of a pseudo-terminal, so the
// device's end is a second COM port: the Linux side (bench/windows/wine-bench)
// joins two pseudo-terminals with a socat relay and links them as two COM
// ports of the Wine prefix. The loop's writer plays the device on the first,
// one WriteFile per byte at 2400-baud pace, time-stamping right before and
// right after the first WriteFile. A SerialPort reads the second, its
// announcements run on an EventLoop on the main thread.
//
// First byte = the first WriteFile returned; a WriteFile under Wine takes some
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
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/cut_loop.h"
#include "bench/windows/wine_support.h"
#include "platform/serial/event_loop.h"
#include "platform/serial/serial_port.h"

using namespace battery;
using namespace std::chrono_literals;
using bench::wine::Clock;

namespace {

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

  bench::CutLoop cuts;
  serial::EventLoop loop;
  serial::SerialPort port([&](std::function<void()> fn) {
    cuts.stampCut();
    loop.post(std::move(fn));
  });
  cuts.attach(port);
  port.setCommPort(readName);
  port.setActive(true);
  if (!port.Active()) {
    std::fprintf(stderr, "cannot open %s with SerialPort\n", readName.c_str());
    return 1;
  }

  std::vector<bench::wine::FirstByte> firstBytes(static_cast<std::size_t>(replies));
  bench::ReplyWriter device;
  device.started = [] { bench::wine::nameThisThread(L"bench-writer"); };
  device.sleepUntil = [](Clock::time_point when) { bench::wine::sleepUntil(when); };
  device.write = [&](std::size_t index, std::string_view reply) {
    firstBytes[index] = bench::wine::writePaced(writer.handle(), reply);
    return firstBytes[index].returned;
  };
  const bench::CutRun run = cuts.run(loop, static_cast<std::size_t>(replies), device);
  port.setActive(false);

  // The first WriteFile's call and duration, beside the columns both systems show.
  const auto fromCall = [&](const bench::CutSample& s) { return bench::latenessMs(s, firstBytes[s.index].called); };
  const auto firstWriteUs = [&](const bench::CutSample& s) {
    return bench::toMs(firstBytes[s.index].returned - firstBytes[s.index].called) * 1000.0;
  };
  bench::logCuts(run, "from call ms  1st WriteFile us", [&](const bench::CutSample& s) {
    char columns[64];
    std::snprintf(columns, sizeof columns, "%12.3f  %16.1f", fromCall(s), firstWriteUs(s));
    return std::string(columns);
  });
  std::vector<double> latenessFromCall, firstWrite;
  for (const bench::CutSample& s : run.whole) {
    latenessFromCall.push_back(fromCall(s));
    firstWrite.push_back(firstWriteUs(s));
  }

  bench::cutRows(run, "Wine: ");
  bench::row(
      "Wine: cut: lateness counted from the first WriteFile's call instead (upper bound), "
      "min / median / p99 / max",
      bench::formatSummary(bench::summarize(latenessFromCall), 3, "ms") + "; the first WriteFile took " +
          bench::formatSummary(bench::summarize(firstWrite), 0, "us"),
      "-");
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
  return run.whole.size() == run.replies && hops.count > 0 ? 0 : 1;
}
