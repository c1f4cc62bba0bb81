// The cutting state machine; the rule itself is the constexpr shouldCut().
#include "platform/serial/cluster_rule.h"

#include <utility>

namespace battery::serial {

void ClusterCutter::restart(Clock::time_point start) {
  m_pending.clear();
  m_errorFlags = 0;
  m_windowStart = start;
}

void ClusterCutter::quietUntil(Clock::time_point now) {
  if (m_pending.empty()) m_windowStart = now;
}

std::optional<SerialCluster> ClusterCutter::look(Clock::time_point now, std::string_view arrived,
                                                 std::uint32_t errors) {
  if (m_pending.empty() && !arrived.empty()) m_began = now;
  m_pending.append(arrived);
  // An error counted before its bytes reach us (the driver counts first) marks the next cluster.
  m_errorFlags |= errors;
  if (m_pending.empty()) {
    m_windowStart = now;
    return std::nullopt;
  }
  if (m_timing.cutAtCarriageReturn) {
    if (const auto end = m_pending.find('\r'); end != std::string::npos) {
      std::string rest = m_pending.substr(end + 1);
      m_pending.resize(end + 1);
      SerialCluster cluster = cut(now);
      m_pending = std::move(rest);
      m_began = now;  // the rest was read in this look too
      return cluster;
    }
  }
  if (!shouldCut(m_pending.size(), now, m_windowStart, m_errorFlags, m_timing)) return std::nullopt;
  return cut(now);
}

std::optional<SerialCluster> ClusterCutter::flush(Clock::time_point now) {
  if (m_pending.empty()) return std::nullopt;
  return cut(now);
}

void ClusterCutter::beganNoLaterThan(Clock::time_point at) {
  if (!m_pending.empty() && at < m_began) m_began = at;
}

SerialCluster ClusterCutter::cut(Clock::time_point now) {
  m_windowStart = now;
  return SerialCluster{std::exchange(m_pending, {}), std::exchange(m_errorFlags, 0), m_began};
}

}  // namespace battery::serial
