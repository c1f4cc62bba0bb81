// The battery-age counter value as the device keeps it.
//
// A value is a number of seconds; on the line it is written as
// DDDD:HH:MM:SS (13 characters). Four day digits cannot hold more than
// 9999 days, so the counter saturates at 9999:23:59:59 instead of wrapping
// round to 0000 (which would look like a reset to the tool).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace battery::sim {

inline constexpr std::int64_t kSecondsPerDay = 86'400;
inline constexpr std::int64_t kCounterMaxSeconds = 9'999 * kSecondsPerDay + kSecondsPerDay - 1;
inline constexpr std::size_t kCounterTextLength = 13;

// Seconds for exactly "DDDD:HH:MM:SS" with HH < 24, MM < 60, SS < 60; nothing otherwise.
std::optional<std::int64_t> parseCounter(std::string_view text);

// "DDDD:HH:MM:SS", clamped to 0000:00:00:00 .. 9999:23:59:59.
std::string counterText(std::int64_t seconds);

}  // namespace battery::sim
