// Commands and reply evaluation: pure string work, no validation by design:
// whatever the user typed goes to the device, whatever the device sends is shown.
#include "device/commands.h"

#include <algorithm>

namespace battery::device {

namespace {
constexpr char kCarriageReturn = '\r';
}

// Digits are filled in from the right over a text of zeros, so the length is fixed: zero or a
// negative number leaves all zeros, and a number with too many digits keeps only its lowest ones.
std::string addressText(int address) {
  std::string text(kAddressDigits, '0');
  for (std::size_t i = kAddressDigits; i-- > 0 && address > 0; address /= 10) {
    text[i] = static_cast<char>('0' + address % 10);
  }
  return text;
}

// The address goes in unchanged, even when empty. DeviceLink drops the first character and the
// closing CR to recognise the echo, so "DRC,5" plus CR is looked for as "RC,5".
std::string readCommand(std::string_view address) {
  std::string command = "DRC,";
  command.append(address);
  command.push_back(kCarriageReturn);
  return command;
}

std::string resetCommand(std::string_view address) {
  std::string command = "SRC0000:00:00:00,";
  command.append(address);
  command.push_back(kCarriageReturn);
  return command;
}

// Positions count from 1. A start outside the reply gives an empty view and a field running past
// the end is clipped, so callers compare sizes. The view points into the reply's own storage and
// must not outlive it.
std::string_view replyField(std::string_view reply, std::size_t position, std::size_t length) {
  if (position == 0 || position > reply.size()) return {};
  return reply.substr(position - 1, length);
}

std::string_view replyField(std::string_view reply, ReplyFieldSpan field) {
  return replyField(reply, field.position, field.length);
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// True for an empty text as well, so the length has to be checked separately.
bool allDigits(std::string_view text) {
  for (const char c : text) {
    if (!isDigit(c)) return false;
  }
  return true;
}

// hh:mm:ss
bool isTimePart(std::string_view text) {
  // The size test stands first so that the indexing after it stays inside the text.
  return text.size() == kTimePartField.length && allDigits(text.substr(0, 2)) && text[2] == ':' &&
         allDigits(text.substr(3, 2)) && text[5] == ':' && allDigits(text.substr(6, 2));
}

}  // namespace

bool hasReadingShape(std::string_view reply) {
  const std::string_view days = replyField(reply, kDayCountField);
  const std::string_view time = replyField(reply, kTimePartField);
  const std::string_view separator = replyField(reply, kDayCountField.position + kDayCountField.length, 1);
  // Any printable separator, as long as it cannot be taken for part of a number.
  const bool separates = separator.size() == 1 && separator[0] > ' ' && separator[0] < 0x7F && !isDigit(separator[0]);
  // The size test rejects a day count clipped by a short reply, whose remaining digits would pass
  // alone.
  return days.size() == kDayCountField.length && allDigits(days) && separates && isTimePart(time);
}

std::optional<std::string_view> replyAddress(std::string_view reply) {
  // A reply too short to hold the separator gives an empty view here, which is unequal too.
  if (replyField(reply, kAddressField.position - 1, 1) != std::string_view(&kAddressSeparator, 1)) return std::nullopt;
  const std::string_view rest = replyField(reply, kAddressField.position, reply.size());
  const auto digits = static_cast<std::size_t>(std::find_if_not(rest.begin(), rest.end(), isDigit) - rest.begin());
  if (digits > 0) return rest.substr(0, digits);
  // No digits after the comma: what stands there instead, up to the CR, so a report can show it.
  return rest.substr(0, rest.find(kCarriageReturn));
}

std::optional<long> timePartSeconds(std::string_view reply) {
  if (!hasReadingShape(reply)) return std::nullopt;
  const std::string_view time = replyField(reply, kTimePartField);
  // Plain digit arithmetic, valid only because the shape was checked above: "01:02:03" gives 3600
  // + 120 + 3 = 3723.
  const auto number = [&](std::size_t at) { return (time[at] - '0') * 10L + (time[at + 1] - '0'); };
  return number(0) * 3600 + number(3) * 60 + number(6);
}

// Does not ask for a reading's shape: missing fields are left blank, so an empty reply still shows
// both fixed words.
ReplyEvaluation evaluateReply(std::string_view reply) {
  ReplyEvaluation result;
  result.displayText.append(replyField(reply, kDayCountField));
  result.displayText.append(" Tage ");
  result.displayText.append(replyField(reply, kTimePartField));
  result.displayText.append(" Stunden");
  result.successMarker = reply.find("0000") != std::string_view::npos;
  return result;
}

}  // namespace battery::device
