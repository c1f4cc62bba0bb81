// The rule that cuts received bytes into clusters (replies).
//
// At each look with n bytes waiting: with n == 0 the window starts anew; with
// n > 0 the bytes are cut into one cluster when more than
// n * charDelayUs / 1000 + extraDelayMs milliseconds have passed since the
// window start (strictly), when n reaches clusterSize, or when a line error
// was seen. A pure function of its inputs, so it can be tested and fuzzed
// with any clock; the receiver feeds it steady_clock times.
//
// A program that knows its replies end in a carriage return may also ask for
// a cut at each CR as soon as it arrives; the window rule still bounds a
// reply that never ends.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "device/line_settings.h"

namespace battery::serial {

using Clock = std::chrono::steady_clock;

struct ClusterTiming {
  std::int64_t charDelayUs = device::RTOCharDelayTime;
  std::int64_t extraDelayMs = device::RTOExtraDelayTime;
  std::size_t clusterSize = device::ClusterSize;
  // Cut right after each carriage return, keeping what follows for the next cluster.
  bool cutAtCarriageReturn = false;
};

// Length of the window for n waiting bytes, exact in nanoseconds
// (43 us * n has no fraction below a nanosecond).
constexpr std::chrono::nanoseconds windowLength(std::size_t waiting, const ClusterTiming& t = {}) {
  return std::chrono::nanoseconds(static_cast<std::int64_t>(waiting) * t.charDelayUs * 1000 + t.extraDelayMs * 1000000);
}

// True when the bytes waiting must be cut into a cluster now.
constexpr bool shouldCut(std::size_t waiting, Clock::time_point now, Clock::time_point windowStart,
                         std::uint32_t errorFlags, const ClusterTiming& t = {}) {
  if (waiting == 0) return false;
  if (waiting >= t.clusterSize || errorFlags != 0) return true;
  return now - windowStart > windowLength(waiting, t);
}

// The first instant at which shouldCut becomes true for `waiting` bytes
// (strictly after the window's end), for sleeping exactly until then.
constexpr Clock::time_point cutDeadline(std::size_t waiting, Clock::time_point windowStart,
                                        const ClusterTiming& t = {}) {
  return windowStart + windowLength(waiting, t) + Clock::duration(1);
}

// Line-error flags carried by a cluster.
enum LineError : std::uint32_t {
  kBufferOverflow = 1u << 0,
  kOverrun = 1u << 1,
  kParityError = 1u << 2,
  kFramingError = 1u << 3,
  kBreak = 1u << 4,
};

// One block of received bytes with the line-error flags seen when it was cut.
struct SerialCluster {
  std::string bytes;
  std::uint32_t errorFlags = 0;
  Clock::time_point began{};  // the look that read its first byte
};

// The receiver's cutting state: the bytes waiting, their error flags and the
// window start, driven by looks. Kept apart from the I/O so that any sequence
// of looks can be tested and fuzzed.
class ClusterCutter {
 public:
  explicit ClusterCutter(ClusterTiming timing = {}) : m_timing(timing) {}

  // A new opening: nothing waiting, the window starts at `start`.
  void restart(Clock::time_point start);
  // The line was watched and quiet until `now`: had we looked just before, we
  // would have found nothing, so the window starts here.
  void quietUntil(Clock::time_point now);
  // A look at `now`: `arrived` has just been moved in, `errors` are flags seen
  // since the last look. Returns the cluster when the rule cuts.
  std::optional<SerialCluster> look(Clock::time_point now, std::string_view arrived, std::uint32_t errors);
  // The line is gone: whatever waits is still a reply.
  std::optional<SerialCluster> flush(Clock::time_point now);
  // The bytes waiting may have reached the driver as early as `at`: their cluster begins no later.
  void beganNoLaterThan(Clock::time_point at);

  std::size_t waiting() const { return m_pending.size(); }
  // When the bytes waiting must be cut at the latest; meaningful while waiting() > 0.
  Clock::time_point deadline() const { return cutDeadline(m_pending.size(), m_windowStart, m_timing); }
  Clock::time_point windowStart() const { return m_windowStart; }
  const ClusterTiming& timing() const { return m_timing; }

 private:
  SerialCluster cut(Clock::time_point now);

  ClusterTiming m_timing;
  std::string m_pending;
  std::uint32_t m_errorFlags = 0;
  Clock::time_point m_windowStart{};
  Clock::time_point m_began{};  // of the bytes pending
};

}  // namespace battery::serial
