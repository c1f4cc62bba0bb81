// What the serial layer does for programs that wait on each reply, and the
// manners it keeps with a port: replies cut at their carriage return, the
// port's own line settings put back at closing, one report per failure.
// (The cutter's own carriage-return rule is checked with the cutting rule.)
#include <gtest/gtest.h>
#include <termios.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "device/commands.h"
#include "platform/serial/event_loop.h"
#include "platform/serial/serial_port.h"
#include "sim/simulator.h"
#include "tests/support/pty.h"
#include "tests/support/temp_roots.h"

namespace battery::serial {
namespace {

using namespace std::chrono_literals;

class SerialPortOptions : public ::testing::Test {
 protected:
  std::unique_ptr<SerialPort> makePort(bool cutAtCarriageReturn) {
    SerialPort::Options options;
    options.system = battery::serial::linuxPortOptions(roots.roots());
    options.acceptDevicePaths = true;
    options.cutAtCarriageReturn = cutAtCarriageReturn;
    auto port = std::make_unique<SerialPort>(loop.dispatcher(), std::move(options));
    port->OnProcessError = [this](const SerialReport& r) { reports.push_back(r); };
    port->OnRxClusterEvent = [this](SerialPort& sender) { clusters.push_back(sender.TakeFirstCluster()); };
    return port;
  }

  test::TempRoots roots;
  EventLoop loop;
  std::vector<SerialReport> reports;  // only the failing opening below reports, on the test's thread
  std::vector<std::string> clusters;
};

TEST_F(SerialPortOptions, RepliesBackToBackAreCutAtEachCarriageReturn) {
  // Two replies, back to back, fit in one reply window: the plain rule hands
  // them over as one cluster, the option as two, each as soon as its CR is in.
  for (const bool atCr : {false, true}) {
    SCOPED_TRACE(atCr ? "cut at CR" : "reply window");
    sim::Simulator simulator({.addresses = {"00", "01"}});
    clusters.clear();
    auto port = makePort(atCr);
    port->setCommPort(simulator.path());
    port->setActive(true);
    ASSERT_TRUE(port->Active());
    port->SendText(device::readCommand("00") + device::readCommand("01"));
    ASSERT_TRUE(loop.runUntil([&] { return clusters.size() == (atCr ? 2u : 1u); }, 5s));
    loop.runFor(400ms);  // nothing more comes
    std::string all;
    for (const auto& cluster : clusters) all += cluster;
    EXPECT_EQ(all.size(), 42u) << all;
    ASSERT_EQ(clusters.size(), atCr ? 2u : 1u);
    if (atCr) {
      EXPECT_TRUE(clusters[0].ends_with(",00\r")) << clusters[0];
      EXPECT_TRUE(clusters[1].ends_with(",01\r")) << clusters[1];
    }
    EXPECT_EQ(port->bytesWaiting(), 0u);
  }
}

TEST_F(SerialPortOptions, ClosingPutsBackThePortsOwnSettings) {
  test::BarePty pty;
  const int slave = pty.openSlave();
  ASSERT_GE(slave, 0);
  termios before{};
  ASSERT_EQ(::tcgetattr(slave, &before), 0);
  before.c_lflag |= ICANON | ECHO;
  cfsetispeed(&before, B9600);
  cfsetospeed(&before, B9600);
  ASSERT_EQ(::tcsetattr(slave, TCSANOW, &before), 0);

  auto port = makePort(false);
  port->setCommPort(pty.slavePath());
  port->setActive(true);
  ASSERT_TRUE(port->Active());
  termios open{};
  ASSERT_EQ(::tcgetattr(slave, &open), 0);
  EXPECT_EQ(cfgetospeed(&open), B2400);
  EXPECT_EQ(open.c_lflag & (ICANON | ECHO), 0u);

  port->setActive(false);
  termios after{};
  ASSERT_EQ(::tcgetattr(slave, &after), 0);
  EXPECT_EQ(cfgetospeed(&after), B9600);
  EXPECT_EQ(cfgetispeed(&after), B9600);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
}

TEST_F(SerialPortOptions, AFailedOpeningIsReportedOnceNotAgainByTheWriteAfterIt) {
  auto port = makePort(false);
  port->setCommPort("COM7");  // nothing is linked as COM7
  port->setActive(true);
  port->SendText(device::readCommand("00"));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports.front().kind, SerialReport::Kind::NameNotMappable);
  // A write that nothing has explained yet is still reported.
  port->setCommPort("COM8");
  port->SendText(device::readCommand("00"));
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports.back().kind, SerialReport::Kind::WriteFailed);
}

TEST_F(SerialPortOptions, MessagesAreUtf8WhateverThePortText) {
  auto port = makePort(false);
  port->setCommPort("COM\xfc\x01");  // Windows-1252 "ü" and a control byte, as typed
  port->setActive(true);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports.front().message, "cannot open COM\xc3\xbc\xe2\x90\x81: no serial port has this name");
}

}  // namespace
}  // namespace battery::serial
