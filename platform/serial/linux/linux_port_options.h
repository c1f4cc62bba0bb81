// What a program may choose about serial ports on Linux: where devices and
// their sysfs entries are looked up, and where line-error counts come from.
// Only code that sets up ports for Linux includes this (the tests, which
// point both at fakes); everything else passes SystemOptions along unseen.
#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "platform/serial/linux/error_counters.h"
#include "platform/serial/linux/port_names.h"

namespace battery::serial {

// Programs whose job is naming a device may open it by a path that starts so.
inline constexpr std::string_view kDevicePathPrefix = "/dev/";

struct SystemOptions {
  PortRoots roots;
  std::shared_ptr<ErrorCounterSource> errorCounters;  // null: the driver's TIOCGICOUNT
};

inline std::shared_ptr<const SystemOptions> linuxPortOptions(PortRoots roots,
                                                             std::shared_ptr<ErrorCounterSource> errorCounters = {}) {
  return std::make_shared<const SystemOptions>(SystemOptions{std::move(roots), std::move(errorCounters)});
}

}  // namespace battery::serial
