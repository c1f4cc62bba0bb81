// battery-age-cli as a process, stopped by a signal in the middle of an
// exchange: the port must be given back as it was found (line settings,
// exclusive flag, lock) and the exit must say which signal it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "device/commands.h"
#include "sim/simulator.h"
#include "tests/support/child_process.h"

namespace battery::cli {
namespace {

using namespace std::chrono_literals;

struct SignalCase {
  int signal;
  std::string command;  // read, reset or scan
};

std::string caseName(const SignalCase& c) { return std::string(::sigabbrev_np(c.signal)) + " during " + c.command; }

// The settings a user's own program might have left on the line: nothing like 2400 raw.
termios foundSettings(int fd) {
  termios tio{};
  ::tcgetattr(fd, &tio);
  tio.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
  tio.c_iflag |= ICRNL | IXON;
  tio.c_oflag |= OPOST;
  cfsetispeed(&tio, B9600);
  cfsetospeed(&tio, B9600);
  return tio;
}

TEST(CliSignals, EachSignalGivesThePortBackAndExitsWith128PlusItsNumber) {
  std::vector<SignalCase> cases;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    for (const char* command : {"read", "reset", "scan"}) cases.push_back({signal, command});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(caseName(c));
    // A device that takes its time: the exchange is still under way when the signal comes.
    sim::Simulator sim({.replyDelayMs = 60'000, .resetReplyDelayMs = 60'000});
    const int ours = ::open(sim.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(ours, 0);
    const termios found = foundSettings(ours);
    ASSERT_EQ(::tcsetattr(ours, TCSANOW, &found), 0);
    termios before{};
    ASSERT_EQ(::tcgetattr(ours, &before), 0);

    std::vector<std::string> args = {BATTERY_AGE_CLI_PROGRAM, c.command, "--port", sim.path(), "--timeout", "60000"};
    if (c.command != "scan") args.insert(args.end(), {"--address", "00"});
    test::ChildProcess cli(args);
    ASSERT_TRUE(cli.started());
    const std::string first = c.command == "reset" ? device::resetCommand("00") : device::readCommand("00");
    ASSERT_TRUE(sim.waitForReceived(first.size(), 10s)) << "the command never reached the device";
    int exclusive = 0;
    ASSERT_EQ(::ioctl(ours, TIOCGEXCL, &exclusive), 0);
    ASSERT_EQ(exclusive, 1) << "the port is held exclusively while the exchange runs";

    ASSERT_EQ(::kill(cli.pid(), c.signal), 0);
    ASSERT_TRUE(cli.finish(10s)) << "no exit after the signal";
    EXPECT_EQ(cli.status(), 128 + c.signal) << cli.err();
    if (c.signal == SIGPIPE) {
      EXPECT_EQ(cli.err(), "") << "nobody reads a closed pipe";
    } else {
      EXPECT_EQ(cli.err(), "battery-age-cli: stopped by SIG" + std::string(::sigabbrev_np(c.signal)) + "; " +
                               sim.path() + " given back as it was found\n");
    }

    termios after{};
    ASSERT_EQ(::tcgetattr(ours, &after), 0);
    EXPECT_EQ(cfgetispeed(&after), cfgetispeed(&before));
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    ASSERT_EQ(::ioctl(ours, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0) << "the exclusive flag would keep every other non-root program out";
    const int again = ::open(sim.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(again, 0);
    EXPECT_EQ(::flock(again, LOCK_EX | LOCK_NB), 0) << "the lock is free";
    ::close(again);
    ::close(ours);
  }
}

}  // namespace
}  // namespace battery::cli
