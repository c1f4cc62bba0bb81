// The cluster cutter driven by any sequence of restarts, quiet spells, looks
// and flushes, at times that only move forward.
//
// Input layout (bytes past the end read as 0):
//   byte 0     timing: even = the device's (43 us, 250 ms, 3072 bytes); odd =
//              a small one: charDelayUs = bits 1-3 x 100, extraDelayMs =
//              bits 4-7, clusterSize = (byte 1 % 64) + 1 (byte 1 then used)
//   then ops   one byte each: bits 3-7 = time step taken first, bits 0-2 =
//              what happens at the new time:
//     0-2  look: count byte, then that many arrived bytes, no error flags
//     3    look: error-flags byte, count byte, then the arrived bytes
//     4    quiet until now      5  flush      6  restart
//     7    look at a block: two count bytes (little endian, % 4096); the
//          block is generated, so big clusters need little input
//   time steps: 0 none (same instant); 1-3 that many ns; 4-11 (s-3) x 25 ms;
//     12-19 (s-11) x 100 ms; 20-23 (s-19) s; 24-27 to the cutter's deadline
//     -1, 0, +1, +2 ns (if that lies ahead); 28 byte x 1 ms; 29 byte x 43 us;
//     30 byte x 100 us; 31 two bytes (little endian) x 100 us.
//
// Next to the cutter runs a model of its state (bytes waiting, error flags,
// window start) built from the cutting rule as it is stated; after every op
// the two must agree, and every cluster must hold exactly the bytes waiting.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/serial/cluster_rule.h"

namespace {

using battery::serial::Clock;
using battery::serial::ClusterCutter;
using battery::serial::ClusterTiming;
using battery::serial::SerialCluster;
using std::chrono::nanoseconds;

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
  bool done() const { return m_pos >= m_size; }
  std::uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
  std::uint16_t word() {
    const std::uint16_t low = byte();
    return static_cast<std::uint16_t>(low | (byte() << 8));
  }
  std::string_view bytes(std::size_t count) {
    const std::size_t available = m_size - (m_pos < m_size ? m_pos : m_size);
    if (count > available) count = available;
    const std::string_view out(reinterpret_cast<const char*>(m_data + m_pos), count);
    m_pos += count;
    return out;
  }

 private:
  const std::uint8_t* m_data;
  std::size_t m_size;
  std::size_t m_pos = 0;
};

// The rule as stated: n > 0 and (n >= clusterSize, or an error flag, or more
// than n * charDelayUs / 1000 + extraDelayMs ms since the window start,
// compared with fractions; in nanoseconds every term is whole).
bool ruleSaysCut(std::size_t waiting, nanoseconds elapsed, std::uint32_t flags, const ClusterTiming& t) {
  if (waiting == 0) return false;
  if (waiting >= t.clusterSize || flags != 0) return true;
  const std::int64_t windowNs = static_cast<std::int64_t>(waiting) * t.charDelayUs * 1'000 + t.extraDelayMs * 1'000'000;
  return elapsed.count() > windowNs;
}

struct Model {
  std::string waiting;  // every byte fed since the last cut or restart, in order
  std::uint32_t flags = 0;
  Clock::time_point windowStart{};
};

class Harness {
 public:
  explicit Harness(const ClusterTiming& timing) : m_timing(timing), m_cutter(timing) {}

  void restart() {
    m_cutter.restart(m_now);
    m_model = Model{};
    m_model.windowStart = m_now;
  }

  void quiet() {
    m_cutter.quietUntil(m_now);
    if (m_model.waiting.empty()) m_model.windowStart = m_now;
  }

  void look(std::string_view arrived, std::uint32_t errors) {
    // The state the rule sees: what waited before plus what just arrived.
    FUZZ_CHECK(m_cutter.windowStart() == m_model.windowStart);
    m_model.waiting.append(arrived);
    m_model.flags |= errors;
    const std::size_t n = m_model.waiting.size();
    const bool expectCut = ruleSaysCut(n, m_now - m_model.windowStart, m_model.flags, m_timing);
    FUZZ_CHECK(expectCut == battery::serial::shouldCut(n, m_now, m_model.windowStart, m_model.flags, m_timing));

    const auto cluster = m_cutter.look(m_now, arrived, errors);
    FUZZ_CHECK(cluster.has_value() == expectCut);
    if (cluster) {
      takeCut(*cluster);
    } else if (n == 0) {
      m_model.windowStart = m_now;  // an empty look starts the window anew
    }
  }

  void flush() {
    const auto cluster = m_cutter.flush(m_now);
    FUZZ_CHECK(cluster.has_value() == !m_model.waiting.empty());
    if (cluster) takeCut(*cluster);
  }

  void step(nanoseconds by) {
    FUZZ_CHECK(by.count() >= 0);
    m_now += by;
  }

  // Lands next to the deadline, so both sides of the window's edge are tried.
  void stepToDeadline(std::int64_t offsetNs) {
    const auto target = m_cutter.deadline() + nanoseconds(offsetNs);
    if (target > m_now) m_now = target;
  }

  void checkState() const {
    FUZZ_CHECK(m_cutter.waiting() == m_model.waiting.size());
    FUZZ_CHECK(m_cutter.windowStart() == m_model.windowStart);
    FUZZ_CHECK(m_cutter.windowStart() <= m_now);
    const std::size_t n = m_model.waiting.size();
    // The deadline is the first instant the time part of the rule cuts.
    if (n > 0 && n < m_timing.clusterSize) {
      const auto untilDeadline = m_cutter.deadline() - m_model.windowStart;
      FUZZ_CHECK(!ruleSaysCut(n, untilDeadline - nanoseconds(1), 0, m_timing));
      FUZZ_CHECK(ruleSaysCut(n, untilDeadline, 0, m_timing));
    }
  }

 private:
  void takeCut(const SerialCluster& cluster) {
    // A cut takes every byte waiting, in arrival order, with the flags seen since the last cut.
    FUZZ_CHECK(!cluster.bytes.empty());
    FUZZ_CHECK(cluster.bytes == m_model.waiting);
    FUZZ_CHECK(cluster.errorFlags == m_model.flags);
    FUZZ_CHECK(m_cutter.waiting() == 0);
    FUZZ_CHECK(m_cutter.windowStart() == m_now);
    m_model.waiting.clear();
    m_model.flags = 0;
    m_model.windowStart = m_now;
  }

  ClusterTiming m_timing;
  ClusterCutter m_cutter;
  Model m_model;
  Clock::time_point m_now{};
};

ClusterTiming decodeTiming(Reader& in) {
  const std::uint8_t b = in.byte();
  if ((b & 1) == 0) return ClusterTiming{};
  ClusterTiming t;
  t.charDelayUs = ((b >> 1) & 7) * 100;
  t.extraDelayMs = (b >> 4) & 15;
  t.clusterSize = in.byte() % 64 + 1;
  return t;
}

void decodeStep(Reader& in, Harness& h, unsigned code) {
  using namespace std::chrono_literals;
  if (code == 0) return;
  if (code <= 3) return h.step(nanoseconds(code));
  if (code <= 11) return h.step((code - 3) * 25ms);
  if (code <= 19) return h.step((code - 11) * 100ms);
  if (code <= 23) return h.step((code - 19) * 1s);
  if (code <= 27) return h.stepToDeadline(static_cast<std::int64_t>(code) - 25);
  if (code == 28) return h.step(in.byte() * 1ms);
  if (code == 29) return h.step(in.byte() * 43us);
  if (code == 30) return h.step(in.byte() * 100us);
  h.step(in.word() * 100us);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in(data, size);
  Harness h(decodeTiming(in));
  std::string block;
  while (!in.done()) {
    const std::uint8_t op = in.byte();
    decodeStep(in, h, op >> 3);
    switch (op & 7) {
      case 0:
      case 1:
      case 2:
        h.look(in.bytes(in.byte()), 0);
        break;
      case 3: {
        const std::uint32_t errors = in.byte();
        h.look(in.bytes(in.byte()), errors);
        break;
      }
      case 4:
        h.quiet();
        break;
      case 5:
        h.flush();
        break;
      case 6:
        h.restart();
        break;
      default: {
        const std::size_t count = in.word() % 4096;
        block.resize(count);
        for (std::size_t i = 0; i < count; ++i) block[i] = static_cast<char>(count + i);
        h.look(block, 0);
        break;
      }
    }
    h.checkState();
  }
  // Closing the line hands over whatever still waits.
  h.flush();
  h.checkState();
  return 0;
}
