// Commands written to the device and evaluation of its replies.
//
// Bytes in, bytes out: a std::string here is a sequence of 8-bit bytes (the
// device speaks Windows-1252), never assumed to be UTF-8 or NUL-free. The
// address text is inserted exactly as the user typed it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace battery::device {

// Device addresses on a shared line, written with two digits ("00" to "31").
inline constexpr int kFirstAddress = 0;
inline constexpr int kLastAddress = 31;
inline constexpr std::size_t kAddressDigits = 2;

// The two-digit text of an address in kFirstAddress..kLastAddress.
std::string addressText(int address);

// "DRC," + address + CR.
std::string readCommand(std::string_view address);
// "SRC0000:00:00:00," + address + CR.
std::string resetCommand(std::string_view address);
// The device needs this long after a reset before it is read back; both the window and the CLI wait it out.
inline constexpr std::chrono::milliseconds kResetSettleTime{200};

// Where a field stands in a reply: 1-based position and length.
struct ReplyFieldSpan {
  std::size_t position;
  std::size_t length;
};
// Positions 5-8, the separator at 9, then 10-17: the shape of the counter
// value in the reset command.
inline constexpr ReplyFieldSpan kDayCountField{5, 4};
inline constexpr ReplyFieldSpan kTimePartField{10, 8};
// Where a reply names the device that sent it: a comma at 18, then the
// address's two digits at 19-20 (the window never reads this far).
inline constexpr ReplyFieldSpan kAddressField{19, kAddressDigits};
inline constexpr char kAddressSeparator = ',';

// The field of at most `length` bytes starting at 1-based `position`; shorter
// when the text ends inside it, empty when it ends before it.
std::string_view replyField(std::string_view reply, std::size_t position, std::size_t length);
std::string_view replyField(std::string_view reply, ReplyFieldSpan field);

struct ReplyEvaluation {
  std::string displayText;  // day count + " Tage " + time part + " Stunden", still Windows-1252 bytes
  bool successMarker = false;
};

// Day count and time part as above; success when "0000" occurs anywhere.
ReplyEvaluation evaluateReply(std::string_view reply);

// A reading has the counter's shape at positions 5-17: a four-digit day
// count, a separator, and a time part hh:mm:ss. Garbage, the tail of an
// overlong reply or half a reply has not.
bool hasReadingShape(std::string_view reply);

// The address a reply names, if it names one: when position 18 holds the
// separator, every digit from kAddressField on ("3", "003" and "0000" are
// named as they stand, so no other shape passes for the two digits asked), or
// when no digit follows, whatever stands there up to the CR (maybe nothing).
std::optional<std::string_view> replyAddress(std::string_view reply);

// The time part of a reading in seconds (hh * 3600 + mm * 60 + ss); nothing
// when `reply` has not the shape of a reading.
std::optional<long> timePartSeconds(std::string_view reply);

inline constexpr std::string_view kSuccessText =
    "Erfolgreich zur\xfc"
    "ckgesetzt";  // Windows-1252

}  // namespace battery::device
