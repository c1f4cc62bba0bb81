// The one shape of port name every system accepts, checked where both
// systems' builds run it.
#include "platform/serial/com_name.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <utility>

namespace battery::serial {
namespace {

TEST(ComName, ComNumber) {
  const std::pair<std::string_view, std::optional<int>> cases[] = {
      {"COM1", 1},    {"COM7", 7},     {"COM10", 10}, {"COM999", 999}, {"COM0", {}},   {"COM", {}},
      {"COM007", {}}, {"COM1000", {}}, {"COMx", {}},  {"CoM1", {}},    {"\tCOM1", {}}, {"COM1a", {}},
  };
  for (const auto& [name, number] : cases) {
    EXPECT_EQ(comNumber(name), number) << name;
  }
}

}  // namespace
}  // namespace battery::serial
