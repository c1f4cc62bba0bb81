// Commands and reply evaluation: pure string work, no validation by design:
// whatever the user typed goes to the device, whatever the device sends is shown.
#include "device/commands.h"

namespace battery::device {

namespace {
constexpr char kCarriageReturn = '\r';
}

std::string addressText(int address) {
  std::string text(kAddressDigits, '0');
  for (std::size_t i = kAddressDigits; i-- > 0 && address > 0; address /= 10) {
    text[i] = static_cast<char>('0' + address % 10);
  }
  return text;
}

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

std::string_view replyField(std::string_view reply, std::size_t position, std::size_t length) {
  if (position == 0 || position > reply.size()) return {};
  return reply.substr(position - 1, length);
}

std::string_view replyField(std::string_view reply, ReplyFieldSpan field) {
  return replyField(reply, field.position, field.length);
}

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
