// The confirmation rule: each answer is judged on its own first (address,
// shape), then the set (alone), then the counter (zero day count, time part
// within the seconds begun since the reset).
#include "device/reset_confirmation.h"

#include "device/commands.h"

namespace battery::device {

AnswerVerdict judgeAnswer(std::string_view answer, std::string_view address) {
  if (const auto named = replyAddress(answer); named && *named != address) return AnswerVerdict::OtherAddress;
  return hasReadingShape(answer) ? AnswerVerdict::Reading : AnswerVerdict::NotAReading;
}

long secondsBegunWithin(std::chrono::nanoseconds elapsed) {
  if (elapsed.count() <= 0) return 0;
  return static_cast<long>(std::chrono::ceil<std::chrono::seconds>(elapsed).count());
}

ResetJudgement judgeReset(std::span<const std::string> answers, std::string_view address,
                          std::chrono::nanoseconds elapsed) {
  ResetJudgement judgement;
  judgement.allowedSeconds = secondsBegunWithin(elapsed);
  if (answers.empty()) return judgement;
  // Another device's answer anywhere means the line is not ours alone: say so first.
  for (std::size_t i = 0; i < answers.size(); ++i) {
    if (judgeAnswer(answers[i], address) == AnswerVerdict::OtherAddress) {
      judgement.verdict = ResetVerdict::OtherAddress;
      judgement.answer = i;
      judgement.address = std::string(*replyAddress(answers[i]));
      return judgement;
    }
  }
  const std::string& readBack = answers.front();
  if (!hasReadingShape(readBack)) {
    judgement.verdict = ResetVerdict::NotAReading;
    return judgement;
  }
  if (answers.size() > 1) {
    judgement.verdict = ResetVerdict::NotAlone;
    judgement.answer = 1;
    return judgement;
  }
  if (replyField(readBack, kDayCountField) != "0000") {
    judgement.verdict = ResetVerdict::DayCountNotZero;
    return judgement;
  }
  if (*timePartSeconds(readBack) > judgement.allowedSeconds) {
    judgement.verdict = ResetVerdict::TooLate;
    return judgement;
  }
  judgement.verdict = ResetVerdict::Confirmed;
  return judgement;
}

}  // namespace battery::device
