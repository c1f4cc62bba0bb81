// Start-up time and peak memory of the window, against two Qt 6 yardsticks.
//
// Launches three child programs from its own directory, in turn, on Qt's
// offscreen platform: battery-age-bench-start-window (what the battery-age
// program does at start), battery-age-bench-start-bare-qt (an empty QWidget)
// and battery-age-bench-start-controls-qt (a plain window with the same nine
// controls and nothing else). Each child prints the CLOCK_MONOTONIC time at
// which its window had painted for the first time, and its VmHWM then, and
// exits. Start-up is that time minus the time taken right before
// posix_spawn. One warm-up launch of each is left out, so all start with the
// libraries in the page cache.
//
// Usage: battery-age-bench-startup [launches of each]   (default 7)
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/support.h"

extern char** environ;

using namespace battery;
using bench::Clock;

namespace {

struct Launch {
  double startMs = 0;
  double hwmMiB = 0;
};

std::optional<Launch> launch(const std::string& program) {
  int out[2];
  if (::pipe(out) < 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);

  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = 0;
  const auto spawnedAt = Clock::now();
  const int error = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (error != 0) {
    ::close(out[0]);
    std::fprintf(stderr, "cannot start %s: %s\n", program.c_str(), std::strerror(error));
    return std::nullopt;
  }
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0)
      text.append(buffer, static_cast<std::size_t>(n));
    else if (errno != EINTR)
      break;
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);

  long long shownNs = 0;
  long hwmKb = 0;
  if (std::sscanf(text.c_str(), "shown_ns %lld hwm_kb %ld", &shownNs, &hwmKb) != 2) {
    std::fprintf(stderr, "%s printed no start-up report (exit status %d)\n", program.c_str(), status);
    return std::nullopt;
  }
  Launch l;
  l.startMs = bench::toMs(Clock::time_point(std::chrono::nanoseconds(shownNs)) - spawnedAt);
  l.hwmMiB = static_cast<double>(hwmKb) / 1024.0;
  return l;
}

struct Samples {
  std::vector<double> ms, miB;
  void add(const Launch& l) {
    ms.push_back(l.startMs);
    miB.push_back(l.hwmMiB);
  }
};

// "68.2 / 30.4 ms, ratio 2.24": medians of ours and of a yardstick.
std::string versus(const std::vector<double>& ours, const std::vector<double>& yardstick, const char* unit) {
  const double a = bench::summarize(ours).median, b = bench::summarize(yardstick).median;
  return bench::fixed(a, 1) + " / " + bench::fixed(b, 1) + " " + unit + ", ratio " + bench::fixed(a / b, 2);
}

}  // namespace

int main(int argc, char* argv[]) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const auto dir = std::filesystem::canonical("/proc/self/exe").parent_path();
  const std::string window = (dir / "battery-age-bench-start-window").string();
  const std::string bare = (dir / "battery-age-bench-start-bare-qt").string();
  const std::string controls = (dir / "battery-age-bench-start-controls-qt").string();

  if (!launch(bare) || !launch(controls) || !launch(window)) return 1;  // warm-up
  Samples ours, empty, nine;
  for (int i = 0; i < runs; ++i) {
    const auto b = launch(bare);
    const auto c = launch(controls);
    const auto w = launch(window);
    if (!b || !c || !w) return 1;
    empty.add(*b);
    nine.add(*c);
    ours.add(*w);
    std::fprintf(stderr,
                 "launch %d: battery-age %.1f ms %.1f MiB, bare Qt %.1f ms %.1f MiB, nine-control Qt %.1f ms %.1f "
                 "MiB\n",
                 i + 1, w->startMs, w->hwmMiB, b->startMs, b->hwmMiB, c->startMs, c->hwmMiB);
  }
  const std::string n = std::to_string(runs);
  bench::row("start-up to window shown (offscreen), median of " + n + ": battery-age / bare Qt 6 window",
             versus(ours.ms, empty.ms, "ms"), "ratio to a bare Qt 6 window");
  bench::row("peak memory (VmHWM) at window shown, median of " + n + ": battery-age / bare Qt 6 window",
             versus(ours.miB, empty.miB, "MiB"), "ratio to a bare Qt 6 window");
  bench::row("start-up to window shown (offscreen), median of " + n +
                 ": battery-age / plain Qt 6 window with the same nine controls",
             versus(ours.ms, nine.ms, "ms"), "ratio to the same controls in plain Qt 6");
  bench::row("peak memory (VmHWM) at window shown, median of " + n +
                 ": battery-age / plain Qt 6 window with the same nine controls",
             versus(ours.miB, nine.miB, "MiB"), "ratio to the same controls in plain Qt 6");
  return 0;
}
