// The one shape of port name every system accepts: "COM" followed by 1-999,
// digits only, no leading zero. Anything else maps to no port, so no typed
// text can name another file or device.
#pragma once

#include <optional>
#include <string_view>

namespace battery::serial {

inline constexpr int kMaxComNumber = 999;

// The COM number of a well-formed name ("COM7" -> 7), or nothing.
std::optional<int> comNumber(std::string_view name);

}  // namespace battery::serial
