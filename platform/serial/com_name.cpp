// A strict parse: no sign, blanks or leading zeros, at most three digits.
#include "platform/serial/com_name.h"

#include <algorithm>
#include <charconv>

namespace battery::serial {

namespace {

constexpr std::string_view kComPrefix = "COM";

}  // namespace

std::string comPortName(std::string_view numberText) {
  std::string name(kComPrefix);
  name.append(numberText);
  if (name.size() > kMaxPortNameLength) name.resize(kMaxPortNameLength);
  return name;
}

std::string comName(int number) { return comPortName(std::to_string(number)); }

std::optional<int> comNumber(std::string_view name) {
  if (!name.starts_with(kComPrefix)) return std::nullopt;
  const std::string_view digits = name.substr(kComPrefix.size());
  if (digits.empty() || digits.size() > 3 || digits.front() == '0') return std::nullopt;
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  int value = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (value < 1 || value > kMaxComNumber) return std::nullopt;
  return value;
}

// The \\.\ prefix reaches every COM number; the bare name works only for COM1-COM9.
std::string win32DevicePath(int number) { return "\\\\.\\" + comName(number); }

}  // namespace battery::serial
