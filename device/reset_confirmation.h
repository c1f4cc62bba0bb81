// Whether an answer is this device's reading, and whether a reset is confirmed.
//
// The rule every program that reports a reset as done goes by: given what
// answered the read-back, the address the user named and the time since the
// reset command started out, is the counter one that this device zeroed just
// now? Pure: no clock, no I/O; the caller measures and hands the facts in.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>

namespace battery::device {

enum class AnswerVerdict {
  Reading,       // a reading from the address asked (or one that names no address)
  OtherAddress,  // names another address: not this device's answer
  NotAReading,   // no counter at positions 5-17
};

// A single answer to a read of `address` (two digits).
AnswerVerdict judgeAnswer(std::string_view answer, std::string_view address);

enum class ResetVerdict {
  Confirmed,
  NoReadBack,       // nothing answered the read-back
  OtherAddress,     // an answer names another address
  NotAReading,      // the read-back is no reading
  NotAlone,         // more than one answer to one read-back: which one is ours cannot be told
  DayCountNotZero,  // the counter was not set to zero
  TooLate,          // the time part is later than the time since the reset began
};

struct ResetJudgement {
  ResetVerdict verdict = ResetVerdict::NoReadBack;
  std::size_t answer = 0;   // which answer the verdict is about
  std::string address;      // OtherAddress: the address that answer names
  long allowedSeconds = 0;  // the most a counter zeroed at the reset may show: ceil(elapsed)
};

// `answers`: every answer to the read-back, in order of arrival; `elapsed`:
// from the start of the reset command's write to the read-back's arrival.
// A counter zeroed then cannot have counted more seconds than have begun since.
ResetJudgement judgeReset(std::span<const std::string> answers, std::string_view address,
                          std::chrono::nanoseconds elapsed);

// ceil(elapsed) in whole seconds, 0 for no time at all.
long secondsBegunWithin(std::chrono::nanoseconds elapsed);

}  // namespace battery::device
