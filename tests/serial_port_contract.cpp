// SerialPort's contract, the same cases on every system: a reply read whole,
// a reply split by a long gap, an unsupported speed, a line error, a hang-up,
// a write nobody takes and a flood. Each system's test program supplies the
// rig (serial_port_contract.h). Time bounds are generous: they catch hangs,
// not speed; the only other times checked are lower bounds.
#include "tests/serial_port_contract.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "device/commands.h"
#include "platform/serial/event_loop.h"

namespace battery::serial::contract {
namespace {

using namespace std::chrono_literals;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Kind = SerialReport::Kind;
using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t kReplySize = 21;  // "DRC:0123:04:05:06,00\r"

// The simulator's reply from its start counter, seconds running: "DRC:0123:04:05:<ss>,00\r".
bool isFreshReply(const std::string& text) {
  return text.size() == kReplySize && text.starts_with("DRC:0123:04:05:") &&
         std::isdigit(static_cast<unsigned char>(text[15])) && std::isdigit(static_cast<unsigned char>(text[16])) &&
         text.ends_with(",00\r");
}

class SerialPortContract : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(rig->notReady(), ""); }

  std::unique_ptr<SerialPort> makePort(SerialSettings settings = {}) {
    SerialPort::Options options = rig->options();
    options.settings = settings;
    auto port = std::make_unique<SerialPort>(loop.dispatcher(), std::move(options));
    port->OnProcessError = [this](const SerialReport& r) {
      {
        std::lock_guard lock(reportsMutex);
        reports.push_back(r);
      }
      loop.post([] {});  // a waiting runUntil looks again
    };
    port->OnRxClusterEvent = [this](SerialPort& sender) {
      errors.push_back(sender.FirstClusterError());
      clusters.push_back(sender.TakeFirstCluster());
      clusterTimes.push_back(SteadyClock::now());
    };
    return port;
  }
  // A port opened on a device of kind `line`.
  std::unique_ptr<SerialPort> openOn(Line line, SerialSettings settings = {}) {
    auto port = makePort(settings);
    port->setCommPort(rig->nameFor(line));
    port->setActive(true);
    return port;
  }
  bool waitForClusters(std::size_t n, std::chrono::milliseconds timeout = 10s) {
    return loop.runUntil([&] { return clusters.size() >= n; }, timeout);
  }
  bool waitForBytes(std::size_t n, std::chrono::milliseconds timeout) {
    return loop.runUntil([&] { return allClusters().size() >= n; }, timeout);
  }
  std::vector<SerialReport> reportsSoFar() {
    std::lock_guard lock(reportsMutex);
    return reports;
  }
  std::size_t countReports(Kind kind) {
    const auto got = reportsSoFar();
    return static_cast<std::size_t>(
        std::count_if(got.begin(), got.end(), [&](const auto& r) { return r.kind == kind; }));
  }
  // Every report so far, one a line, for failure messages.
  std::string reportTexts() {
    std::string text;
    for (const auto& r : reportsSoFar()) text += r.message + "\n";
    return text;
  }
  std::string allClusters() const {
    std::string joined;
    for (const auto& c : clusters) joined += c;
    return joined;
  }
  // "COM3 (\\.\COM3)" or "COM1 (/tmp/.../dev/COM1)", as the reports name a port.
  std::string where(Line line) { return rig->nameFor(line) + " (" + rig->devicePathFor(line) + ")"; }

  std::unique_ptr<SerialPortRig> rig = makeSerialPortRig();
  EventLoop loop;
  std::mutex reportsMutex;
  std::vector<SerialReport> reports;  // may be appended on the I/O thread
  std::vector<std::string> clusters;  // the loop's thread only
  std::vector<long long> errors;
  std::vector<SteadyClock::time_point> clusterTimes;
};

TEST_F(SerialPortContract, ReadAndResetArriveExactlyAndEachReplyIsOneCluster) {
  auto port = openOn(Line::Exact);
  ASSERT_TRUE(port->Active()) << reportTexts();
  EXPECT_EQ(port->devicePath(), rig->devicePathFor(Line::Exact));

  port->SendText(device::readCommand("00"));
  ASSERT_TRUE(waitForClusters(1));
  EXPECT_TRUE(isFreshReply(clusters[0])) << "a paced 21-byte reply fits one window: " << clusters[0];

  port->SendText(device::resetCommand("00"));
  port->SendText(device::readCommand("00"));
  ASSERT_TRUE(waitForClusters(2));
  EXPECT_TRUE(device::evaluateReply(clusters[1]).successMarker) << clusters[1];
  EXPECT_EQ(errors, (std::vector<long long>{0, 0}));
  EXPECT_TRUE(reportsSoFar().empty()) << reportTexts();
  EXPECT_EQ(
      rig->commandsReceived(Line::Exact),
      (std::vector<std::string>{device::readCommand("00"), device::resetCommand("00"), device::readCommand("00")}));
}

TEST_F(SerialPortContract, AReplySplitByALongGapArrivesAsTwoClustersNoSoonerThanTheWindow) {
  auto port = openOn(Line::Split);
  ASSERT_TRUE(port->Active()) << reportTexts();
  const auto sent = SteadyClock::now();
  port->SendText(device::readCommand("00"));
  ASSERT_TRUE(waitForClusters(2));
  EXPECT_EQ(clusters[0], "DRC:0123");
  EXPECT_TRUE(isFreshReply(clusters[0] + clusters[1])) << clusters[0] + clusters[1];
  // The first part is cut only when its window (250 ms and a little) is over, the second after the gap.
  EXPECT_GE(clusterTimes[0] - sent, 250ms);
  EXPECT_GE(clusterTimes[1] - sent, 900ms);
}

TEST_F(SerialPortContract, AnUnsupportedSpeedIsRefusedAndLeavesThePortClosedAndFree) {
  SerialSettings settings;
  settings.BaudRate = 1234;
  auto port = openOn(Line::Answering, settings);
  EXPECT_FALSE(port->Active());
  EXPECT_EQ(port->devicePath(), "");
  auto got = reportsSoFar();
  ASSERT_EQ(got.size(), 1u) << reportTexts();
  EXPECT_EQ(got[0].kind, Kind::SettingsRefused);
  EXPECT_EQ(got[0].errorNumber, rig->settingsRefusedError);
  // The speed asked, not the line's usual one.
  EXPECT_EQ(got[0].message, "cannot set up " + where(Line::Answering) + ": unsupported speed 1234");

  port->SendText(device::readCommand("00"));  // closed: nothing written

  // Nothing of the refused opening is left holding the device.
  auto other = openOn(Line::Answering);
  ASSERT_TRUE(other->Active()) << reportTexts();
  other->SendText(device::readCommand("00"));
  ASSERT_TRUE(waitForClusters(1));
  EXPECT_TRUE(isFreshReply(clusters[0])) << clusters[0];
  EXPECT_EQ(rig->commandsReceived(Line::Answering), std::vector<std::string>{device::readCommand("00")});
  EXPECT_EQ(reportsSoFar().size(), 1u) << reportTexts();
}

TEST_F(SerialPortContract, ALineErrorCutsAtOnceAndFlagsTheCluster) {
  auto port = openOn(Line::Answering);
  ASSERT_TRUE(port->Active()) << reportTexts();
  rig->raiseFramingError();
  port->SendText(device::readCommand("00"));
  ASSERT_TRUE(waitForBytes(kReplySize, 10s));
  ASSERT_GE(clusters.size(), 2u) << "the error cuts the reply short";
  EXPECT_EQ(errors[0], static_cast<long long>(kFramingError));
  EXPECT_THAT(clusters[0], StartsWith("D"));
  for (std::size_t i = 1; i < errors.size(); ++i) EXPECT_EQ(errors[i], 0) << i;
  EXPECT_TRUE(isFreshReply(allClusters())) << allClusters();

  // The error marked one cluster: the next reply is clean and whole.
  const std::size_t before = clusters.size();
  port->SendText(device::readCommand("00"));
  ASSERT_TRUE(waitForClusters(before + 1));
  EXPECT_EQ(errors.back(), 0);
  EXPECT_TRUE(isFreshReply(clusters.back())) << clusters.back();
}

TEST_F(SerialPortContract, AHangUpIsReportedOnceCostsNothingAfterwardsAndTheNextOpeningWorks) {
  auto port = openOn(Line::HangUp);
  ASSERT_TRUE(port->Active()) << reportTexts();
  const std::string where = this->where(Line::HangUp);
  port->SendText(device::readCommand("00"));
  ASSERT_TRUE(waitForClusters(1));
  EXPECT_TRUE(isFreshReply(clusters[0])) << "the reply before the hang-up is whole: " << clusters[0];
  ASSERT_TRUE(loop.runUntil([&] { return countReports(Kind::HangUp) > 0; }, 10s));
  EXPECT_FALSE(port->Active());

  const double cpuBefore = rig->processCpuSeconds();
  loop.runFor(1s);
  EXPECT_LT(rig->processCpuSeconds() - cpuBefore, 0.3) << "a dead line must not keep the receiver busy";
  auto got = reportsSoFar();
  ASSERT_EQ(got.size(), 1u) << reportTexts();
  EXPECT_EQ(got[0].kind, Kind::HangUp);
  EXPECT_EQ(got[0].errorNumber, rig->hangUpError);
  EXPECT_THAT(got[0].message, StartsWith(where + " hung up: "));
  EXPECT_THAT(got[0].message, EndsWith("; port closed"));

  // The device comes back; until it is there, openings fail.
  rig->bringBack(Line::HangUp);
  const auto deadline = SteadyClock::now() + 20s;
  while (!port->Active() && SteadyClock::now() < deadline) {
    port->setActive(true);
    if (!port->Active()) loop.runFor(100ms);
  }
  ASSERT_TRUE(port->Active()) << reportTexts();
  port->SendText(device::readCommand("00"));
  ASSERT_TRUE(waitForClusters(2));
  EXPECT_TRUE(isFreshReply(clusters[1])) << clusters[1];
}

TEST_F(SerialPortContract, AWriteNobodyTakesMissesItsLimitAndIsAbandoned) {
  SerialSettings settings;
  settings.WTOCharDelayTime = 0;  // 500 ms for any length
  settings.WTOExtraDelayTime = 500;
  auto port = openOn(Line::Unread, settings);
  ASSERT_TRUE(port->Active()) << reportTexts();
  const std::string text(std::size_t{1} << 20, 'x');  // more than the terminal buffers
  port->SendText(text);
  ASSERT_TRUE(loop.runUntil([&] { return countReports(Kind::WriteTimedOut) > 0; }, 30s));
  auto got = reportsSoFar();
  ASSERT_EQ(got.size(), 1u) << reportTexts();
  EXPECT_EQ(got[0].errorNumber, rig->writeTimedOutError);
  EXPECT_EQ(got[0].devicePath, rig->devicePathFor(Line::Unread));
  EXPECT_THAT(got[0].message, StartsWith("write to " + where(Line::Unread) + " timed out; "));
  EXPECT_THAT(got[0].message, EndsWith(" of 1048576 bytes dropped"));
  EXPECT_TRUE(port->Active()) << "a missed limit drops the text, not the port";

  const auto closing = SteadyClock::now();
  port->setActive(false);
  EXPECT_LT(SteadyClock::now() - closing, 5s);
  EXPECT_EQ(reportsSoFar().size(), 1u) << reportTexts();
}

TEST_F(SerialPortContract, AFloodArrivesWholeInBoundedClusters) {
  auto port = openOn(Line::Flood);
  ASSERT_TRUE(port->Active()) << reportTexts();
  port->SendText(device::readCommand("00"));
  constexpr std::size_t kPadding = std::size_t{1} << 20;
  ASSERT_TRUE(waitForBytes(kReplySize + kPadding, 60s));
  const std::string joined = allClusters();
  EXPECT_EQ(joined.size(), kReplySize + kPadding);
  EXPECT_TRUE(isFreshReply(joined.substr(0, 20) + "\r")) << joined.substr(0, 20);
  EXPECT_EQ(joined.find_first_not_of('X', 20), joined.size() - 1) << "the padding, then the CR";
  const std::size_t largest = rig->largestFloodCluster(port->settings().ClusterSize);
  for (std::size_t i = 0; i < clusters.size(); ++i) {
    ASSERT_LE(clusters[i].size(), largest) << "cluster " << i << " of " << clusters.size();
  }
  EXPECT_TRUE(reportsSoFar().empty()) << reportTexts();
}

TEST_F(SerialPortContract, ClosingDuringAFloodReturnsPromptly) {
  auto port = openOn(Line::FloodClose);
  ASSERT_TRUE(port->Active()) << reportTexts();
  port->SendText(device::readCommand("00"));
  ASSERT_TRUE(waitForClusters(2));  // well into the flood
  const auto closing = SteadyClock::now();
  port->setActive(false);
  EXPECT_LT(SteadyClock::now() - closing, 5s);
  EXPECT_FALSE(port->Active());
  for (const auto& r : reportsSoFar()) ADD_FAILURE() << r.message;

  // Open again: the port still opens.
  port->setActive(true);
  ASSERT_TRUE(port->Active()) << reportTexts();
  port = nullptr;  // destruction closes the port during the flood as well
}

}  // namespace
}  // namespace battery::serial::contract
