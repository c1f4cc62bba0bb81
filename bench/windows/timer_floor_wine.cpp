// Wine's own floor for a timed wake-up: nothing but a 250 ms wait on the kind
// of timer the receiver uses for its reply window (a high-resolution waitable
// timer, a plain one where the system refuses the flag), COUNT times, 50 ms
// apart. Lateness = wake-up - (start + 250 ms), by std::chrono::steady_clock.
// bench/windows/wine-bench runs it right after the cut benchmark, so the cut
// lateness is read beside what Wine itself can do in the same run.
//
// Usage: battery-age-bench-wine-timer-floor COUNT
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/results.h"
#include "bench/windows/wine_support.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

int main(int argc, char* argv[]) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: battery-age-bench-wine-timer-floor COUNT\n");
    return 2;
  }
  const int count = std::max(1, std::atoi(argv[1]));
  constexpr auto kWindow = std::chrono::milliseconds(250);
  HANDLE timer = ::CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
  const bool highResolution = timer != nullptr;
  if (!timer) timer = ::CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
  if (!timer) {
    std::fprintf(stderr, "no waitable timer: error %lu\n", ::GetLastError());
    return 1;
  }
  std::vector<double> lateness;
  for (int i = 0; i < count; ++i) {
    ::Sleep(50);
    LARGE_INTEGER due{};
    due.QuadPart = -std::chrono::duration_cast<std::chrono::nanoseconds>(kWindow).count() / 100;
    const auto start = std::chrono::steady_clock::now();
    if (!::SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) ||
        ::WaitForSingleObject(timer, INFINITE) != WAIT_OBJECT_0) {
      std::fprintf(stderr, "the timer failed: error %lu\n", ::GetLastError());
      return 1;
    }
    lateness.push_back(battery::bench::toMs(std::chrono::steady_clock::now() - start - kWindow));
  }
  ::CloseHandle(timer);
  battery::bench::row(std::string("Wine: floor: a minimal program waiting 250 ms on a ") +
                          (highResolution ? "high-resolution" : "plain (no high-resolution here)") +
                          " waitable timer, lateness min / median / p99 / max",
                      battery::bench::formatSummary(battery::bench::summarize(lateness), 2, "ms") + " (" +
                          std::to_string(count) + " waits)",
                      "- (our cut lateness p99: within 1 ms of this p99)");
  return 0;
}
