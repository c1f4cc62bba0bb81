// One byte's way on the Linux side of the Wine cut benchmark: written into
// one end until it is read from the other, through a single raw
// pseudo-terminal (master -> slave, the path of the Linux benchmarks) and,
// when two terminals are named, through them (bench/windows/wine-bench
// passes the two slaves of its socat relay). The difference of the medians
// is what the relay adds.
//
// Each byte follows 5 ms after the last; its time runs from write() returned
// to read() done after poll() said it is there.
//
// Usage: battery-age-bench-byte-way COUNT [WRITE-TTY READ-TTY]
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/support.h"

using namespace battery;
using namespace std::chrono_literals;

namespace {

// Microseconds per byte from write() returned to read() done; empty after a failure (reported).
std::optional<std::vector<double>> byteWay(int writeFd, int readFd, int count, const char* path) {
  std::vector<double> times;
  for (int i = 0; i < count; ++i) {
    std::this_thread::sleep_for(5ms);
    const char sent = static_cast<char>('a' + i % 26);
    bench::writeAll(writeFd, std::string_view(&sent, 1));
    const auto start = bench::Clock::now();
    pollfd ready{readFd, POLLIN, 0};
    int polled = 0;
    while ((polled = ::poll(&ready, 1, 2000)) < 0 && errno == EINTR) {
    }
    char got = 0;
    ssize_t n = 0;
    if (polled == 1) {
      while ((n = ::read(readFd, &got, 1)) < 0 && errno == EINTR) {
      }
    }
    if (polled != 1 || n != 1) {
      std::fprintf(stderr, "%s: byte %d did not come through\n", path, i + 1);
      return std::nullopt;
    }
    times.push_back(bench::toMs(bench::Clock::now() - start) * 1000.0);
    if (got != sent) {
      std::fprintf(stderr, "%s: '%c' came through instead of '%c'\n", path, got, sent);
      return std::nullopt;
    }
  }
  return times;
}

std::string sampleText(const bench::Summary& s) {
  return bench::formatSummary(s, 0, "us") + " (" + std::to_string(s.count) + " bytes)";
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: battery-age-bench-byte-way COUNT [WRITE-TTY READ-TTY]\n");
    return 2;
  }
  const int count = std::max(1, std::atoi(argv[1]));

  bench::RawPty pty;
  const int slave = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    std::fprintf(stderr, "cannot open %s: %s\n", pty.slavePath().c_str(), std::strerror(errno));
    return 1;
  }
  const auto direct = byteWay(pty.master(), slave, count, "one pseudo-terminal");
  ::close(slave);
  if (!direct) return 1;
  const auto one = bench::summarize(*direct);
  bench::row(
      "Linux side: one byte's way through one pseudo-terminal (master -> slave, the Linux benchmarks' path), "
      "min / median / p99 / max",
      sampleText(one), "-");
  if (argc == 2) return 0;

  int ends[2] = {-1, -1};
  for (int i = 0; i < 2; ++i) {
    ends[i] = ::open(argv[2 + i], O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (ends[i] < 0) {
      std::fprintf(stderr, "cannot open %s: %s\n", argv[2 + i], std::strerror(errno));
      if (i == 1) ::close(ends[0]);
      return 1;
    }
  }
  const auto relayed = byteWay(ends[0], ends[1], count, argv[3]);
  ::close(ends[0]);
  ::close(ends[1]);
  if (!relayed) return 1;
  const auto relay = bench::summarize(*relayed);
  bench::row("Linux side: one byte's way through the relay (slave -> socat -> slave), min / median / p99 / max",
             sampleText(relay) + "; added by the relay, median: " + bench::fixed(relay.median - one.median, 0) + " us",
             "-");
  return 0;
}
