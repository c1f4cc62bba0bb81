// What a program may choose about serial ports on Windows.
//
// Ports are found by the system (\\.\COM<n>, the registry's SERIALCOMM list),
// so there is nothing to point elsewhere: PortRoots is empty and exists so
// that code shared with Linux can pass it along. Tests use the seams to make
// what Wine cannot show (line errors, a port held by another program); both
// default to the system itself.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/serial/win32/line_errors.h"
#include "platform/serial/win32/open_gate.h"

namespace battery::serial {

struct PortRoots {};

// Device paths do not exist here: only COM names are opened.
inline constexpr std::string_view kDevicePathPrefix{};

struct PlatformOptions {
  PortRoots roots;
  std::unique_ptr<LineErrorSource> lineErrors;  // null: ClearCommError's flags as they are
  std::unique_ptr<OpenGate> openGate;           // null: every opening goes to the system
};

}  // namespace battery::serial
