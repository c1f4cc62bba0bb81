// The window under faults: a flood on the line, impatient clicking, closing at
// awkward moments, a device that goes away mid-reply. Each case checks what the
// user sees and that no byte is lost, with the real SerialPort on a
// pseudo-terminal and the simulated device.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

#include "app/qt/tform1.h"
#include "app/qt/windows1252.h"
#include "device/commands.h"
#include "sim/simulator.h"
#include "tests/app/window_test_support.h"
#include "tests/support/case_name.h"
#include "tests/support/flood.h"

namespace {

using namespace std::chrono_literals;
using battery::test::floodBytes;
using ::testing::MatchesRegex;
using window_test::kCounterShown;
using window_test::spinFor;
using window_test::spinUntil;
using Clock = std::chrono::steady_clock;

// A default simulator's reply to "DRC,<address>": the seconds move on with the clock.
std::string freshReplies(const std::vector<std::string>& addresses) {
  std::string pattern;
  for (const auto& address : addresses) pattern += "DRC:0123:04:05:[0-9][0-9]," + address + "\r";
  return pattern;
}

// AddressSanitizer keeps freed blocks resident in its quarantine, so under it
// the resident size says nothing about what is still held.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool kAddressSanitizer = false;
#endif

// Resident memory of this process in KiB, or -1 when /proc cannot tell.
long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

QString displayTextOf(const std::string& reply) {
  return battery::app::fromWindows1252(battery::device::evaluateReply(reply).displayText);
}

class WindowFaults : public window_test::WindowTest {
 protected:
  // Records each cluster the window's own handler takes, in order, by
  // wrapping the handler the window installed.
  void recordTakenClusters() {
    form->port1->OnRxClusterEvent = [this](battery::serial::SerialPort& sender) {
      const bool queued = sender.FirstClusterSize() >= 0;
      form->port1RxClusterEvent(sender);
      // Nothing on a pseudo-terminal carries line errors, so every queued cluster is taken.
      if (queued) {
        taken.push_back(battery::app::lastReply());
        takenSize += taken.back().size();
      }
      if (afterCluster) afterCluster();
    };
  }
  std::string takenBytes() const { return std::accumulate(taken.begin(), taken.end(), std::string()); }
  bool takenAtLeast(std::size_t bytes) {
    return spinUntil([&] { return takenSize >= bytes; }, 60s);
  }
  void forgetTaken() {
    taken.clear();
    takenSize = 0;
  }

  std::vector<std::string> taken;
  std::size_t takenSize = 0;
  std::function<void()> afterCluster;
};

TEST_F(WindowFaults, AFloodKeepsTheWindowResponsiveAndLosesNothing) {
  open();
  recordTakenClusters();
  form->Button1->click();
  ASSERT_TRUE(shows(kCounterShown));
  forgetTaken();

  std::vector<Clock::time_point> ticks;
  QTimer ticker;
  ticker.setInterval(50ms);
  QObject::connect(&ticker, &QTimer::timeout, [&] { ticks.push_back(Clock::now()); });
  const std::string flood = floodBytes();
  const long rssBefore = residentKiB();
  ticker.start();
  const auto start = Clock::now();
  sim->sendRaw(flood, /*paced=*/false);
  ASSERT_TRUE(takenAtLeast(flood.size()));
  const auto end = Clock::now();
  ticker.stop();
  const long rssAfter = residentKiB();

  EXPECT_TRUE(takenBytes() == flood) << "every byte, in order, through the window's handler";
  EXPECT_EQ(form->port1->FirstClusterSize(), -1);
  EXPECT_EQ(form->Label3->text(), displayTextOf(taken.back())) << "the last cluster decides";
  EXPECT_EQ(form->Label2->text(), taken.back().find("0000") != std::string::npos
                                      ? QString::fromUtf8(u8"Erfolgreich zurückgesetzt")
                                      : QString());

  // The loop kept turning: the ticker fired throughout, with no long stall.
  const auto floodTime = end - start;
  auto longestGap = ticks.empty() ? floodTime : ticks.front() - start;
  for (std::size_t i = 1; i < ticks.size(); ++i) longestGap = std::max(longestGap, ticks[i] - ticks[i - 1]);
  if (!ticks.empty()) longestGap = std::max(longestGap, end - ticks.back());
  EXPECT_LT(longestGap, 1s) << "a freeze, not a speed check; flood took "
                            << std::chrono::duration_cast<std::chrono::milliseconds>(floodTime).count() << " ms, "
                            << ticks.size() << " ticks";
  EXPECT_GE(ticks.size() * 4, static_cast<std::size_t>(floodTime / 50ms)) << "ticks: " << ticks.size();

  if (!kAddressSanitizer) {
    ASSERT_GT(rssBefore, 0);
    EXPECT_LT(rssAfter - rssBefore, 64 * 1024) << "KiB grown during the flood";
  }

  forgetTaken();
  form->Button1->click();
  ASSERT_TRUE(shows(kCounterShown)) << form->Label3->text().toStdString();
  EXPECT_EQ(sim->received(), "DRC,00\rDRC,00\r");
  EXPECT_THAT(takenBytes(), MatchesRegex(freshReplies({"00"})));
}

// Ten reads clicked in a row with no event loop in between.
struct RapidReadsCase {
  const char* name;
  std::vector<std::string> addresses;  // typed into the address box before each click, in order
};

void PrintTo(const RapidReadsCase& c, std::ostream* out) { *out << c.name; }

class RapidReads : public WindowFaults, public ::testing::WithParamInterface<RapidReadsCase> {};

TEST_P(RapidReads, AllReachTheDeviceInOrderAndEveryReplyIsTaken) {
  const auto& addresses = GetParam().addresses;
  battery::sim::SimOptions options;
  options.addresses = addresses;
  std::sort(options.addresses.begin(), options.addresses.end());
  options.addresses.erase(std::unique(options.addresses.begin(), options.addresses.end()), options.addresses.end());
  open(options);
  recordTakenClusters();
  std::string expected;
  std::vector<std::string> commands;
  for (const auto& address : addresses) {
    form->cb2->setEditText(QString::fromStdString(address));
    form->Button1->click();
    expected += "DRC," + address + "\r";
    commands.push_back("DRC," + address);
  }
  ASSERT_TRUE(sim->waitForReceived(expected.size(), 5s));
  ASSERT_TRUE(takenAtLeast(addresses.size() * 21)) << takenBytes();
  EXPECT_EQ(sim->received(), expected);
  EXPECT_EQ(sim->commands(), commands);
  EXPECT_THAT(takenBytes(), MatchesRegex(freshReplies(addresses))) << "every reply, whole and in order";
  EXPECT_EQ(form->Label3->text(), displayTextOf(taken.back()));
  EXPECT_TRUE(form->Button2->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(WindowFaults, RapidReads,
                         ::testing::Values(RapidReadsCase{"OfOneAddress", std::vector<std::string>(10, "00")},
                                           RapidReadsCase{
                                               "OfChangingAddresses",
                                               {"00", "01", "02", "03", "04", "05", "06", "07", "08", "09"}}),
                         battery::test::CaseName());

// Closing the window at an awkward moment: it closes the port and goes away
// at once, and nothing reaches it afterwards.
class WindowClosing;
struct ClosingCase {
  const char* name;
  void (WindowClosing::*bringAbout)();  // gets the window into the moment
  bool closesItself;                    // the moment itself closes the window
};

void PrintTo(const ClosingCase& c, std::ostream* out) { *out << c.name; }

class WindowClosing : public WindowFaults, public ::testing::WithParamInterface<ClosingCase> {
 public:
  void withThePortOpenAndBytesWaiting() {
    click(form->Button1);
    ASSERT_TRUE(shows(kCounterShown));
    sim->sendRaw("DRC:", false);  // bytes still waiting to be cut when the window closes
  }
  void withAnAnnouncementPending() {
    form->Button1->click();
    // The user-interface thread is busy (no event loop) while the reply is cut,
    // so its announcement waits in the queue.
    const auto cutBy = Clock::now() + 5s;
    while (form->port1->FirstClusterSize() < 0 && Clock::now() < cutBy) QTest::qSleep(20);
    ASSERT_GT(form->port1->FirstClusterSize(), 0);
    EXPECT_EQ(form->Label3->text(), "") << "not handled yet";
  }
  void fromTheReplyHandler() {
    afterCluster = [this] { form->close(); };
    form->Button1->click();
    ASSERT_TRUE(spinUntil([&] { return !taken.empty(); }));
    EXPECT_TRUE(kCounterShown.match(form->Label3->text()).hasMatch()) << form->Label3->text().toStdString();
  }
  void duringAFlood() {
    form->Button1->click();
    ASSERT_TRUE(shows(kCounterShown));
    sim->sendRaw(floodBytes(), /*paced=*/false);
    ASSERT_TRUE(takenAtLeast(64 * 1024 + 21));
  }
};

TEST_P(WindowClosing, ClosesThePortAndReturnsPromptly) {
  open();
  recordTakenClusters();
  (this->*GetParam().bringAbout)();
  if (HasFatalFailure()) return;

  const auto start = Clock::now();
  if (!GetParam().closesItself) {
    EXPECT_TRUE(form->close());
  }
  EXPECT_FALSE(form->port1->Active());
  EXPECT_FALSE(form->isVisible());
  form.reset();
  EXPECT_LT(Clock::now() - start, 3s) << "a hang, not a speed check";
  spinFor(100ms);  // a dropped announcement must not reach the destroyed window
}

INSTANTIATE_TEST_SUITE_P(
    WindowFaults, WindowClosing,
    ::testing::Values(ClosingCase{"WithThePortOpen", &WindowClosing::withThePortOpenAndBytesWaiting, false},
                      ClosingCase{"WithAnAnnouncementPending", &WindowClosing::withAnAnnouncementPending, false},
                      ClosingCase{"FromTheReplyHandler", &WindowClosing::fromTheReplyHandler, true},
                      ClosingCase{"DuringAFlood", &WindowClosing::duringAFlood, false}),
    battery::test::CaseName());

TEST_F(WindowFaults, DeviceGoneMidReplyThenBack) {
  battery::sim::SimOptions options;
  options.splitAt = 8;
  options.splitGapMs = 2000;
  open(options);
  recordTakenClusters();
  form->Button1->click();
  ASSERT_TRUE(shows(QStringLiteral("0123 Tage  Stunden"))) << "the first part, as a reply of its own";

  testing::internal::CaptureStderr();
  sim->hangUp();  // the rest of the reply never comes
  const bool closed = spinUntil([&] { return !form->port1->Active(); });
  spinFor(300ms);
  const std::string errors = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(closed);
  EXPECT_NE(errors.find("hung up"), std::string::npos) << errors;
  EXPECT_EQ(takenBytes(), "DRC:0123");
  EXPECT_EQ(form->Label3->text(), "0123 Tage  Stunden");
  EXPECT_EQ(form->Label2->text(), "");
  EXPECT_TRUE(form->Button2->isEnabled());
  EXPECT_TRUE(form->isVisible());

  battery::sim::SimOptions again;
  again.start = "0042:00:00:01";
  battery::sim::Simulator back(again);
  roots.link("COM1", back.path());
  form->Button1->click();
  ASSERT_TRUE(shows(QRegularExpression("^0042 Tage 00:00:\\d\\d Stunden$"))) << form->Label3->text().toStdString();
  EXPECT_EQ(back.received(), "DRC,00\r");
  EXPECT_TRUE(form->port1->Active());
  form.reset();  // before `back` goes away
}

TEST_F(WindowFaults, DeviceGoneRightAfterAReplyStillShowsIt) {
  battery::sim::SimOptions options;
  options.splitAt = 8;
  options.splitGapMs = 100;
  options.hangUpAfter = 1;  // once the reply has been read, before the window has cut it
  open(options);
  recordTakenClusters();
  form->Button1->click();
  ASSERT_TRUE(spinUntil([&] { return sim->hungUp() && !form->port1->Active(); }));
  ASSERT_TRUE(takenAtLeast(21)) << takenBytes();
  EXPECT_THAT(takenBytes(), MatchesRegex(freshReplies({"00"}))) << "what arrived before the hang-up is kept";
  EXPECT_EQ(form->Label3->text(), displayTextOf(taken.back()));

  battery::sim::Simulator back;
  roots.link("COM1", back.path());
  form->Button1->click();
  ASSERT_TRUE(shows(kCounterShown)) << form->Label3->text().toStdString();
  EXPECT_EQ(back.received(), "DRC,00\r");
  form.reset();  // before `back` goes away
}

}  // namespace
