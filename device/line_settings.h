// Line settings of the battery-age device link.
//
// Plain constants: the port layer applies them when it opens a port, the
// cluster rule and the write limit are computed from them. Nothing here does
// I/O or keeps state.
#pragma once

#include <cstddef>
#include <cstdint>

namespace battery::device {

inline constexpr int kBaudRate = 2400;
inline constexpr int kDataBits = 8;
inline constexpr int kStopBits = 1;  // no parity

// Microseconds added to the reply window per byte waiting.
inline constexpr std::int64_t RTOCharDelayTime = 43;
// Milliseconds, fixed base of the reply window.
inline constexpr std::int64_t RTOExtraDelayTime = 250;
// Bytes waiting that force a cut at once.
inline constexpr std::size_t ClusterSize = 3072;
// Microseconds of write time allowed per byte written.
inline constexpr std::int64_t WTOCharDelayTime = 43;
// Milliseconds, fixed base of the write time limit.
inline constexpr std::int64_t WTOExtraDelayTime = 250;
// Driver buffer sizes asked for; see the port layer for what Linux does with them.
inline constexpr std::size_t RxQueueSize = 4096;
inline constexpr std::size_t TxQueueSize = 4096;
// Every report of the port layer is let through.
inline constexpr int ErrorNoise = 255;

// A port name is stored up to this length ...
inline constexpr std::size_t kMaxPortNameLength = 255;
// ... and at most this much of it is used when opening.
inline constexpr std::size_t kOpenedPortNameLength = 79;

// Total write time limit in milliseconds for a text of `length` bytes:
// (length * WTOCharDelayTime) div 1000 + WTOExtraDelayTime.
constexpr std::int64_t writeTimeLimitMs(std::size_t length, std::int64_t charDelayUs = WTOCharDelayTime,
                                        std::int64_t extraDelayMs = WTOExtraDelayTime) {
  return static_cast<std::int64_t>(length) * charDelayUs / 1000 + extraDelayMs;
}

}  // namespace battery::device
