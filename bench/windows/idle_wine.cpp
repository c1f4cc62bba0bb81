// What a SerialPort costs under Wine while nothing happens: bench/idle.cpp's
// set-up, measured from outside.
//
// A Windows program cannot see its own Linux threads, so this one only holds
// still and says when: it owns a SerialPort whose announcements go to an
// EventLoop run by an owner thread, writes the marker file "closed" into
// MARKER-DIR and sleeps SECONDS + 4 s with the port closed; then it opens the
// port (a pseudo-terminal the Linux side holds open and keeps silent), writes
// "open" and sleeps as long again; then it closes the port and writes "done".
// The Linux side (bench/windows/wine-bench) reads the context switches of
// every thread of this process from /proc 1 s after each marker and again
// SECONDS later, well inside each quiet stretch.
//
// Threads are named so that the Linux side can tell ours from Wine's own:
// "bench-main" (sleeps), "event-loop" (the owner) and the port's "serial-io".
//
// Usage: battery-age-bench-wine-idle COM SECONDS MARKER-DIR
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "bench/windows/wine_support.h"
#include "platform/serial/event_loop.h"
#include "platform/serial/serial_port.h"

using namespace battery;
using namespace std::chrono_literals;

namespace {

// The Linux side waits 1 s after a marker and then measures; 3 s more cover
// a late look at the marker on a busy machine.
constexpr DWORD kMarginMs = 4000;

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: battery-age-bench-wine-idle COM SECONDS MARKER-DIR\n");
    return 2;
  }
  const std::string portName = argv[1];
  const DWORD holdMs = static_cast<DWORD>(std::max(1, std::atoi(argv[2]))) * 1000 + kMarginMs;
  const std::string markers = std::string(argv[3]) + "\\";
  bench::wine::nameThisThread(L"bench-main");

  std::atomic<bool> stop = false;
  serial::EventLoop loop;
  serial::SerialPort port(loop.dispatcher());
  port.OnRxClusterEvent = [](serial::SerialPort& sender) { sender.TakeFirstCluster(); };
  port.setCommPort(portName);
  std::thread owner([&] {
    bench::wine::nameThisThread(L"event-loop");
    loop.runUntil([&] { return stop.load(); }, 24h);
  });
  auto finish = [&](int status) {
    stop = true;
    loop.post([] {});
    owner.join();
    bench::wine::writeMarker(markers + "done", status == 0 ? "ok\n" : "failed\n");
    return status;
  };

  // Let the threads settle into their waits first.
  ::Sleep(500);
  if (!bench::wine::writeMarker(markers + "closed", "closed\n")) return finish(1);
  ::Sleep(holdMs);

  port.setActive(true);
  if (!port.Active()) {
    std::fprintf(stderr, "cannot open %s\n", portName.c_str());
    return finish(1);
  }
  ::Sleep(500);
  if (!bench::wine::writeMarker(markers + "open", "open\n")) return finish(1);
  ::Sleep(holdMs);
  port.setActive(false);
  return finish(0);
}
