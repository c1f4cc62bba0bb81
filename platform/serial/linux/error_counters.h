// Source of the driver's line-error counters, a seam for tests.
//
// The receiver asks it at every look and turns increases into cluster error
// flags. The default reads TIOCGICOUNT; drivers without counters (pseudo-
// terminals, some USB adapters) yield nothing, which means no errors.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/serial/cluster_rule.h"

namespace battery::serial {

struct ErrorCounts {
  std::uint64_t bufferOverflow = 0;
  std::uint64_t overrun = 0;
  std::uint64_t parity = 0;
  std::uint64_t framing = 0;
  std::uint64_t breaks = 0;
};

class ErrorCounterSource {
 public:
  virtual ~ErrorCounterSource() = default;
  // Current totals for the open port `fd`, or nothing when the driver keeps none.
  virtual std::optional<ErrorCounts> read(int fd) = 0;
};

std::unique_ptr<ErrorCounterSource> makeDriverErrorCounters();

// Flags for every counter that grew from `before` to `after`.
std::uint32_t errorFlagsBetween(const ErrorCounts& before, const ErrorCounts& after);

}  // namespace battery::serial
