// The window told to end (SIGINT, SIGTERM, SIGHUP) or losing its display:
// it gives the port back as it found it, with the line settings it had, no
// exclusive use and no lock, as closing the window does. The window runs as
// a child process (window_child.cpp) on a simulator's pseudo-terminal.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "sim/simulator.h"
#include "tests/support/case_name.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_roots.h"

namespace {

using namespace std::chrono_literals;
using battery::test::ChildProcess;

constexpr auto kBound = 30s;  // catches hangs only

// The port as every other program finds it.
struct PortState {
  termios settings{};
  bool exclusive = false;
  bool locked = false;
};

PortState stateOf(const battery::sim::Simulator& sim) {
  PortState state;
  EXPECT_EQ(sim.termiosOf(state.settings), 0);
  const int fd = ::open(sim.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // Root opens an exclusive terminal all the same; anyone else is refused.
    state.exclusive = state.locked = errno == EBUSY;
    return state;
  }
  int flag = 0;
  state.exclusive = ::ioctl(fd, TIOCGEXCL, &flag) == 0 && flag != 0;
  state.locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return state;
}

bool sameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         ::cfgetispeed(&a) == ::cfgetispeed(&b) && ::cfgetospeed(&a) == ::cfgetospeed(&b);
}

// A window on COM1 -> the simulator, its port open; the port's state before it was opened.
class WindowOnItsPort {
 public:
  explicit WindowOnItsPort(const std::vector<std::string>& qtOptions) {
    m_roots.link("COM1", m_sim.path());
    before = stateOf(m_sim);
    std::vector<std::string> argv{BATTERY_AGE_WINDOW_CHILD, m_roots.roots().sysClassTty, m_roots.roots().dev};
    argv.insert(argv.end(), qtOptions.begin(), qtOptions.end());
    child.emplace(argv);
  }

  // The port opened and held as the window holds it.
  void expectHeld() {
    ASSERT_EQ(child->firstLine(kBound), "open") << child->err();
    const PortState held = stateOf(m_sim);
    EXPECT_EQ(::cfgetospeed(&held.settings), B2400);
    EXPECT_FALSE(sameSettings(held.settings, before.settings)) << "the test would prove nothing";
    EXPECT_TRUE(held.exclusive);
    EXPECT_TRUE(held.locked);
  }
  void expectGivenBack() {
    const PortState after = stateOf(m_sim);
    EXPECT_TRUE(sameSettings(after.settings, before.settings))
        << "speed " << ::cfgetospeed(&after.settings) << ", was " << ::cfgetospeed(&before.settings);
    EXPECT_FALSE(after.exclusive);
    EXPECT_FALSE(after.locked);
  }

  PortState before;
  std::optional<ChildProcess> child;

 private:
  battery::sim::Simulator m_sim;
  battery::test::TempRoots m_roots;
};

struct SignalCase {
  const char* name;
  int number;
};

void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }

class WindowSignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(WindowSignal, ClosesTheWindowAndGivesThePortBack) {
  WindowOnItsPort window({"-platform", "offscreen"});
  window.expectHeld();
  if (::testing::Test::HasFatalFailure()) return;

  ASSERT_EQ(::kill(window.child->pid(), GetParam().number), 0);
  ASSERT_TRUE(window.child->finish(kBound));
  EXPECT_EQ(window.child->status(), 128 + GetParam().number) << window.child->err();
  // Qt may have its own say around it.
  const std::string line =
      "battery-age: " + std::string(GetParam().name) + ": closing the window and giving the port back\n";
  EXPECT_NE(window.child->err().find(line), std::string::npos) << window.child->err();
  window.expectGivenBack();
}

INSTANTIATE_TEST_SUITE_P(WindowSignals, WindowSignal,
                         ::testing::Values(SignalCase{"SIGINT", SIGINT}, SignalCase{"SIGTERM", SIGTERM},
                                           SignalCase{"SIGHUP", SIGHUP}),
                         battery::test::CaseName());

// A write to a display that has gone away raises SIGPIPE; it must leave the
// window, and the port, to the orderly ways above.
TEST(WindowPipeSignal, NeitherEndsTheWindowNorTakesThePort) {
  WindowOnItsPort window({"-platform", "offscreen"});
  window.expectHeld();
  if (::testing::Test::HasFatalFailure()) return;

  ASSERT_EQ(::kill(window.child->pid(), SIGPIPE), 0);
  EXPECT_FALSE(window.child->finish(std::chrono::milliseconds(500))) << "ended: " << window.child->err();
  ASSERT_EQ(::kill(window.child->pid(), SIGTERM), 0);
  ASSERT_TRUE(window.child->finish(kBound));
  EXPECT_EQ(window.child->status(), 128 + SIGTERM) << window.child->err();
  window.expectGivenBack();
}

// Qt's X11 plugin ends the process with exit() when the display goes away.
TEST(WindowDisplay, GoingAwayGivesThePortBack) {
  ChildProcess display({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp"});
  const auto number = display.firstLine(kBound);
  ASSERT_TRUE(number) << "no Xvfb: " << display.err();

  WindowOnItsPort window({"-platform", "xcb", "-display", ":" + *number});
  window.expectHeld();
  if (::testing::Test::HasFatalFailure()) return;

  ASSERT_EQ(::kill(display.pid(), SIGTERM), 0);
  ASSERT_TRUE(display.finish(kBound));
  ASSERT_TRUE(window.child->finish(kBound));
  EXPECT_NE(window.child->status(), ChildProcess::kNotExited) << "ended by a signal: " << window.child->err();
  EXPECT_NE(window.child->status(), 0) << window.child->err();
  window.expectGivenBack();
}

}  // namespace
