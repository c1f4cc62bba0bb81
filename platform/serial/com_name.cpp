// A strict parse: no sign, blanks or leading zeros, at most three digits.
#include "platform/serial/com_name.h"

#include <algorithm>
#include <charconv>

namespace battery::serial {

std::optional<int> comNumber(std::string_view name) {
  constexpr std::string_view kComPrefix = "COM";
  if (!name.starts_with(kComPrefix)) return std::nullopt;
  const std::string_view digits = name.substr(kComPrefix.size());
  if (digits.empty() || digits.size() > 3 || digits.front() == '0') return std::nullopt;
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  int value = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (value < 1 || value > kMaxComNumber) return std::nullopt;
  return value;
}

}  // namespace battery::serial
