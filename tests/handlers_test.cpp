// The window's handlers on their own: a fake view and a fake port write every
// call into one log, so each case checks what happened and in which order.
// Texts are Windows-1252 bytes on both sides.
#include "app/handlers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "device/commands.h"
#include "tests/support/case_name.h"

namespace {

using namespace std::chrono_literals;
using battery::app::Handlers;
using battery::app::lastReply;

using Log = std::vector<std::string>;

// Setters store the text first and then log it, so a case can check either the final caption or
// its place in the sequence. The two getters leave no trace in the log, so expected logs never
// mention that a box was read.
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
    // The click is logged before the handler runs, so "clickButton1" stands ahead of the entries
    // the read-back adds. Without handlers attached, the click is logged and nothing else happens.
    if (handlers) handlers->Button1Click();
  }

  std::string portNumber = "1";
  std::string address = "00";
  // Neither caption starts empty, so a handler that clears one makes a difference a case can see.
  std::string label2 = "before";
  std::string label3 = "before";
  bool button2Enabled = false;
  // Handlers takes the view in its constructor, so this link back can only be set once both exist.
  // It must point at the object under test, or Button2Click's read-back runs on another one.
  Handlers* handlers = nullptr;

 private:
  Log& m_log;
};

class FakePort : public battery::app::Port {
 public:
  explicit FakePort(Log& log) : m_log(log) {}

  // As SerialPort: a new name closes an open port and reopens it under that name.
  void setCommPort(const std::string& name) override {
    // Setting the same name leaves an open port open. With "COM9" open, a change to an unopenable
    // "COM5" leaves the port closed, and a closed port stays closed whatever the name.
    if (name != commPort && active) active = opens(name);
    commPort = name;
    m_log.push_back("setCommPort " + name);
  }
  void setActive(bool on) override {
    // Switching on tries to open the port only if it is closed; on an open port it changes nothing
    // but is still logged. Switching off closes it without consulting the unopenable names.
    if (!on || !active) active = on && opens(commPort);
    m_log.push_back(on ? "setActive true" : "setActive false");
  }
  bool Active() const override { return active; }
  void SendText(const std::string& text) override {
    // The attempt is logged even on a closed port, while written receives the text only if the
    // port is open. The log therefore shows what the handlers tried, and written shows what got
    // out and under which name.
    m_log.push_back("SendText " + text);
    if (active) written.push_back(commPort + " " + text);
  }
  long long FirstClusterSize() const override {
    // -1 stands for an empty queue, which keeps it apart from a queued cluster of zero bytes.
    return queue.empty() ? -1 : static_cast<long long>(queue.front().bytes.size());
  }
  long long FirstClusterError() const override { return queue.empty() ? -1 : queue.front().flags; }
  std::string TakeFirstCluster() override {
    m_log.emplace_back("TakeFirstCluster");
    if (queue.empty()) return {};
    // The bytes are copied out before pop_front destroys the element they live in.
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
  // Looked up at the moment of opening, so adding a name here does not close a port already open
  // under it.
  std::set<std::string> unopenable;  // names whose opening fails
  Log written;                       // "<port> <text>" for each text written to an open port

 private:
  bool opens(const std::string& name) const { return !unopenable.contains(name); }

  Log& m_log;
};

class HandlersTest : public ::testing::Test {
 protected:
  HandlersTest() {
    view.handlers = &handlers;
    // Replaces the real wait, so cases run without delay, and puts the pause into the shared log,
    // where its place between reset and read-back can be checked.
    handlers.sleepFor = [this](std::chrono::milliseconds duration) {
      sleeps.push_back(duration);
      log.push_back("sleep " + std::to_string(duration.count()) + " ms");
    };
    // Reports go into a list of their own, so they never appear in the expected logs and need a
    // separate check.
    handlers.report = [this](const std::string& line) { reports.push_back(line); };
  }

  // A reply arrives on the handlers' own port.
  void receive(std::string bytes, long long flags = 0) {
    // The cluster joins the back of the queue while the handler takes from the front, so anything
    // left in the queue from before is handled first.
    port.queue.push_back({std::move(bytes), flags});
    handlers.port1RxClusterEvent(port);
  }

  // The order of these members matters: the fakes bind a reference to log, and handlers is built
  // from view and port, so each must be declared after what it uses.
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

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in its
// messages instead of dumping the struct's raw bytes.
void PrintTo(const PortNameCase& c, std::ostream* out) { *out << c.name; }

class PortName : public HandlersTest, public ::testing::WithParamInterface<PortNameCase> {};

TEST_P(PortName, IsFormedFromTheTypedTextAndOpened) {
  view.portNumber = GetParam().typed;
  EXPECT_EQ(handlers.portName(), GetParam().expected);
  handlers.Button1Click();
  EXPECT_EQ(port.commPort, GetParam().expected);
  // Opened under that name: the name is set before the port is switched on.
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0], "setCommPort " + GetParam().expected);
  EXPECT_EQ(log[1], "setActive true");
  EXPECT_TRUE(port.active);
}

// In the last case "COM" takes 3 of the 255 bytes, which leaves room for 252 of the 300 sevens.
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
  // Comparing the whole log also proves that nothing else was called. The captions are cleared
  // after the command has gone out, not before.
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
  // One press gives two of the three expected texts: the reset itself, then the read sent by the
  // click on Button1 at its end.
  handlers.Button2Click();
  std::vector<std::string> sent;
  for (const auto& entry : log) {
    // rfind with start position 0 can match only at the front, so this is a prefix test. "SendText
    // " is 9 characters long, hence substr(9) leaves just the command.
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

TEST_F(HandlersTest, ResetOpensTheShownPortSendsTheResetCommandWaits200MsThenReadsBackThroughButton1) {
  view.portNumber = "4";
  view.address = "05";
  handlers.Button2Click();
  EXPECT_EQ(log,
            (Log{"setCommPort COM4", "setActive true", "SendText SRC0000:00:00:00,05\r", "sleep 200 ms", "clickButton1",
                 "setCommPort COM4", "setActive true", "SendText DRC,05\r", "Label2=", "Label3="}));
  EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{200ms}));
  EXPECT_EQ(port.written, (Log{"COM4 SRC0000:00:00:00,05\r", "COM4 DRC,05\r"}));
}

TEST_F(HandlersTest, TheResetWaitBlocksTheCallingThreadByDefault) {
  Handlers plain(view, port);
  // Without this the read-back would run on the fixture's handlers instead of the object under
  // test. The new object keeps its default sleepFor, so this case really takes at least 200 ms.
  view.handlers = &plain;
  const auto start = std::chrono::steady_clock::now();
  plain.Button2Click();
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  EXPECT_EQ(port.written.front(), "COM1 SRC0000:00:00:00,00\r");
  EXPECT_EQ(log.back(), "Label3=") << "the read-back followed";
}

// The reset reaches the port the box shows when it is pressed, the same one
// its read-back opens; a port that does not open gets no reset at all.
struct ResetPortCase {
  const char* name;
  std::string shown;  // the port box's text when reset is pressed, after a read on "9"
  Log written;        // what reached an open port after that read
  bool readBack;
};

void PrintTo(const ResetPortCase& c, std::ostream* out) { *out << c.name; }

class ResetPort : public HandlersTest, public ::testing::WithParamInterface<ResetPortCase> {};

TEST_P(ResetPort, IsTheOneTheBoxShows) {
  port.unopenable = {"COM5"};
  view.portNumber = "9";
  view.address = "03";
  handlers.Button1Click();
  receive("DRC:0123:04:05:06,03\r");
  // The literal is split because a hex escape takes in as many hex digits as follow: the "c" of
  // "ck" would otherwise become part of \xFC. The caption is set by hand because the reading just
  // received confirms nothing.
  view.label2 =
      "Erfolgreich zur\xFC"
      "ckgesetzt";  // left from an earlier reset
  // Drops what the first read on COM9 left behind, so the checks below see only the effects of the
  // reset.
  port.written.clear();
  reports.clear();
  view.portNumber = GetParam().shown;

  handlers.Button2Click();
  EXPECT_EQ(port.written, GetParam().written);
  EXPECT_EQ(sleeps.size(), GetParam().readBack ? 1u : 0u);
  EXPECT_EQ(view.label2, "") << "no success left standing";
  EXPECT_EQ(view.label3, "");
  if (GetParam().readBack) {
    EXPECT_TRUE(reports.empty());
  } else {
    // COM9 was still open when the reset was pressed. Changing the name to COM5 closes it, so the
    // reset cannot end up on the port used before.
    EXPECT_EQ(reports, (Log{"no reset written: COM5 is not open"}));
    EXPECT_FALSE(port.active);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Handlers, ResetPort,
    ::testing::Values(ResetPortCase{"TheReadOne", "9", {"COM9 SRC0000:00:00:00,03\r", "COM9 DRC,03\r"}, true},
                      ResetPortCase{
                          "AnotherTypedSinceTheRead", "8", {"COM8 SRC0000:00:00:00,03\r", "COM8 DRC,03\r"}, true},
                      ResetPortCase{"OneThatDoesNotOpen", "5", {}, false}),
    battery::test::CaseName());

TEST_F(HandlersTest, ResetOnAPortThatDoesNotOpenWritesNothingAnywhere) {
  view.portNumber = "\x01\xFC";
  port.unopenable = {"COM\x01\xFC"};
  handlers.Button2Click();
  EXPECT_TRUE(port.written.empty());
  // No SendText, sleep or clickButton1 appears: after the failed opening the handler just clears
  // both captions. The log keeps the raw name bytes, while the report shows 0x01 as U+2401 and
  // 0xFC as U+00FC.
  EXPECT_EQ(log, (Log{"setCommPort COM\x01\xFC", "setActive true", "Label2=", "Label3="}));
  EXPECT_EQ(reports, (Log{"no reset written: COM\u2401\u00FC is not open"})) << "shown as UTF-8, controls visible";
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
  // Label2 is cleared before the cluster is taken, so an old confirmation cannot outlive a new
  // reply. The confirmation follows Label3, and the button is enabled last.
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

// Label3 is cut by position without checking the format: 4 bytes from the 5th and 8 from the 10th.
// In "abc0000xyz" that gives "000x" and "z", and in "DRC:01" it gives "01" and nothing, which
// leaves two spaces in a row. The search for "0000" covers the whole reply, so the first of these
// is confirmed although its day field is not all zeros.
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
  // This reply leaves the confirmation in Label2, so the event on the empty queue has something to
  // clear.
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
  // The bad reply is queued ahead of a good one. One event handles one cluster, so the first call
  // must remove the bad one and leave the good one for the second call. Dropping still means
  // taking it from the queue; otherwise it would stay at the front.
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
  // A new object is needed because the fixture's handlers have their report replaced. The default
  // adds the "battery-age: " prefix and a newline, and writes the flags in lower-case hex.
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
  // A reply with error flags is dropped, so it must not enable the button any more than the empty
  // event before it.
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
  // A different reading waits on the handlers' own port, so taking from the wrong queue would show
  // as 0123 in Label3.
  port.queue.push_back({"DRC:0123:04:05:06,00\r", 0});
  handlers.port1RxClusterEvent(sender);
  EXPECT_TRUE(sender.queue.empty());
  EXPECT_EQ(port.queue.size(), 1u);
  EXPECT_EQ(view.label3, "0007 Tage 00:00:00 Stunden");
}

// On a line that echoes what is sent, the window's own commands come back
// before the device's answer. The success line is for the device's "0000"
// only: an exact copy of a command the window wrote is left out of the
// search, wherever it stands and also when a cut splits it. Label3 shows each
// cluster as ever.
struct EchoCase {
  const char* name;
  std::vector<std::string> clusters;  // after a reset of address 05
  // Must be as long as clusters, which the test asserts before its loop. Each value stands for one
  // cluster alone, because Label2 is cleared again at every event.
  std::vector<bool> confirmed;        // Label2 after each
};

void PrintTo(const EchoCase& c, std::ostream* out) { *out << c.name; }

class Echo : public HandlersTest, public ::testing::WithParamInterface<EchoCase> {};

TEST_P(Echo, IsNoAnswerFromTheDevice) {
  const std::string confirmation =
      "Erfolgreich zur\xFC"
      "ckgesetzt";
  view.address = "05";
  // Makes the handlers write the reset and the read for address 05, the two commands whose echoes
  // they must then recognize.
  handlers.Button2Click();
  ASSERT_EQ(port.written.size(), 2u);
  ASSERT_EQ(GetParam().clusters.size(), GetParam().confirmed.size());
  for (std::size_t i = 0; i < GetParam().clusters.size(); ++i) {
    const std::string& cluster = GetParam().clusters[i];
    SCOPED_TRACE("cluster " + std::to_string(i));
    receive(cluster);
    EXPECT_EQ(view.label2, GetParam().confirmed[i] ? confirmation : "");
    // Leaving out an echo affects the search for "0000" but not the display, so the expected text
    // is worked out from the whole cluster.
    EXPECT_EQ(view.label3, battery::device::evaluateReply(cluster).displayText) << "shown as ever";
    EXPECT_EQ(lastReply(), cluster);
  }
}

// These must match, byte for byte and with the carriage return, what the handlers send for the
// address set in the test. Changing that address means changing both.
const std::string kResetEcho = "SRC0000:00:00:00,05\r";
const std::string kReadEcho = "DRC,05\r";

// A cut echo needs memory across clusters: "0000:00:00:00,05\r" alone would confirm, and only the
// "SRC" that ended the cluster before marks it as ours. A possible beginning such as "SRC0000:0"
// at a cluster's end does not confirm either. Cutting an echo out must not join its neighbours, or
// "00" and "00" would make four zeros. With address 06 the text is no command the window wrote, so
// its zeros count.
INSTANTIATE_TEST_SUITE_P(
    Handlers, Echo,
    ::testing::Values(
        EchoCase{"TheResetsAlone", {kResetEcho}, {false}},
        EchoCase{"BothCommandsInOneCluster", {kResetEcho + kReadEcho}, {false}},
        EchoCase{"EachInAClusterOfItsOwn", {kResetEcho, kReadEcho}, {false, false}},
        EchoCase{"FollowedByTheDevicesZero", {kResetEcho + kReadEcho + "DRC:0000:00:00:01,05\r"}, {true}},
        EchoCase{"FollowedByTheDevicesReading", {kResetEcho + kReadEcho + "DRC:0123:04:05:06,05\r"}, {false}},
        EchoCase{"TheDevicesZeroInTheNextCluster", {kResetEcho + kReadEcho, "DRC:0000:00:00:01,05\r"}, {false, true}},
        EchoCase{"AfterTheDevicesZero", {"DRC:0000:00:00:01,05\r" + kResetEcho}, {true}},
        EchoCase{"AfterOtherBytes", {"DRC:0123:04:05:06,05\r" + kResetEcho + kReadEcho}, {false}},
        EchoCase{"CutAcrossTwoClusters", {"SRC0000:0", "0:00:00,05\r" + kReadEcho}, {false, false}},
        EchoCase{"CutBeforeTheZeros", {"DRC:0123:04:05:06,05\rSRC", "0000:00:00:00,05\r"}, {false, false}},
        EchoCase{"CutAcrossThreeClusters", {"SRC", "0000:00", ":00:00,05\r"}, {false, false, false}},
        EchoCase{"ACutEchoNotGoingOnLeavesTheDeviceItsZero", {"SRC0000:0", "DRC:0000:00:00:01,05\r"}, {false, true}},
        EchoCase{"ZerosOnBothSidesDoNotJoin", {"00" + kResetEcho + "00"}, {false}},
        EchoCase{"NotQuiteTheCommand", {"SRC0000:00:00:00,06\r"}, {true}}),
    battery::test::CaseName());

TEST_F(HandlersTest, AResetsEchoStaysOursAfterLaterReads) {
  view.address = "05";
  handlers.Button2Click();
  // Clicks queued while the reset waited, on other addresses.
  for (const char* address : {"06", "07", "08"}) {
    // After the loop five commands have been written and the reset is the oldest, so remembering
    // just the last few would let its echoed zeros pass as the device's answer.
    view.address = address;
    handlers.Button1Click();
  }
  receive(kResetEcho + kReadEcho + "DRC,06\r");
  EXPECT_EQ(view.label2, "");
}

TEST_F(HandlersTest, ZerosTypedIntoTheAddressComeBackAsOurOwn) {
  // Here the read command itself contains "0000", so its echo has to be left out as well, not just
  // that of a reset. The device's answer holds the same address but is no copy of a command, so it
  // confirms.
  view.address = "0000";
  handlers.Button1Click();
  receive("DRC,0000\r");
  EXPECT_EQ(view.label2, "");
  receive("DRC:0000:00:00:01,0000\r");
  EXPECT_EQ(view.label2,
            "Erfolgreich zur\xFC"
            "ckgesetzt");
}

TEST_F(HandlersTest, FormCloseClosesThePort) {
  handlers.Button1Click();
  // Drops the entries of the read, so the check shows that closing touches the port alone and
  // leaves the captions as they are.
  log.clear();
  handlers.FormClose();
  EXPECT_EQ(log, (Log{"setActive false"}));
  EXPECT_FALSE(port.active);
}

}  // namespace
