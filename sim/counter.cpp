// Counter text in both directions; strict on input, clamping on output.
#include "sim/counter.h"

#include <algorithm>

namespace battery::sim {

namespace {

// Converts between a count of seconds and the fixed DDDD:HH:MM:SS text. Parsing checks the length
// and the colons first, so that each field can be cut out at a fixed offset, and then reads the
// fields as plain digits and checks their ranges. Formatting clamps first, so that the day count
// fits its four places.
std::optional<int> digits(std::string_view text) {
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

std::optional<std::int64_t> parseCounter(std::string_view text) {
  if (text.size() != kCounterTextLength || text[4] != ':' || text[7] != ':' || text[10] != ':') {
    return std::nullopt;
  }
  const auto days = digits(text.substr(0, 4));
  const auto hours = digits(text.substr(5, 2));
  const auto minutes = digits(text.substr(8, 2));
  const auto seconds = digits(text.substr(11, 2));
  if (!days || !hours || !minutes || !seconds || *hours > 23 || *minutes > 59 || *seconds > 59) {
    return std::nullopt;
  }
  // 0001:02:03:04 gives 86400 + 7200 + 180 + 4 = 93784.
  return *days * kSecondsPerDay + std::int64_t{*hours} * 3'600 + std::int64_t{*minutes} * 60 + *seconds;
}

std::string counterText(std::int64_t seconds) {
  const std::int64_t value = std::clamp<std::int64_t>(seconds, 0, kCounterMaxSeconds);
  std::string text = "0000:00:00:00";
  // Fill from the right: seconds, minutes, hours, then four day digits.
  const auto put = [&text](std::size_t end, std::int64_t number, int width) {
    // `end` is one past the field's last character: put(7, 5, 2) writes '5' at index 6, then '0'
    // at index 5.
    for (int i = 1; i <= width; ++i, number /= 10) {
      text[end - static_cast<std::size_t>(i)] = static_cast<char>('0' + number % 10);
    }
  };
  put(13, value % 60, 2);
  put(10, value / 60 % 60, 2);
  put(7, value / 3'600 % 24, 2);
  put(4, value / kSecondsPerDay, 4);
  return text;
}

}  // namespace battery::sim
