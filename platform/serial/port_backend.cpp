// What every backend shares: the speeds on offer and the words of the
// failures they all report, so that no backend decides "busy" on its own.
#include "platform/serial/port_backend.h"

#include <algorithm>

#include "device/line_settings.h"
#include "platform/serial/system_error.h"

namespace battery::serial {

bool isSupportedBaudRate(int baud) {
  return std::find(kSupportedBaudRates.begin(), kSupportedBaudRates.end(), baud) != kSupportedBaudRates.end();
}

PortBackend::Failure refusedOpening(int error, std::string_view attempt, const std::string& place) {
  if (openProblem(error) == OpenProblem::Busy) {
    return {
        SerialReport::Kind::PortBusy, error, "cannot open " + place + ": port busy (in use by another program)", {}};
  }
  return {SerialReport::Kind::OpenFailed,
          error,
          "cannot " + std::string(attempt) + " " + place + ": " + errorText(error),
          {}};
}

std::string unsupportedSpeedText(const std::string& place, int baud) {
  return "cannot set up " + place + ": unsupported speed " + std::to_string(baud);
}

std::string settingsNotTakenText(const std::string& place, int baud) {
  // Parity is always none.
  return "cannot set up " + place + ": the driver did not take " + std::to_string(baud) + " " +
         std::to_string(device::kDataBits) + "N" + std::to_string(device::kStopBits) + " raw";
}

}  // namespace battery::serial
