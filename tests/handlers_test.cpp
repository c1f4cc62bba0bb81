// The window's handlers on their own: a fake view and a fake port write every
// call into one log, so each case checks what happened and in which order.
// Texts are Windows-1252 bytes on both sides.
#include "app/handlers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/case_name.h"

namespace {

using namespace std::chrono_literals;
using battery::app::Handlers;
using battery::app::lastReply;

using Log = std::vector<std::string>;

class FakeView : public battery::app::View {
 public:
  explicit FakeView(Log& log) : m_log(log) {}

  std::string portNumberText() const override { return portNumber; }
  std::string addressText() const override { return address; }
  void setLabel2Caption(std::string_view text) override {
    label2 = text;
    m_log.push_back("Label2=" + label2);
  }
  void setLabel3Caption(std::string_view text) override {
    label3 = text;
    m_log.push_back("Label3=" + label3);
  }
  void enableButton2() override {
    button2Enabled = true;
    m_log.emplace_back("enableButton2");
  }
  // As a window would: the click runs the window's own handler.
  void clickButton1() override {
    m_log.emplace_back("clickButton1");
    if (handlers) handlers->Button1Click();
  }

  std::string portNumber = "1";
  std::string address = "00";
  std::string label2 = "before";
  std::string label3 = "before";
  bool button2Enabled = false;
  Handlers* handlers = nullptr;

 private:
  Log& m_log;
};

class FakePort : public battery::app::Port {
 public:
  explicit FakePort(Log& log) : m_log(log) {}

  void setCommPort(const std::string& name) override {
    commPort = name;
    m_log.push_back("setCommPort " + name);
  }
  void setActive(bool on) override {
    active = on;
    m_log.push_back(on ? "setActive true" : "setActive false");
  }
  void SendText(const std::string& text) override { m_log.push_back("SendText " + text); }
  long long FirstClusterSize() const override {
    return queue.empty() ? -1 : static_cast<long long>(queue.front().bytes.size());
  }
  long long FirstClusterError() const override { return queue.empty() ? -1 : queue.front().flags; }
  std::string TakeFirstCluster() override {
    m_log.emplace_back("TakeFirstCluster");
    if (queue.empty()) return {};
    std::string bytes = queue.front().bytes;
    queue.pop_front();
    return bytes;
  }

  struct Cluster {
    std::string bytes;
    long long flags = 0;
  };
  std::deque<Cluster> queue;
  std::string commPort = "COM2";
  bool active = false;

 private:
  Log& m_log;
};

class HandlersTest : public ::testing::Test {
 protected:
  HandlersTest() {
    view.handlers = &handlers;
    handlers.sleepFor = [this](std::chrono::milliseconds duration) {
      sleeps.push_back(duration);
      log.push_back("sleep " + std::to_string(duration.count()) + " ms");
    };
    handlers.report = [this](const std::string& line) { reports.push_back(line); };
  }

  // A reply arrives on the handlers' own port.
  void receive(std::string bytes, long long flags = 0) {
    port.queue.push_back({std::move(bytes), flags});
    handlers.port1RxClusterEvent(port);
  }

  Log log;
  FakeView view{log};
  FakePort port{log};
  Handlers handlers{view, port};
  std::vector<std::chrono::milliseconds> sleeps;
  std::vector<std::string> reports;
};

// The port name is "COM" and the port box's text as typed, in Windows-1252, at most 255 bytes.
struct PortNameCase {
  const char* name;
  std::string typed;
  std::string expected;
};

void PrintTo(const PortNameCase& c, std::ostream* out) { *out << c.name; }

class PortName : public HandlersTest, public ::testing::WithParamInterface<PortNameCase> {};

TEST_P(PortName, IsFormedFromTheTypedTextAndOpened) {
  view.portNumber = GetParam().typed;
  EXPECT_EQ(handlers.portName(), GetParam().expected);
  handlers.Button1Click();
  EXPECT_EQ(port.commPort, GetParam().expected);
  EXPECT_LE(port.commPort.size(), 255u);
}

INSTANTIATE_TEST_SUITE_P(Handlers, PortName,
                         ::testing::Values(PortNameCase{"AnItemNumber", "1", "COM1"},
                                           PortNameCase{"ATypedNumber", "12", "COM12"},
                                           PortNameCase{"TextAsItStands", " 3 ", "COM 3 "},
                                           PortNameCase{"Empty", "", "COM"},
                                           PortNameCase{"AnUmlautAsOneByte", "\xFC", "COM\xFC"},
                                           PortNameCase{"ThreeHundredCharactersCutTo255WithCOMCounted",
                                                        std::string(300, '7'), "COM" + std::string(252, '7')}),
                         battery::test::CaseName());

TEST_F(HandlersTest, ReadOpensThePortSendsTheReadCommandThenClearsTheCaptions) {
  view.portNumber = "3";
  view.address = "17";
  handlers.Button1Click();
  EXPECT_EQ(log, (Log{"setCommPort COM3", "setActive true", "SendText DRC,17\r", "Label2=", "Label3="}));
  EXPECT_TRUE(port.active);
  EXPECT_FALSE(view.button2Enabled);
}

// The address goes into both commands as typed, one byte a character.
struct AddressCase {
  const char* name;
  std::string typed;
  std::string read;
  std::string reset;
};

void PrintTo(const AddressCase& c, std::ostream* out) { *out << c.name; }

class Address : public HandlersTest, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(Address, GoesIntoTheCommandsAsTyped) {
  view.address = GetParam().typed;
  handlers.Button1Click();
  handlers.Button2Click();
  std::vector<std::string> sent;
  for (const auto& entry : log) {
    if (entry.rfind("SendText ", 0) == 0) sent.push_back(entry.substr(9));
  }
  EXPECT_EQ(sent, (Log{GetParam().read, GetParam().reset, GetParam().read}));
}

INSTANTIATE_TEST_SUITE_P(Handlers, Address,
                         ::testing::Values(AddressCase{"TwoDigits", "31", "DRC,31\r", "SRC0000:00:00:00,31\r"},
                                           AddressCase{"Empty", "", "DRC,\r", "SRC0000:00:00:00,\r"},
                                           AddressCase{"AnUmlaut", "\xFC", "DRC,\xFC\r", "SRC0000:00:00:00,\xFC\r"},
                                           AddressCase{"Unchecked", "1234", "DRC,1234\r", "SRC0000:00:00:00,1234\r"}),
                         battery::test::CaseName());

TEST_F(HandlersTest, ResetSendsTheResetCommandWaits200MsThenReadsBackThroughButton1) {
  view.portNumber = "4";
  view.address = "05";
  handlers.Button2Click();
  EXPECT_EQ(log, (Log{"SendText SRC0000:00:00:00,05\r", "sleep 200 ms", "clickButton1", "setCommPort COM4",
                      "setActive true", "SendText DRC,05\r", "Label2=", "Label3="}));
  EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{200ms}));
}

TEST_F(HandlersTest, TheResetWaitBlocksTheCallingThreadByDefault) {
  Handlers plain(view, port);
  view.handlers = &plain;
  const auto start = std::chrono::steady_clock::now();
  plain.Button2Click();
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  EXPECT_EQ(log.front(), "SendText SRC0000:00:00:00,00\r");
  EXPECT_EQ(log.back(), "Label3=") << "the read-back followed";
}

// What a taken reply shows: day count and time part in Label3, the
// confirmation in Label2 when "0000" stands anywhere in it.
struct ReplyCase {
  const char* name;
  std::string reply;
  std::string label3;
  bool confirmed;
};

void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.name; }

class Reply : public HandlersTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(Reply, IsTakenAndShown) {
  receive(GetParam().reply);
  const std::string confirmation =
      "Erfolgreich zur\xFC"
      "ckgesetzt";
  Log expected{"Label2=", "TakeFirstCluster", "Label3=" + GetParam().label3};
  if (GetParam().confirmed) expected.push_back("Label2=" + confirmation);
  expected.emplace_back("enableButton2");
  EXPECT_EQ(log, expected);
  EXPECT_EQ(view.label3, GetParam().label3);
  EXPECT_EQ(view.label2, GetParam().confirmed ? confirmation : "");
  EXPECT_EQ(lastReply(), GetParam().reply);
  EXPECT_TRUE(port.queue.empty());
  EXPECT_TRUE(view.button2Enabled);
  EXPECT_TRUE(reports.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Handlers, Reply,
    ::testing::Values(ReplyCase{"AReading", "DRC:0123:04:05:06,00\r", "0123 Tage 04:05:06 Stunden", false},
                      ReplyCase{"AResetCounter", "DRC:0000:00:00:01,00\r", "0000 Tage 00:00:01 Stunden", true},
                      ReplyCase{"ZerosOutsideTheDayCount", "abc0000xyz", "000x Tage z Stunden", true},
                      ReplyCase{"ThreeZerosAreNotEnough", "DRC:0001:00:00:00,00\r", "0001 Tage 00:00:00 Stunden",
                                false},
                      ReplyCase{"Short", "DRC:01", "01 Tage  Stunden", false},
                      ReplyCase{"Windows1252BytesPassedOn",
                                "DRC:\x80\xFC"
                                "12:00:00:00,00\r",
                                "\x80\xFC"
                                "12 Tage 00:00:00 Stunden",
                                false}),
    battery::test::CaseName());

TEST_F(HandlersTest, AnEmptyQueueClearsLabel2AndTakesNothing) {
  receive("DRC:0000:00:00:00,00\r");
  const std::string before = lastReply();
  log.clear();
  handlers.port1RxClusterEvent(port);
  EXPECT_EQ(log, (Log{"Label2="}));
  EXPECT_EQ(view.label3, "0000 Tage 00:00:00 Stunden") << "left as it was";
  EXPECT_EQ(lastReply(), before);
  EXPECT_TRUE(reports.empty());
}

TEST_F(HandlersTest, AReplyWithLineErrorsIsDroppedWithOneLineAndDoesNotBlockTheNext) {
  receive("DRC:0123:04:05:06,00\r");
  const std::string before = lastReply();
  log.clear();
  port.queue.push_back({"DRC:9999:99:99:99,00\r", 0x8});
  port.queue.push_back({"DRC:0042:00:00:01,00\r", 0});

  handlers.port1RxClusterEvent(port);
  EXPECT_EQ(log, (Log{"Label2=", "TakeFirstCluster"}));
  EXPECT_EQ(reports, (Log{"discarded a reply of 21 bytes received with line errors (flags 0x8)"}));
  EXPECT_EQ(view.label3, "0123 Tage 04:05:06 Stunden") << "left as it was";
  EXPECT_EQ(lastReply(), before);
  ASSERT_EQ(port.queue.size(), 1u);

  handlers.port1RxClusterEvent(port);
  EXPECT_EQ(view.label3, "0042 Tage 00:00:01 Stunden");
  EXPECT_EQ(lastReply(), "DRC:0042:00:00:01,00\r");
  EXPECT_TRUE(port.queue.empty());
  EXPECT_EQ(reports.size(), 1u);
}

TEST_F(HandlersTest, LineErrorsGoToStandardErrorByDefault) {
  Handlers plain(view, port);
  port.queue.push_back({"DRC:", 0x1A});
  testing::internal::CaptureStderr();
  plain.port1RxClusterEvent(port);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "battery-age: discarded a reply of 4 bytes received with line errors (flags 0x1a)\n");
  EXPECT_TRUE(port.queue.empty());
}

TEST_F(HandlersTest, Button2IsEnabledOnlyByATakenReplyAndStaysEnabled) {
  handlers.Button1Click();
  handlers.port1RxClusterEvent(port);  // nothing queued
  receive("DRC:0123:04:05:06,00\r", 0x4);
  EXPECT_FALSE(view.button2Enabled) << "no reply taken yet";

  receive("DRC:0123:04:05:06,00\r");
  EXPECT_TRUE(view.button2Enabled);

  handlers.Button1Click();
  handlers.port1RxClusterEvent(port);
  receive("DRC:0123:04:05:06,00\r", 0x4);
  handlers.Button2Click();
  handlers.FormClose();
  EXPECT_TRUE(view.button2Enabled);
}

TEST_F(HandlersTest, AReplyIsTakenFromTheSenderItCameFrom) {
  FakePort sender(log);
  sender.queue.push_back({"DRC:0007:00:00:00,00\r", 0});
  port.queue.push_back({"DRC:0123:04:05:06,00\r", 0});
  handlers.port1RxClusterEvent(sender);
  EXPECT_TRUE(sender.queue.empty());
  EXPECT_EQ(port.queue.size(), 1u);
  EXPECT_EQ(view.label3, "0007 Tage 00:00:00 Stunden");
}

TEST_F(HandlersTest, FormCloseClosesThePort) {
  handlers.Button1Click();
  log.clear();
  handlers.FormClose();
  EXPECT_EQ(log, (Log{"setActive false"}));
  EXPECT_FALSE(port.active);
}

}  // namespace
