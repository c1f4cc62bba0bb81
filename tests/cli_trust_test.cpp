// What battery-age-cli accepts as an answer and as a confirmed reset, against
// devices that misbehave: a scripted device on a bare pseudo-terminal answers
// each command it receives with whatever the case says.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli/cli.h"
#include "cli/device_link.h"
#include "device/commands.h"
#include "sim/simulator.h"
#include "tests/support/pty.h"
#include "tests/support/run_cli.h"
#include "tests/support/temp_roots.h"

namespace battery::cli {
namespace {

using namespace std::chrono_literals;

using Result = test::CliResult;
using test::runCliWith;
// The CLI on ports looked up under fake roots.
Result runCliWith(const std::vector<std::string>& args, const serial::PortRoots& roots) {
  return test::runCliWith(args, serial::linuxPortOptions(roots));
}

// A read timeout for cases where the device always answers and when does not
// matter: long enough for a device thread starved of the processor.
constexpr const char* kPatient = "5000";

// Answers every command (up to its CR) with what `answer` returns for it;
// an empty answer says nothing. `hangUp` after an answer closes the line
// once the port has read what was sent. The device reads nothing while it
// waits to answer, as a slow device would.
class ScriptedDevice {
 public:
  struct Answer {
    std::string bytes;
    bool hangUp = false;
    std::chrono::milliseconds delay{0};  // before `bytes`
    std::string more{};                  // a second answer to the same command, `moreAfter` later
    std::chrono::milliseconds moreAfter{0};
  };
  using Script = std::function<Answer(const std::string& command)>;

  explicit ScriptedDevice(Script script) : m_script(std::move(script)) {
    m_pty.openSlave();  // keeps the line up while the port is closed, and shows what is unread
    m_thread = std::thread([this] { run(); });
  }
  ~ScriptedDevice() {
    m_stop = true;
    m_thread.join();
  }
  ScriptedDevice(const ScriptedDevice&) = delete;
  ScriptedDevice& operator=(const ScriptedDevice&) = delete;

  const std::string& path() const { return m_pty.slavePath(); }

 private:
  void run() {
    std::string heard;
    while (!m_stop) {
      if (!m_pty.readUntil(
              heard, [](const std::string& b) { return b.find('\r') != std::string::npos; }, 20ms)) {
        continue;
      }
      const auto end = heard.find('\r');
      const std::string command = heard.substr(0, end + 1);
      heard.erase(0, end + 1);
      const Answer answer = m_script(command);
      std::this_thread::sleep_for(answer.delay);
      if (!answer.bytes.empty() && ::write(m_pty.master(), answer.bytes.data(), answer.bytes.size()) < 0) return;
      if (!answer.more.empty()) {
        std::this_thread::sleep_for(answer.moreAfter);
        if (::write(m_pty.master(), answer.more.data(), answer.more.size()) < 0) return;
      }
      if (answer.hangUp) {
        m_pty.waitUntilSlaveRead();
        m_pty.hangUp();
        return;
      }
    }
  }

  test::BarePty m_pty;
  Script m_script;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

bool isRead(const std::string& command) { return command.starts_with("DRC,"); }

// A device that takes no notice of a reset and reads back `reading` each time.
ScriptedDevice::Script ignoresResets(std::string reading) {
  return [reading](const std::string& command) { return ScriptedDevice::Answer{isRead(command) ? reading : ""}; };
}

TEST(CliTrust, AResetIsConfirmedOnlyByAReadBackOfACounterJustSetToZero) {
  const test::TempRoots roots;
  struct Case {
    const char* name;
    ScriptedDevice::Script script;
    int code;
    const char* err;  // expected in standard error; empty: nothing there
  };
  const Case cases[] = {
      {"a device that resets and counts on",
       [](const std::string& command) {
         return ScriptedDevice::Answer{isRead(command) ? "DRC:0000:00:00:00,00\r" : ""};
       },
       0, ""},
      {"ignores the reset; battery younger than a day", ignoresResets("DRC:0000:05:00:00,00\r"), 1,
       "not confirmed: the read-back's time part 05:00:00 is later than"},
      {"ignores the reset; 0000 outside the day count", ignoresResets("DRC:0123:04:05:06,00:0000\r"), 1,
       "not confirmed: the read-back shows day count 0123, not 0000"},
      {"ignores the reset; counter a few seconds on", ignoresResets("DRC:0000:00:00:09,00\r"), 1, "is later than"},
      {"a line that echoes what we write, no device",
       [](const std::string& command) { return ScriptedDevice::Answer{command}; }, 6, "no answer from address 00"},
      {"an echoing line and a device that ignores resets",
       [](const std::string& command) {
         return ScriptedDevice::Answer{isRead(command) ? command + "DRC:0123:04:05:06,00\r" : command};
       },
       1, "day count 0123"},
      {"a read-back that is no reading", ignoresResets("garbage\r"), 8,
       "reply is not a reading: \"garbage\xe2\x90\x8d\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ScriptedDevice device(c.script);
    const Result result = runCliWith({"reset", "--port", device.path(), "--address", "00"}, roots.roots());
    EXPECT_EQ(result.code, c.code) << result.err;
    if (*c.err == '\0') {
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
    }
    const bool saysSuccess = result.out.find("Erfolgreich") != std::string::npos;
    EXPECT_EQ(saysSuccess, c.code == 0) << result.out;
  }
}

TEST(CliTrust, OnlyAReadingIsAnAnswer) {
  const test::TempRoots roots;
  const struct {
    const char* name;
    std::string answer;
  } cases[] = {
      {"garbage", "\x01garbage\r"},
      {"half a reply from a device that stalls", "DRC:0123:04:0"},
      {"day count with a letter", "DRC:01x3:04:05:06,00\r"},
      {"time part without its colons", "DRC:0123:04-05-06,00\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ScriptedDevice device(ignoresResets(c.answer));
    const Result result =
        runCliWith({"read", "--port", device.path(), "--address", "00", "--timeout", kPatient}, roots.roots());
    EXPECT_EQ(result.code, 8) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with("battery-age-cli: reply is not a reading: \"")) << result.err;
    EXPECT_EQ(result.err.find('\x01'), std::string::npos) << "control bytes are shown visibly";
  }
}

TEST(CliTrust, AHangUpAfterACompleteAnswerKeepsItButOneInTheMiddleIsTheFailure) {
  const test::TempRoots roots;
  const struct {
    const char* name;
    std::string answer;
    int code;
    std::string out;
    std::string err;  // after "<path> hung up"
  } cases[] = {
      {"a complete answer, then the hang-up", "DRC:0123:04:05:06,00\r", 0, "0123 Tage 04:05:06 Stunden\n", ""},
      {"a whole reading but no CR", "DRC:0123:04:05:06,00", 7, "",
       "the answer broke off after \"DRC:0123:04:05:06,00\""},
      {"half a reading", "DRC:0123:04\x01", 7, "", "the answer broke off after \"DRC:0123:04\xe2\x90\x81\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ScriptedDevice device([&](const std::string&) { return ScriptedDevice::Answer{c.answer, true}; });
    const Result result =
        runCliWith({"read", "--port", device.path(), "--address", "00", "--timeout", kPatient}, roots.roots());
    EXPECT_EQ(result.code, c.code) << result.err;
    EXPECT_EQ(result.out, c.out);
    // The read ends at a complete answer's CR, so the hang-up after it may come too late to be seen.
    if (c.code == 0 && result.err.empty()) continue;
    EXPECT_NE(result.err.find(device.path() + " hung up"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(result.err.find(device.path() + " ("), std::string::npos) << "the path is named once: " << result.err;
  }
}

bool isResetOf(const std::string& command, const std::string& address) {
  return command == "SRC0000:00:00:00," + address + "\r";
}

// The reading of a device that never resets.
std::string unreset(const std::string& address = "03") { return "DRC:0123:04:05:06," + address + "\r"; }

TEST(CliTrust, OnlyTheReadBacksOwnLoneAnswerCanConfirm) {
  const test::TempRoots roots;
  using Answer = ScriptedDevice::Answer;
  const std::string zero = "DRC:0000:00:00:00,03\r";
  struct Case {
    const char* name;
    ScriptedDevice::Script script;
    int code;
    std::string err;
  };
  const Case cases[] = {
      {"a reading-shaped zero answers the reset late, the read-back shows the real counter",
       [&](const std::string& command) {
         return isResetOf(command, "03") ? Answer{zero, false, 200ms} : Answer{unreset()};
       },
       1, "day count 0123, not 0000"},
      {"'?' and the reset's echo come late, the read-back shows the real counter",
       [&](const std::string& command) {
         return isResetOf(command, "03") ? Answer{"?" + command, false, 215ms} : Answer{unreset()};
       },
       1, "day count 0123, not 0000"},
      {"'?' and the reset's echo come while the read-back waits, the device says nothing more",
       [&](const std::string& command) {
         return isResetOf(command, "03") ? Answer{"?" + command, false, 650ms} : Answer{};
       },
       6, "no answer from address 03"},
      {"the reset's echo with its first byte lost comes while the read-back waits",
       [&](const std::string& command) {
         return isResetOf(command, "03") ? Answer{"?" + command.substr(1), false, 650ms} : Answer{};
       },
       6, "no answer from address 03"},
      {"a zero answers the reset as the read-back goes out, then the line goes down",
       [&](const std::string& command) {
         return isResetOf(command, "03") ? Answer{zero, true, 650ms} : Answer{};
       },
       1, "could be seen to stand alone"},
      {"two readings answer one read-back",
       [&](const std::string& command) {
         return isResetOf(command, "03") ? Answer{} : Answer{zero, false, 0ms, unreset(), 100ms};
       },
       1, "more than one answer to the read-back: \"DRC:0000:00:00:00,03\xe2\x90\x8d\" and \"DRC:0123:04:05:06,03"},
      {"a zero from address 05 answers the read-back of 03",
       [](const std::string& command) {
         return isResetOf(command, "03") ? Answer{} : Answer{"DRC:0000:00:00:00,05\r"};
       },
       8, "answer from address 05, not 03"},
      {"an honest device that answers its reset late",
       [&](const std::string& command) {
         return isResetOf(command, "03") ? Answer{zero, false, 300ms} : Answer{zero};
       },
       0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ScriptedDevice device(c.script);
    const Result result = runCliWith({"reset", "--port", device.path(), "--address", "03", "--json"}, roots.roots());
    EXPECT_EQ(result.code, c.code) << result.err;
    EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
    EXPECT_EQ(result.out.find("\"confirmed\":true") != std::string::npos, c.code == 0) << result.out;
  }
}

// A device that never answers a read but answers its reset with a zero just
// as the line's quiet ends: a zero that began before the read-back was sent
// must not pass for its answer, whenever it was announced.
class LateZeroDevice {
 public:
  // Which went out first, as far as the device can tell.
  enum class Order { NoZero, ReadBackFirst, ZeroFirst, TooClose };

  explicit LateZeroDevice(std::chrono::milliseconds delay) : m_delay(delay) {
    m_pty.openSlave();
    m_thread = std::thread([this] { run(); });
  }
  ~LateZeroDevice() { stop(); }
  LateZeroDevice(const LateZeroDevice&) = delete;
  LateZeroDevice& operator=(const LateZeroDevice&) = delete;

  const std::string& path() const { return m_pty.slavePath(); }

  // Stops the device, which has then heard all there was.
  Order order() {
    stop();
    if (!m_zeroAt) return Order::NoZero;
    if (m_readBackBeforeZero) return Order::ReadBackFirst;
    // Bytes take a moment between the ends, longer on a busy machine: a
    // read-back heard that soon after may have been written before the zero.
    if (m_readBackAt && *m_readBackAt - *m_zeroAt < kTooClose) return Order::TooClose;
    return Order::ZeroFirst;
  }

 private:
  static constexpr auto kTooClose = 20ms;

  void stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
  }

  void run() {
    std::string heard;
    std::optional<std::chrono::steady_clock::time_point> due;
    const std::string readBack = device::readCommand("03");
    const auto listen = [&] {
      m_pty.readUntil(
          heard, [](const std::string&) { return false; }, 2ms);
      if (m_zeroAt && !m_readBackAt && heard.find(readBack) != std::string::npos) {
        m_readBackAt = std::chrono::steady_clock::now();
      }
    };
    while (!m_stop) {
      listen();
      if (!due && heard.find(device::resetCommand("03")) != std::string::npos) {
        due = std::chrono::steady_clock::now() + m_delay;
      }
      if (due && !m_zeroAt && std::chrono::steady_clock::now() >= *due) {
        listen();
        m_readBackBeforeZero = heard.find(readBack) != std::string::npos;
        const std::string zero = "DRC:0000:00:00:00,03\r";
        if (::write(m_pty.master(), zero.data(), zero.size()) < 0) return;
        m_zeroAt = std::chrono::steady_clock::now();
      }
    }
    listen();
  }

  const std::chrono::milliseconds m_delay;
  test::BarePty m_pty;
  std::atomic<bool> m_stop{false};
  // Written by the device's thread, read after it has stopped.
  bool m_readBackBeforeZero = false;
  std::optional<std::chrono::steady_clock::time_point> m_zeroAt;
  std::optional<std::chrono::steady_clock::time_point> m_readBackAt;
  std::thread m_thread;
};

// The zeros it can call first came 20 ms or more before the read-back, in
// the reset's quiet, which holds them off; a zero in the port's driver at the
// moment the read-back goes out is AZeroWaitingWhenTheReadBackGoesOutIsNotItsAnswer's.
TEST(CliTrust, AZeroThatBeganBeforeTheReadBackWentOutIsNotItsAnswer) {
  const test::TempRoots roots;
  int zeroFirst = 0;
  // With a 50 ms timeout the read-back goes out about 383 ms after the reset
  // (its 83 ms on the line, then 300 ms of quiet): zeros from just before to just after.
  for (int delay = 360; delay <= 396; delay += 3) {
    SCOPED_TRACE(delay);
    LateZeroDevice device{std::chrono::milliseconds(delay)};
    const Result result =
        runCliWith({"reset", "--port", device.path(), "--address", "03", "--timeout", "50"}, roots.roots());
    if (result.code != 0) {
      EXPECT_EQ(result.out.find("Erfolgreich"), std::string::npos) << result.out;
    }
    if (device.order() != LateZeroDevice::Order::ZeroFirst) continue;
    ++zeroFirst;
    EXPECT_NE(result.code, 0) << "confirmed by a zero sent before the read-back went out";
  }
  EXPECT_GT(zeroFirst, 0) << "no zero came clearly before its read-back";
}

// A device whose zero reaches the port at one exact moment: the read-back is
// queued and has woken the port's receiver, but is not yet handed to the
// driver (the receiver reads in that look and writes in the next). The port
// asks its line-error counters right after each read, and that is where this
// seam says the zero, on the receiver's own thread, so the read-back cannot
// go out meanwhile. It then waits until the bytes can be read. The device
// never answers the read-back.
class ZeroJustBeforeTheReadBack : public serial::ErrorCounterSource {
 public:
  // `notBefore`: no look of the reset's quiet is the read-back's.
  ZeroJustBeforeTheReadBack(int master, std::string bytes, std::chrono::steady_clock::time_point notBefore)
      : m_master(master), m_bytes(std::move(bytes)), m_notBefore(notBefore) {}

  // Whether the zero lay in the driver before the read-back was written.
  bool saidBeforeTheReadBack() const { return m_said; }
  // What it read of the CLI's commands; once the CLI has returned.
  const std::string& heard() const { return m_heard; }

  std::optional<serial::ErrorCounts> read(int fd) override {
    int waiting = 0;
    if (::ioctl(m_master, FIONREAD, &waiting) == 0 && waiting > 0) {
      std::string more(static_cast<std::size_t>(waiting), '\0');
      if (const ssize_t got = ::read(m_master, more.data(), more.size()); got > 0) {
        m_heard.append(more.data(), static_cast<std::size_t>(got));
      }
    }
    if (m_said || std::chrono::steady_clock::now() < m_notBefore) return std::nullopt;
    if (m_heard != device::resetCommand("03")) return std::nullopt;  // only the reset is out
    m_said = test::putOnLine(m_master, fd, m_bytes);
    return std::nullopt;
  }

 private:
  const int m_master;
  const std::string m_bytes;
  const std::chrono::steady_clock::time_point m_notBefore;
  std::string m_heard;  // what the CLI wrote, as far as read
  std::atomic<bool> m_said{false};
};

// The zero alone is read in the look that hands the read-back over, before
// it; behind more than one read takes, it is still unread when the read-back
// goes out, and is read once the port has announced what came ahead of it.
TEST(CliTrust, AZeroWaitingWhenTheReadBackGoesOutIsNotItsAnswer) {
  const test::TempRoots roots;
  const std::string zero = "DRC:0000:00:00:00,03\r";
  for (const std::size_t ahead : {std::size_t{0}, test::kPtyReadableAtMost}) {
    SCOPED_TRACE(ahead);
    test::BarePty pty;
    const auto start = std::chrono::steady_clock::now();
    const auto device = std::make_shared<ZeroJustBeforeTheReadBack>(pty.master(), std::string(ahead, 'y') + zero,
                                                                    start + resetQuietSpan(50ms));
    const Result result = test::runCliWith({"reset", "--port", pty.slavePath(), "--address", "03", "--timeout", "50"},
                                           serial::linuxPortOptions(roots.roots(), device));
    ASSERT_TRUE(device->saidBeforeTheReadBack());
    EXPECT_NE(result.code, 0) << result.out;
    EXPECT_EQ(result.out.find("Erfolgreich"), std::string::npos) << result.out;
    std::string written = device->heard();
    EXPECT_TRUE(pty.readUntil(
        written, [](const std::string& bytes) { return bytes.ends_with(device::readCommand("03")); }, 5s))
        << "the read-back never went out: " << written;
  }
}

// A line that keeps talking after the reset gives no chance to tell a
// read-back from the rest: no read-back is sent, and the reset is not confirmed.
TEST(CliTrust, ALineThatNeverFallsQuietConfirmsNothing) {
  const test::TempRoots roots;
  sim::Simulator simulator({.addresses = {"03"}});
  std::string chatter;
  for (int i = 0; i < 40; ++i) chatter += "DRC:0000:00:00:00,03\r";  // 3.5 s at line speed
  std::thread talker([&] {
    if (simulator.waitForReceived(device::resetCommand("03").size(), 5s)) simulator.sendRaw(chatter, true);
  });
  const Result result = runCliWith({"reset", "--port", simulator.path(), "--address", "03"}, roots.roots());
  talker.join();
  EXPECT_EQ(result.code, 1) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("the line did not fall quiet after the reset, so no read-back was sent"), std::string::npos)
      << result.err;
  EXPECT_EQ(simulator.received(), device::resetCommand("03"));
}

// A counter zeroed at the reset has counted at most the seconds begun since:
// a read-back of 2 s well within the first second is no fresh zero.
TEST(CliTrust, ATimePartLaterThanTheSecondsBegunIsNotConfirmed) {
  const test::TempRoots roots;
  const ScriptedDevice device([](const std::string& command) {
    return ScriptedDevice::Answer{isRead(command) ? "DRC:0000:00:00:02,03\r" : ""};
  });
  const auto start = std::chrono::steady_clock::now();
  // The shortest timeout keeps the quiet around the read-back short too: well under a second in all.
  const Result result =
      runCliWith({"reset", "--port", device.path(), "--address", "03", "--timeout", "1"}, roots.roots());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(result.code, 1) << result.err << " after " << std::chrono::duration<double>(took).count() << " s";
  EXPECT_NE(result.err.find("time part 00:00:02 is later than the 1 s begun since the reset"), std::string::npos)
      << result.err;
}

// An address in any shape but the two digits asked is not this device's:
// one digit, three, letters, or a comma with nothing after it.
TEST(CliTrust, AZeroNamingTheAddressInAnotherShapeConfirmsNothing) {
  const test::TempRoots roots;
  const struct {
    const char* asked;
    const char* tail;  // after the zero's time part
    const char* err;
  } cases[] = {
      {"05", ",3\r", "answer from address 3, not 05"},       {"03", ",3\r", "answer from address 3, not 03"},
      {"00", ",003\r", "answer from address 003, not 00"},   {"03", ",0a\r", "answer from address 0, not 03"},
      {"03", ",\r", "answer with an empty address, not 03"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.asked) + c.tail);
    const std::string zero = std::string("DRC:0000:00:00:00") + c.tail;
    const ScriptedDevice device(
        [&](const std::string& command) { return ScriptedDevice::Answer{isRead(command) ? zero : ""}; });
    const Result result = runCliWith({"reset", "--port", device.path(), "--address", c.asked}, roots.roots());
    EXPECT_EQ(result.code, 8) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
  }
}

TEST(CliTrust, AnAnswerFromAnotherAddressIsNeverAReading) {
  const test::TempRoots roots;
  const ScriptedDevice device([](const std::string&) { return ScriptedDevice::Answer{unreset("05")}; });
  const Result result =
      runCliWith({"read", "--port", device.path(), "--address", "03", "--json", "--timeout", kPatient}, roots.roots());
  EXPECT_EQ(result.code, 8) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(result.err.starts_with("battery-age-cli: answer from address 05, not 03: \"DRC:0123:04:05:06,05"))
      << result.err;
}

// 03 answers only after its read has given up: the next read, in this process
// or the next one, must not take that answer for its own.
TEST(CliTrust, ALateAnswerIsNotTakenByTheNextRead) {
  const test::TempRoots roots;
  const ScriptedDevice device([](const std::string& command) {
    const bool forUs = command == "DRC,03\r";
    return ScriptedDevice::Answer{forUs ? unreset() : "", false, forUs ? 400ms : 0ms};
  });
  const Result first = runCliWith({"read", "--port", device.path(), "--address", "03"}, roots.roots());
  EXPECT_EQ(first.code, 6) << first.err;
  const Result next = runCliWith({"read", "--port", device.path(), "--address", "05"}, roots.roots());
  EXPECT_EQ(next.code, 8) << next.err;
  EXPECT_EQ(next.out, "");
  EXPECT_NE(next.err.find("answer from address 03, not 05"), std::string::npos) << next.err;

  const Result scan = runCliWith({"scan", "--port", device.path(), "--json"}, roots.roots());
  EXPECT_EQ(scan.code, 6) << scan.err;
  EXPECT_NE(scan.out.find("\"devices\":[]"), std::string::npos) << "03's answer came while 04 was asked: " << scan.out;
}

TEST(CliTrust, ALineLostHalfwayThroughAnAnswerIsTheCauseWithWhatCameShown) {
  const test::TempRoots roots;
  for (const char* command : {"read", "reset"}) {
    SCOPED_TRACE(command);
    // The reset itself gets no answer; a read gets 8 bytes, then the line goes.
    const ScriptedDevice device([](const std::string& heard) {
      return isRead(heard) ? ScriptedDevice::Answer{"DRC:0077", true} : ScriptedDevice::Answer{};
    });
    const Result result = runCliWith({command, "--port", device.path(), "--address", "00"}, roots.roots());
    EXPECT_EQ(result.code, 7) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with("battery-age-cli: " + device.path() + " hung up")) << result.err;
    EXPECT_NE(result.err.find("\"DRC:0077\""), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << "one report: " << result.err;
  }
}

TEST(CliTrust, ScanListsOnlyAddressesThatAnswerWithAReading) {
  const test::TempRoots roots;
  // Address 03 sends a reply far longer than one window: its tail is still
  // arriving while the scan asks 04 and later addresses.
  sim::Simulator simulator({.addresses = {"03", "17"}, .overlongBy = 300});
  const Result result = runCliWith({"scan", "--port", simulator.path(), "--json"}, roots.roots());
  EXPECT_EQ(result.code, 0) << result.err;
  EXPECT_NE(result.out.find("\"address\":\"03\""), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("\"address\":\"17\""), std::string::npos) << result.out;
  for (const char* other : {"\"address\":\"04\"", "\"address\":\"05\"", "\"address\":\"18\""}) {
    EXPECT_EQ(result.out.find(other), std::string::npos) << other << " in " << result.out;
  }
}

// A line that echoes what we write hands the echo and the answer over in one
// burst: only a read that ends each piece at its CR can tell the answer from
// our own command. (That it ends there rather than a reply window later is a
// matter of speed: battery-age-bench-cli measures it.)
TEST(CliTrust, AReadEndsAtTheRepliesCarriageReturn) {
  const test::TempRoots roots;
  const ScriptedDevice device([](const std::string& command) {
    return ScriptedDevice::Answer{command == "DRC,03\r" ? command + unreset() : ""};
  });
  const Result result =
      runCliWith({"read", "--port", device.path(), "--address", "03", "--timeout", kPatient}, roots.roots());
  EXPECT_EQ(result.code, 0) << result.err;
  EXPECT_EQ(result.out, "0123 Tage 04:05:06 Stunden\n");
}

}  // namespace
}  // namespace battery::cli
