// What a program may choose about serial ports on Linux: where devices and
// their sysfs entries are looked up, and where line-error counts come from.
// Tests point both at fakes.
#pragma once

#include <memory>
#include <string_view>

#include "platform/serial/linux/error_counters.h"
#include "platform/serial/linux/port_names.h"

namespace battery::serial {

// Programs whose job is naming a device may open it by a path that starts so.
inline constexpr std::string_view kDevicePathPrefix = "/dev/";

struct PlatformOptions {
  PortRoots roots;
  std::unique_ptr<ErrorCounterSource> errorCounters;  // null: the driver's TIOCGICOUNT
};

}  // namespace battery::serial
