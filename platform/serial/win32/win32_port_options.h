// What a program may choose about serial ports on Windows.
//
// Ports are found by the system (\\.\COM<n>, the registry's SERIALCOMM list),
// so there is nothing to point elsewhere. Tests use the seams to make what
// Wine cannot show (line errors, a port held by another program); both
// default to the system itself. Only code that sets up ports for Windows
// includes this.
#pragma once

#include <memory>

#include "platform/serial/win32/line_errors.h"
#include "platform/serial/win32/open_gate.h"

namespace battery::serial {

// Every member has an initializer, so designated initializers may name either.
struct SystemOptions {
  std::shared_ptr<LineErrorSource> lineErrors{};  // null: ClearCommError's flags as they are
  std::shared_ptr<OpenGate> openGate{};           // null: every opening goes to the system
};

}  // namespace battery::serial
