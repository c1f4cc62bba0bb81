// The CE_* bits and our LineError bits are both one flag per condition; only
// the five that concern received bytes are kept.
#include "platform/serial/win32/line_errors.h"

#include <windows.h>

namespace battery::serial {

namespace {

class DriverLineErrors final : public LineErrorSource {
 public:
  std::uint32_t lineErrors(std::uint32_t commErrors) override { return lineErrorsFromCommErrors(commErrors); }
};

}  // namespace

std::uint32_t lineErrorsFromCommErrors(std::uint32_t commErrors) {
  std::uint32_t flags = 0;
  if (commErrors & CE_RXOVER) flags |= kBufferOverflow;
  if (commErrors & CE_OVERRUN) flags |= kOverrun;
  if (commErrors & CE_RXPARITY) flags |= kParityError;
  if (commErrors & CE_FRAME) flags |= kFramingError;
  if (commErrors & CE_BREAK) flags |= kBreak;
  return flags;
}

std::unique_ptr<LineErrorSource> makeDriverLineErrors() { return std::make_unique<DriverLineErrors>(); }

}  // namespace battery::serial
