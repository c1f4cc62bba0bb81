// SerialPort against the simulated device on real pseudo-terminals.
//
// Each test maps COM1 (and COM2 where needed) to a simulator's pty through a
// temporary /dev root, and runs announcements on an EventLoop standing in for
// the user-interface thread. Time bounds are generous: they catch hangs, not speed.
#include "platform/serial/serial_port.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <termios.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/commands.h"
#include "platform/serial/event_loop.h"
#include "sim/simulator.h"
#include "tests/support/flood.h"
#include "tests/support/temp_roots.h"

namespace battery::serial {
namespace {

using namespace std::chrono_literals;
using ::testing::MatchesRegex;

using test::FakeCounters;
using test::kFreshReply;
using test::TempRoots;

class SerialPortTest : public ::testing::Test {
 protected:
  std::unique_ptr<SerialPort> makePort(std::unique_ptr<ErrorCounterSource> counters = nullptr,
                                       SerialSettings settings = {}) {
    SerialPort::Options options;
    options.settings = settings;
    options.system = battery::serial::linuxPortOptions(roots.roots(), std::move(counters));
    auto port = std::make_unique<SerialPort>(loop.dispatcher(), std::move(options));
    port->OnProcessError = [this](const SerialReport& r) { reports.push_back(r); };
    port->OnRxClusterEvent = [this](SerialPort& sender) {
      ++announcements;
      if (sender.FirstClusterError() == 0) clusters.push_back(sender.TakeFirstCluster());
    };
    return port;
  }
  // A port opened on COM1, which is linked to `sim`.
  std::unique_ptr<SerialPort> openOn(const sim::Simulator& sim) {
    roots.link("COM1", sim.path());
    auto port = makePort();
    port->setCommPort("COM1");
    port->setActive(true);
    return port;
  }
  bool waitForClusters(std::size_t n, std::chrono::milliseconds timeout = 5s) {
    return loop.runUntil([&] { return clusters.size() >= n; }, timeout);
  }

  TempRoots roots;
  EventLoop loop;
  std::vector<SerialReport> reports;  // touched on the loop's thread or by the test thread
  std::vector<std::string> clusters;
  int announcements = 0;
};

TEST_F(SerialPortTest, WritesBothCommandsExactlyAndReadsTheReplyAsOneCluster) {
  sim::Simulator sim;
  auto port = openOn(sim);
  ASSERT_TRUE(port->Active());
  EXPECT_EQ(port->devicePath(), (roots.dir() / "dev" / "COM1").string());

  port->SendText(device::readCommand("00"));
  ASSERT_TRUE(waitForClusters(1));
  EXPECT_THAT(clusters[0], MatchesRegex(kFreshReply)) << "a paced 21-byte reply fits one window";

  port->SendText(device::resetCommand("00"));
  port->SendText(device::readCommand("00"));
  ASSERT_TRUE(waitForClusters(2));
  EXPECT_EQ(sim.received(), "DRC,00\rSRC0000:00:00:00,00\rDRC,00\r");
  EXPECT_TRUE(device::evaluateReply(clusters[1]).successMarker) << clusters[1];
  EXPECT_TRUE(reports.empty());
}

TEST_F(SerialPortTest, AppliesTheLineSettings) {
  sim::Simulator sim;
  auto port = openOn(sim);
  ASSERT_TRUE(port->Active());

  termios tio{};
  ASSERT_EQ(sim.termiosOf(tio), 0);
  EXPECT_EQ(cfgetispeed(&tio), B2400);
  EXPECT_EQ(cfgetospeed(&tio), B2400);
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_NE(tio.c_cflag & CLOCAL, 0u);
  EXPECT_NE(tio.c_cflag & CREAD, 0u);
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | IXANY | PARMRK | ISTRIP | ICRNL | IGNBRK | BRKINT | INPCK), 0u);
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);
}

TEST_F(SerialPortTest, AnUnsupportedSpeedIsRefusedAndLeavesThePortClosedAndFree) {
  sim::Simulator sim;
  roots.link("COM1", sim.path());
  SerialSettings settings;
  settings.BaudRate = 1234;
  auto port = makePort(nullptr, settings);
  port->setCommPort("COM1");
  port->setActive(true);
  EXPECT_FALSE(port->Active());
  EXPECT_EQ(port->devicePath(), "");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].kind, SerialReport::Kind::SettingsRefused);
  EXPECT_NE(reports[0].message.find("COM1"), std::string::npos) << reports[0].message;
  EXPECT_NE(reports[0].message.find("unsupported speed 1234"), std::string::npos) << reports[0].message;

  port->SendText(device::readCommand("00"));  // closed: nothing written

  // Nothing of the refused opening is left holding the device.
  auto other = makePort();
  other->setCommPort("COM1");
  other->setActive(true);
  ASSERT_TRUE(other->Active());
  other->SendText(device::readCommand("00"));
  ASSERT_TRUE(waitForClusters(1));
  EXPECT_EQ(sim.received(), "DRC,00\r");
  for (const auto& r : reports) EXPECT_NE(r.kind, SerialReport::Kind::PortBusy) << r.message;
}

TEST_F(SerialPortTest, NamesThatMapToNothingAreReportedNotOpened) {
  auto port = makePort();
  for (const std::string name : {"COM7", "COM", "COM01", "/dev/null", "COM1;rm -rf /"}) {
    reports.clear();
    port->setCommPort(name);
    port->setActive(true);
    EXPECT_FALSE(port->Active()) << name;
    ASSERT_EQ(reports.size(), 1u) << name;
    EXPECT_EQ(reports[0].kind, SerialReport::Kind::NameNotMappable) << name;
  }
}

TEST_F(SerialPortTest, DevicePathsOpenOnlyWhenAccepted) {
  sim::Simulator sim;
  auto port = makePort();
  port->setCommPort(sim.path());
  port->setActive(true);
  EXPECT_FALSE(port->Active()) << "the window's ports take COM names only";

  SerialPort::Options options;
  options.acceptDevicePaths = true;
  SerialPort byPath(loop.dispatcher(), std::move(options));
  byPath.setCommPort(sim.path());
  byPath.setActive(true);
  ASSERT_TRUE(byPath.Active());
  EXPECT_EQ(byPath.devicePath(), sim.path());
  byPath.SendText(device::readCommand("00"));
  ASSERT_TRUE(sim.waitForReceived(7, 5s));
}

TEST_F(SerialPortTest, AReplySplitByALongGapArrivesAsTwoClusters) {
  sim::SimOptions options;
  options.splitAt = 8;
  options.splitGapMs = 900;  // several windows
  sim::Simulator sim(options);
  auto port = openOn(sim);
  port->SendText(device::readCommand("00"));
  ASSERT_TRUE(waitForClusters(2));
  EXPECT_EQ(clusters[0], "DRC:0123");
  EXPECT_THAT(clusters[0] + clusters[1], MatchesRegex(kFreshReply));
}

TEST_F(SerialPortTest, ClusterSizeForcesACutAndABigBurstLosesNothing) {
  sim::Simulator sim;
  auto port = openOn(sim);
  const std::string burst = test::floodBytes(5000);
  sim.sendRaw(burst, /*paced=*/false);
  ASSERT_TRUE(loop.runUntil(
      [&] {
        std::size_t total = 0;
        for (const auto& c : clusters) total += c.size();
        return total >= burst.size();
      },
      5s));
  std::string joined;
  for (const auto& c : clusters) joined += c;
  EXPECT_EQ(joined, burst);
  EXPECT_GE(clusters.front().size(), 3072u) << "the first cut is forced by size, not by time";
}

TEST_F(SerialPortTest, ALineErrorCutsAtOnceAndFlagsTheCluster) {
  auto framing = std::make_shared<std::atomic<std::uint64_t>>(0);
  sim::Simulator sim;
  roots.link("COM1", sim.path());
  auto port = makePort(std::make_unique<FakeCounters>(framing));
  std::vector<long long> errors;
  port->OnRxClusterEvent = [&](SerialPort& sender) {
    errors.push_back(sender.FirstClusterError());
    clusters.push_back(sender.TakeFirstCluster());
  };
  port->setCommPort("COM1");
  port->setActive(true);
  framing->store(1);
  sim.sendRaw("x", false);
  ASSERT_TRUE(waitForClusters(1));
  EXPECT_EQ(errors[0], static_cast<long long>(kFramingError));
  port->SendText(device::readCommand("00"));
  ASSERT_TRUE(waitForClusters(2));
  EXPECT_EQ(errors[1], 0);
}

TEST_F(SerialPortTest, ChangingThePortNameReopensAndClosingKeepsQueuedClusters) {
  sim::Simulator sim1;
  sim::SimOptions options;
  options.addresses = {"00"};
  options.start = "0042:00:00:01";
  sim::Simulator sim2(options);
  roots.link("COM1", sim1.path());
  roots.link("COM2", sim2.path());
  auto port = makePort();
  port->OnRxClusterEvent = [&](SerialPort&) { ++announcements; };  // leaves clusters queued
  port->setCommPort("COM1");
  port->setActive(true);
  port->setCommPort("COM1");  // same name: nothing happens
  port->SendText(device::readCommand("00"));
  ASSERT_TRUE(loop.runUntil([&] { return announcements == 1; }, 5s));

  port->setCommPort("COM2");
  EXPECT_TRUE(port->Active());
  EXPECT_EQ(port->devicePath(), (roots.dir() / "dev" / "COM2").string());
  port->SendText(device::readCommand("00"));
  ASSERT_TRUE(loop.runUntil([&] { return announcements == 2; }, 5s));
  EXPECT_EQ(sim1.received(), "DRC,00\r");
  EXPECT_EQ(sim2.received(), "DRC,00\r");

  port->setActive(false);
  EXPECT_FALSE(port->Active());
  EXPECT_EQ(port->FirstClusterSize(), 21);
  EXPECT_EQ(port->TakeFirstCluster().substr(0, 8), "DRC:0123");
  EXPECT_EQ(port->TakeFirstCluster().substr(0, 8), "DRC:0042");
  EXPECT_EQ(port->FirstClusterSize(), -1);
  EXPECT_EQ(port->FirstClusterError(), -1);
  EXPECT_EQ(port->TakeFirstCluster(), "");
}

TEST_F(SerialPortTest, ClosingFromInsideTheHandlerReturnsPromptly) {
  sim::Simulator sim;
  roots.link("COM1", sim.path());
  auto port = makePort();
  bool closedInside = false;
  port->OnRxClusterEvent = [&](SerialPort& sender) {
    sender.setActive(false);
    closedInside = !sender.Active();
    clusters.push_back(sender.TakeFirstCluster());
  };
  port->setCommPort("COM1");
  port->setActive(true);
  port->SendText(device::readCommand("00"));
  ASSERT_TRUE(waitForClusters(1));
  EXPECT_TRUE(closedInside);
  // Still usable afterwards.
  port->setActive(true);
  port->SendText(device::readCommand("00"));
  ASSERT_TRUE(waitForClusters(2));
}

TEST_F(SerialPortTest, DestroyingWithAnAnnouncementPendingReturnsPromptly) {
  sim::Simulator sim;
  auto port = openOn(sim);
  port->SendText(device::readCommand("00"));
  // Let the cluster be cut and posted, but do not run the loop: the announcement stays pending.
  ASSERT_TRUE(sim.waitUntilSent(5s));
  std::this_thread::sleep_for(600ms);
  const auto start = std::chrono::steady_clock::now();
  port.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  loop.runFor(50ms);  // the stale announcement must do nothing
  EXPECT_EQ(announcements, 0);
}

TEST_F(SerialPortTest, EmptyTextDoesNothingAndAClosedPortReportsTheWrite) {
  auto port = makePort();
  port->SendText("");
  EXPECT_TRUE(reports.empty());
  port->SendText("DRC,00\r");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].kind, SerialReport::Kind::WriteFailed);
}

}  // namespace
}  // namespace battery::serial
