// Commands written to the device and evaluation of its replies.
//
// Bytes in, bytes out: a std::string here is a sequence of 8-bit bytes (the
// device speaks Windows-1252), never assumed to be UTF-8 or NUL-free. The
// address text is inserted exactly as the user typed it.
#pragma once

#include <string>
#include <string_view>

namespace battery::device {

// "DRC," + address + CR.
std::string readCommand(std::string_view address);
// "SRC0000:00:00:00," + address + CR.
std::string resetCommand(std::string_view address);

// The field of at most `length` bytes starting at 1-based `position`; shorter
// when the text ends inside it, empty when it ends before it.
std::string_view replyField(std::string_view reply, std::size_t position, std::size_t length);

struct ReplyEvaluation {
  std::string displayText;  // day count + " Tage " + time part + " Stunden", still Windows-1252 bytes
  bool successMarker = false;
};

// Day count at positions 5-8, time part at 10-17; success when "0000" occurs anywhere.
ReplyEvaluation evaluateReply(std::string_view reply);

inline constexpr std::string_view kSuccessText =
    "Erfolgreich zur\xfc"
    "ckgesetzt";  // Windows-1252

}  // namespace battery::device
