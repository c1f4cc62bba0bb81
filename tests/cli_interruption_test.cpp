// An interruption (Ctrl+C on Windows) arrives on another thread while a
// command runs: the command stops at once, writes nothing more to the line,
// gives the port back with the settings it had, says so in one line and
// exits 130, never 0.
#include <gtest/gtest.h>
#include <termios.h>

#include <algorithm>
#include <future>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/interruption.h"
#include "device/commands.h"
#include "tests/support/pty.h"
#include "tests/support/run_cli.h"
#include "tests/support/temp_roots.h"

namespace battery::cli {
namespace {

using namespace std::chrono_literals;

bool sameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

class CliInterruption : public ::testing::Test {
 protected:
  void SetUp() override { clearInterruption(); }
  void TearDown() override { clearInterruption(); }
};

TEST_F(CliInterruption, StopsTheCommandAndGivesThePortBack) {
  const std::string read = device::readCommand("03");
  const std::string reset = device::resetCommand("03");
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string before;  // the interruption comes once the line has carried this; empty: before the command
    std::string line;    // all the line carries
  } cases[] = {
      {"read, waiting for the answer", {"read", "--address", "03"}, read, read},
      {"reset, waiting for the read-back", {"reset", "--address", "03"}, reset + read, reset + read},
      {"scan, at the first address", {"scan"}, device::readCommand("00"), device::readCommand("00")},
      {"reset, before it starts", {"reset", "--address", "03"}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clearInterruption();
    const test::TempRoots roots;
    test::BarePty pty;
    ASSERT_GE(pty.openSlave(), 0);
    termios found{};
    ASSERT_EQ(::tcgetattr(pty.slave(), &found), 0);

    auto args = c.args;
    // Long enough that only the interruption ends the wait.
    args.insert(args.end(), {"--port", pty.slavePath(), "--timeout", "60000"});
    if (c.before.empty()) requestInterruption("test");
    auto running = std::async(std::launch::async,
                              [&] { return test::runCliWith(args, battery::serial::linuxPortOptions(roots.roots())); });
    std::string line;
    if (!c.before.empty()) {
      ASSERT_TRUE(pty.readUntil(
          line, [&](const std::string& got) { return got.size() >= c.before.size(); }, 10s))
          << line;
      requestInterruption("test");
    }
    const test::CliResult result = running.get();
    pty.readUntil(
        line, [](const std::string&) { return false; }, 100ms);  // whatever came after

    EXPECT_EQ(result.code, 130) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.find("battery-age-cli: interrupted (test)"), 0u) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(line, c.line);
    termios after{};
    ASSERT_EQ(::tcgetattr(pty.slave(), &after), 0);
    EXPECT_TRUE(sameSettings(found, after)) << "the port keeps the settings the command gave it";
  }
}

// Stopped after the command's last wait, or by a command with no wait at all: still not 0.
TEST_F(CliInterruption, AFinishedCommandIsNoSuccessOnceInterrupted) {
  const test::TempRoots roots;
  requestInterruption("test");
  const test::CliResult result = test::runCliWith({"ports"}, battery::serial::linuxPortOptions(roots.roots()));
  EXPECT_EQ(result.code, 130);
  EXPECT_EQ(result.err, "battery-age-cli: interrupted (test)\n");
}

}  // namespace
}  // namespace battery::cli
