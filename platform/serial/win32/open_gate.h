// A gate asked before each opening of a port, for tests: it can make the
// opening fail with a given system error as if CreateFileW had, e.g. to
// show what a busy port looks like where the system never reports one.
#pragma once

#include <cstdint>
#include <string>

namespace battery::serial {

class OpenGate {
 public:
  virtual ~OpenGate() = default;
  // 0 lets the opening of `devicePath` (e.g. "\\.\COM3") go on; anything else
  // is the system error number (GetLastError) it fails with.
  virtual std::uint32_t refusal(const std::string& devicePath) = 0;
};

}  // namespace battery::serial
