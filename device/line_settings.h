// Line settings of the battery-age device link.
//
// Plain constants: the port layer applies them when it opens a port, the
// cluster rule and the write limit are computed from them. Nothing here does
// I/O or keeps state.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace battery::device {

inline constexpr int kBaudRate = 2400;
inline constexpr int kDataBits = 8;
inline constexpr int kStopBits = 1;  // no parity
// What one byte costs on the line: a start bit, the data bits, the stop bit.
inline constexpr int kBitsPerByte = 1 + kDataBits + kStopBits;

// Time `bytes` take on the line at the device's speed, rounded up so that a
// byte never counts as sent before its stop bit ends.
constexpr std::chrono::nanoseconds lineTime(std::size_t bytes) {
  const std::int64_t bitNanos = static_cast<std::int64_t>(bytes) * kBitsPerByte * 1'000'000'000;
  return std::chrono::nanoseconds((bitNanos + kBaudRate - 1) / kBaudRate);
}

// Whole bytes whose stop bit has ended `elapsed` after the first start bit.
constexpr std::size_t bytesSentWithin(std::chrono::nanoseconds elapsed) {
  if (elapsed.count() <= 0) return 0;
  return static_cast<std::size_t>(elapsed.count() * kBaudRate / (std::int64_t{kBitsPerByte} * 1'000'000'000));
}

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
// Driver buffer sizes asked for where the system lets a program set them
// (Windows' SetupComm); the Linux tty layer keeps buffers of its own.
inline constexpr std::size_t RxQueueSize = 4096;
inline constexpr std::size_t TxQueueSize = 4096;
// Every report of the port layer is let through (0 would silence them all).
inline constexpr int ErrorNoise = 255;

// Total write time limit in milliseconds for a text of `length` bytes:
// (length * WTOCharDelayTime) div 1000 + WTOExtraDelayTime.
constexpr std::int64_t writeTimeLimitMs(std::size_t length, std::int64_t charDelayUs = WTOCharDelayTime,
                                        std::int64_t extraDelayMs = WTOExtraDelayTime) {
  return static_cast<std::int64_t>(length) * charDelayUs / 1000 + extraDelayMs;
}

}  // namespace battery::device
