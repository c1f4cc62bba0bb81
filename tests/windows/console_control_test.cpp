// Which console events stop battery-age-cli, and what its one line says.
// What then happens (the port given back, exit 130) is shown by
// tests/cli_interruption_test.cpp and, with a real Ctrl+C typed into a
// console under Wine, by tests/windows/console-scenarios.
#include "cli/console_control.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace battery::cli {
namespace {

TEST(ConsoleControl, EveryWayOfEndingAConsoleProgramStopsTheCommand) {
  const struct {
    DWORD event;
    const char* reason;  // null: left to the next handler
  } cases[] = {
      {CTRL_C_EVENT, "Ctrl+C"},
      {CTRL_BREAK_EVENT, "Ctrl+Break"},
      {CTRL_CLOSE_EVENT, "the console was closed"},
      {CTRL_LOGOFF_EVENT, "the session is ending"},
      {CTRL_SHUTDOWN_EVENT, "the session is ending"},
      {7, nullptr},
  };
  for (const auto& c : cases) {
    const char* reason = consoleEventReason(c.event);
    if (c.reason) {
      ASSERT_NE(reason, nullptr) << c.event;
      EXPECT_EQ(std::string(reason), c.reason);
    } else {
      EXPECT_EQ(reason, nullptr) << c.event;
    }
  }
}

}  // namespace
}  // namespace battery::cli
