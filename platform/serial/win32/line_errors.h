// Line errors on Windows: ClearCommError reports them as CE_* flags, cleared
// by the call, at every read. A LineErrorSource turns those flags into the
// cluster's LineError flags; the default maps them one to one, a test's fake
// adds errors the driver never reported.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/serial/cluster_rule.h"

namespace battery::serial {

class LineErrorSource {
 public:
  virtual ~LineErrorSource() = default;
  // LineError flags for one read, given the CE_* flags ClearCommError gave.
  virtual std::uint32_t lineErrors(std::uint32_t commErrors) = 0;
};

// CE_RXOVER, CE_OVERRUN, CE_RXPARITY, CE_FRAME, CE_BREAK as LineError flags; other bits are dropped.
std::uint32_t lineErrorsFromCommErrors(std::uint32_t commErrors);

// The default source: lineErrorsFromCommErrors.
std::unique_ptr<LineErrorSource> makeDriverLineErrors();

}  // namespace battery::serial
