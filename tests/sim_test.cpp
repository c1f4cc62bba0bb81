// The simulated device: its parser on its own, then end to end through a
// real pty, with a client that opens the slave the way the tool does.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "device/commands.h"
#include "sim/command_parser.h"
#include "sim/counter.h"
#include "sim/options.h"
#include "sim/simulator.h"
#include "tests/support/child_process.h"

namespace battery::sim {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Raw, non-blocking client end of the simulator's line.
class Client {
 public:
  // O_NOCTTY keeps the pty from becoming the test's controlling terminal, whose hang-up would send
  // SIGHUP. A failed open leaves m_fd negative without throwing, so tests check ok() before any
  // I/O.
  explicit Client(const std::string& path) : m_fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK)) {
    if (m_fd < 0) return;
    // Raw mode matters here: with the usual line settings the '\r' that ends a reply would be read
    // as '\n' and no expected text would match. The 2400 baud set here is what a later test reads
    // back through sim.termiosOf().
    struct termios settings {};
    ::tcgetattr(m_fd, &settings);
    ::cfmakeraw(&settings);
    ::cfsetspeed(&settings, B2400);
    ::tcsetattr(m_fd, TCSANOW, &settings);
  }
  ~Client() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool ok() const { return m_fd >= 0; }
  int fd() const { return m_fd; }

  // Returns void because ASSERT_EQ needs that. A failed or short write ends only this function,
  // and the calling test goes on with a failure recorded.
  void write(const std::string& bytes) const {
    ASSERT_EQ(::write(m_fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Whatever arrives until `count` bytes are in or `timeout` has passed.
  std::string read(std::size_t count, std::chrono::milliseconds timeout) const {
    std::string bytes;
    // Fixed once, so a reply that trickles in cannot extend the wait.
    const auto end = Clock::now() + timeout;
    while (bytes.size() < count) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (left <= 0ms) break;
      struct pollfd fds {
        m_fd, POLLIN, 0
      };
      // The cast above rounds down, so one millisecond is added: with 1.9 ms left, poll waits 2 ms
      // instead of waking early. A timeout or an interrupted poll goes back to the deadline check.
      if (::poll(&fds, 1, static_cast<int>(left.count()) + 1) <= 0 || !(fds.revents & POLLIN)) continue;
      char buffer[256];
      // Never takes more than was asked for: with 20 of 21 bytes in, this reads at most one. Later
      // bytes stay queued for the next read(), which the split and silence checks depend on.
      const ssize_t got = ::read(m_fd, buffer, std::min(sizeof buffer, count - bytes.size()));
      // End of file or an error returns what has come so far, and the caller's comparison then
      // fails on the short text.
      if (got <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
  }

 private:
  int m_fd;
};

// '?' in the pattern stands for any digit: the counter runs with real time.
bool matches(const std::string& text, const std::string& pattern) {
  // Equal lengths keep pattern[i] in range below, and make an empty pattern match only an empty
  // reply.
  if (text.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The cast is needed because isdigit is undefined for negative values, which a byte like 0xff
    // becomes where char is signed.
    if (pattern[i] == '?' ? !std::isdigit(static_cast<unsigned char>(text[i])) : pattern[i] != text[i]) return false;
  }
  return true;
}

// Rounds down, so 149.9 ms counts as 149 and a lower bound is never met by rounding.
long long msSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(SimParser, CommandTable) {
  const Command read00{CommandKind::Read, "00", 0};
  const Command reset00{CommandKind::Reset, "00", 0};
  struct Case {
    std::string line;
    std::optional<Command> expected;
  };
  // The value 0123:04:05:06 is 10,627,200 + 14,400 + 300 + 6 = 10,641,906 seconds. Strings holding
  // a zero byte give their length, since otherwise they would end at that byte.
  const std::vector<Case> cases = {
      {"DRC,00", read00},
      {"SRC0000:00:00:00,00", reset00},
      {"SRC0123:04:05:06,17", Command{CommandKind::Reset, "17", 123 * 86'400 + 4 * 3'600 + 5 * 60 + 6}},
      {"DRC,17", Command{CommandKind::Read, "17", 0}},  // which addresses answer is the simulator's call
      {"\nxx DRC,00", read00},                          // noise before a command is skipped
      {"DRC,0DRC,00", read00},
      {"SRCSRC0000:00:00:00,00", reset00},
      {std::string("\0\xff\x80", 3) + "DRC,00", read00},
      {"SRC0000:00:0:00,00", std::nullopt},  // malformed values
      {"SRC0000:24:00:00,00", std::nullopt},
      {"SRC0000:00:60:00,00", std::nullopt},
      {"SRC000a:00:00:00,00", std::nullopt},
      {"SRC0000-00:00:00,00", std::nullopt},
      {"SRC0000:00:00:00;00", std::nullopt},
      {"DRC,00x", std::nullopt},  // the command must run to the end of the line
      {"DRC,00\n", std::nullopt},
      {"DRC,", std::nullopt},
      {"DRC,123456789", std::nullopt},
      {std::string("DRC,0\0", 6), std::nullopt},
      {"drc,00", std::nullopt},
      {"DRC:0123:04:05:06,00", std::nullopt},  // our own reply, should the line echo it
      {"", std::nullopt},
      {std::string(300, '\xff'), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseCommand(c.line), c.expected) << escapeBytes(c.line);
  }
}

TEST(SimParser, SplitterCutsAtCarriageReturnAndStaysBounded) {
  CommandSplitter splitter;
  // No carriage return yet, so nothing is returned and "DR" is kept for the next call.
  EXPECT_TRUE(splitter.feed("DR").empty());
  // The kept "DR" joins "C,00", the second '\r' ends an empty line, and "SRC" stays pending. The
  // extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(splitter.feed("C,00\r\rSRC"), (std::vector<std::string>{"DRC,00", ""}));
  // The 19 bytes are 16 of command, the '\r', and two noise bytes that stay pending and run into
  // the loop below.
  EXPECT_EQ(splitter.feed(std::string("0000:00:00:00,00\r\0\xff", 19)),
            (std::vector<std::string>{"SRC0000:00:00:00,00"}));

  // Endless noise keeps only the tail of the line; a command at its end still counts.
  for (int i = 0; i < 100; ++i) {
    // Each round adds 103 bytes without a '\r', 10,300 in all; the '\n' does not end a line.
    EXPECT_TRUE(splitter.feed(std::string(100, '\0') + "\x80\xff\n").empty());
    EXPECT_LE(splitter.pending(), CommandSplitter::kMaxLineLength);
  }
  // Of these 5006 bytes before the '\r' only the last kMaxLineLength come back, so the command
  // survives and parseCommand skips the x's before it.
  const auto lines = splitter.feed(std::string(5000, 'x') + "DRC,00\r");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), CommandSplitter::kMaxLineLength);
  EXPECT_EQ(parseCommand(lines[0]), (Command{CommandKind::Read, "00", 0}));
  EXPECT_EQ(splitter.pending(), 0u);
}

TEST(SimCounter, TextAndParse) {
  struct Case {
    std::int64_t seconds;
    std::string text;
  };
  const std::vector<Case> cases = {
      {0, "0000:00:00:00"},
      {123 * 86'400 + 4 * 3'600 + 5 * 60 + 6, "0123:04:05:06"},
      {kCounterMaxSeconds, "9999:23:59:59"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(counterText(c.seconds), c.text);
    EXPECT_EQ(parseCounter(c.text), c.seconds);
  }
  // The maximum is 863,999,999 seconds; one day more would need a fifth digit for the days.
  EXPECT_EQ(counterText(kCounterMaxSeconds + 86'400), "9999:23:59:59");  // saturates, never wraps to 0000
  EXPECT_EQ(counterText(-1), "0000:00:00:00");
  EXPECT_EQ(parseCounter("0123:04:05:06 "), std::nullopt);
  // This layout is 4 + 13 + 1 + 2 + 1 = 21 bytes, the count the pty tests below read for one
  // reply.
  EXPECT_EQ(readReply(0, "00"), "DRC:0000:00:00:00,00\r");
}

TEST(SimPty, ReadIsAnsweredInLayoutAtLinePace) {
  Simulator sim({.addresses = {"00", "17"}});
  Client client(sim.path());
  ASSERT_TRUE(client.ok()) << sim.path();

  // Taken before the write, so the time measured includes the whole exchange. At ten bits a byte
  // the reply is 210 bits, and 210 / 2400 s gives the 87.5 ms below; the 60 ms bound leaves slack.
  const auto start = Clock::now();
  // The address that is not served comes first, so the reply to 00 also shows that an ignored
  // command does not block the next one.
  client.write("DRC,05\rDRC,00\r");
  const std::string reply = client.read(21, 2s);
  // 21 bytes at 2400 baud are 87.5 ms on the line.
  EXPECT_GE(msSince(start), 60);
  EXPECT_TRUE(matches(reply, "DRC:0123:04:05:0?,00\r")) << escapeBytes(reply);
  const auto shown = device::evaluateReply(reply);
  // Seventeen characters stop just before the last digit of the seconds, which may have moved on.
  EXPECT_EQ(shown.displayText.substr(0, 17), "0123 Tage 04:05:0");
  EXPECT_FALSE(shown.successMarker);

  client.write("DRC,17\r");
  EXPECT_TRUE(matches(client.read(21, 2s), "DRC:0123:04:05:0?,17\r"));
  EXPECT_EQ(client.read(1, 200ms), "");  // address 05 got nothing

  // received() keeps the raw bytes with their '\r', commands() the lines without it; both include
  // the command that got no answer.
  EXPECT_EQ(sim.received(), "DRC,05\rDRC,00\rDRC,17\r");
  EXPECT_EQ(sim.commands(), (std::vector<std::string>{"DRC,05", "DRC,00", "DRC,17"}));
  struct termios settings {};
  ASSERT_EQ(sim.termiosOf(settings), 0);
  EXPECT_EQ(::cfgetospeed(&settings), static_cast<speed_t>(B2400));  // the client's settings, seen from our side
}

TEST(SimPty, ResetThenReadShowsDayZero) {
  Simulator sim;
  Client client(sim.path());
  ASSERT_TRUE(client.ok());
  // The command text comes from the device code, not from a literal, so this checks that the
  // tool's format and the simulator's parser agree.
  client.write(device::resetCommand("00"));
  EXPECT_EQ(client.read(1, 250ms), "");  // a reset is not answered by default
  client.write(device::readCommand("00"));
  const std::string reply = client.read(21, 2s);
  // The counter runs on from the reset, so after the 250 ms of silence the last digit need not be
  // 0.
  EXPECT_TRUE(matches(reply, "DRC:0000:00:00:0?,00\r")) << escapeBytes(reply);
  EXPECT_TRUE(device::evaluateReply(reply).successMarker);
}

TEST(SimPty, FaultOptionsShapeTheReply) {
  // The length is given because the text starts with a zero byte.
  const std::string garbage("\0\x80\xff junk", 8);
  struct Case {
    const char* name;
    SimOptions options;
    std::string command;
    std::string expected;  // empty: nothing arrives
    int atLeastMs;
  };
  // Replies to a reset have no '?', so they must carry the value just set: 0042:23:59:59 would be
  // 0043:00:00:00 a second later. Padding goes between the address and the '\r', and an echo comes
  // back even for an address that is not served.
  const std::vector<Case> cases = {
      {"unpaced", {.paced = false}, "DRC,00\r", "DRC:0123:04:05:0?,00\r", 0},
      {"reply delay", {.replyDelayMs = 150, .paced = false}, "DRC,00\r", "DRC:0123:04:05:0?,00\r", 150},
      {"reset answered", {.resetReplyDelayMs = 100}, "SRC0000:00:00:00,00\r", "DRC:0000:00:00:00,00\r", 100},
      {"reset to a value", {.resetReplyDelayMs = 0}, "SRC0042:23:59:59,00\r", "DRC:0042:23:59:59,00\r", 0},
      {"garbage", {.garbage = garbage, .paced = false}, "DRC,00\r", garbage + "DRC:0123:04:05:0?,00\r", 0},
      {"overlong", {.overlongBy = 4, .paced = false}, "DRC,00\r", "DRC:0123:04:05:0?,00XXXX\r", 0},
      {"other addresses", {.addresses = {"03", "17"}, .paced = false}, "DRC,17\r", "DRC:0123:04:05:0?,17\r", 0},
      {"not ours", {.addresses = {"03"}}, "DRC,00\r", "", 0},
      {"silent", {.silent = true}, "DRC,00\r", "", 0},
      {"echo", {.paced = false, .echo = true}, "DRC,00\r", "DRC,00\rDRC:0123:04:05:0?,00\r", 0},
      {"echo alone", {.addresses = {"03"}, .echo = true}, "SRC0000:00:00:00,00\r", "SRC0000:00:00:00,00\r", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new simulator for each case, so no counter value or option carries over.
    Simulator sim(c.options);
    Client client(sim.path());
    ASSERT_TRUE(client.ok());
    const auto start = Clock::now();
    client.write(c.command);
    // Asking for zero bytes would return at once and prove nothing, so a case that expects silence
    // waits 300 ms for one byte.
    const std::string reply = client.read(std::max<std::size_t>(c.expected.size(), 1), c.expected.empty() ? 300ms : 2s);
    EXPECT_TRUE(matches(reply, c.expected)) << escapeBytes(reply);
    EXPECT_GE(msSince(start), c.atLeastMs);
  }
}

TEST(SimPty, SplitReplyPausesAfterTheFirstPart) {
  Simulator sim({.splitAt = 5, .splitGapMs = 300, .paced = false});
  Client client(sim.path());
  ASSERT_TRUE(client.ok());
  client.write("DRC,00\r");
  // The 150 ms window closes inside the 300 ms gap, so the read times out with the first five
  // bytes; the other 21 - 5 = 16 follow.
  EXPECT_EQ(client.read(21, 150ms), "DRC:0");
  EXPECT_EQ(client.read(16, 2s).size(), 16u);
}

TEST(SimPty, SendRawPassesEveryByteInOrder) {
  Simulator sim;
  Client client(sim.path());
  ASSERT_TRUE(client.ok());
  std::string all;
  // The counter is an int because an unsigned char would wrap and never reach 256.
  for (int byte = 0; byte < 256; ++byte) all.push_back(static_cast<char>(byte));
  sim.sendRaw(all, false);
  sim.sendRaw("\r\nend", true);
  EXPECT_TRUE(sim.waitUntilSent(2s));
  EXPECT_EQ(client.read(all.size() + 5, 2s), all + "\r\nend");
}

TEST(SimPty, HangUpIsSeenByTheClient) {
  for (const bool afterCommand : {true, false}) {
    SCOPED_TRACE(afterCommand ? "after one command" : "on request");
    // Zero sets no limit on commands, so in the second round the line stays up until hangUp() is
    // called.
    Simulator sim({.hangUpAfter = afterCommand ? 1 : 0});
    Client client(sim.path());
    ASSERT_TRUE(client.ok());
    client.write("DRC,00\r");
    EXPECT_EQ(client.read(21, 2s).size(), 21u);  // the reply still goes out first
    if (!afterCommand) sim.hangUp();

    struct pollfd fds {
      client.fd(), POLLIN, 0
    };
    ASSERT_EQ(::poll(&fds, 1, 2000), 1);
    // poll reports POLLHUP even though only POLLIN was asked for.
    EXPECT_TRUE(fds.revents & POLLHUP);
    char byte = 0;
    const ssize_t got = ::read(client.fd(), &byte, 1);
    EXPECT_TRUE(got == 0 || (got < 0 && errno == EIO)) << got;
    EXPECT_TRUE(sim.hungUp());
    const auto reason = sim.hangUpReason();
    ASSERT_TRUE(reason);
    EXPECT_FALSE(reason->failure);
    EXPECT_EQ(reason->text, afterCommand ? "hung up after 1 command, as asked" : "hung up on request");
    struct termios settings {};
    // termiosOf() returns an error number, 0 while the line was up and EBADF after the hang-up.
    EXPECT_EQ(sim.termiosOf(settings), EBADF);
    // Bytes sent after the hang-up can't go out, so the wait below must report false.
    sim.sendRaw("late", false);
    EXPECT_FALSE(sim.waitUntilSent(100ms));
  }
}

// ---- the program's options ----

ProgramOptions parse(const std::vector<const char*>& arguments) {
  // There is no closing null pointer, so the parser must rely on the count it is given.
  std::vector<const char*> argv{"battery-age-sim"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return parseProgramOptions(static_cast<int>(argv.size()), argv.data());
}

// The reason parseProgramOptions gives for refusing `arguments`, or "accepted".
std::string refusal(const std::vector<const char*>& arguments) {
  // Only UsageError is turned into text; any other exception escapes and fails the test.
  try {
    parse(arguments);
  } catch (const UsageError& error) {
    return error.what();
  }
  return "accepted";
}

TEST(SimOptions, ValuesThatCannotBeHonouredAreRefusedWithAReason) {
  // These strings must outlive the cases, which hold only pointers into them.
  const std::string atMost = std::to_string(kMaxOverlong);
  const std::string beyond = std::to_string(kMaxOverlong + 1);
  struct Case {
    std::vector<const char*> arguments;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {{"--overlong", beyond.c_str()}, "--overlong: at most " + atMost + " bytes (64 MiB)"},
      {{"--overlong", "99999999999999999999999"}, "--overlong: too large"},
      {{"--hang-up-after", "0"}, "--hang-up-after: N must be at least 1"},
      {{"--hang-up-after", "-1"}, "--hang-up-after: must not be negative"},
      {{"--link", ""}, "--link: the value is empty"},
      {{"--address", ""}, "--address: the value is empty"},
      {{"--start", ""}, "--start: the value is empty"},
      {{"--garbage", ""}, "--garbage: the value is empty"},
      {{"--reply-delay", ""}, "--reply-delay: the value is empty"},
      {{"--split", "0:100"}, "--split: K must be at least 1"},
      {{"--split", ":100"}, "--split: not a number"},
      {{"--reply-delay", "9999999999"}, "--reply-delay: too large"},
      {{"--address", "1x"}, "address must be 1 to 8 digits"},
      {{"--start", "0000:24:00:00"}, "start must be DDDD:HH:MM:SS"},
      {{"--link"}, "--link needs a value"},
      {{"--frobnicate"}, "unknown option: --frobnicate"},
  };
  for (const auto& c : cases) {
    const std::string reason = refusal(c.arguments);
    // rfind from position 0 tests for a prefix, so a message may say more after the expected
    // reason.
    EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << c.arguments.front() << ": " << reason;
    EXPECT_EQ(reason.find('\n'), std::string::npos) << "one line: " << reason;
  }
}

TEST(SimOptions, ValuesAtTheBoundsAreTaken) {
  const std::string atMost = std::to_string(kMaxOverlong);
  const ProgramOptions options = parse({"--overlong", atMost.c_str(), "--hang-up-after", "1", "--split", "1:0",
                                        "--link", "/tmp/x", "--address", "03", "--address", "17"});
  EXPECT_EQ(options.sim.overlongBy, kMaxOverlong);
  EXPECT_EQ(options.sim.hangUpAfter, 1);
  EXPECT_EQ(options.sim.splitAt, 1u);
  EXPECT_EQ(options.link, "/tmp/x");
  // Repeated --address options add up in order, and no default address remains beside them.
  EXPECT_EQ(options.sim.addresses, (std::vector<std::string>{"03", "17"}));
  EXPECT_FALSE(options.sim.echo);
  EXPECT_TRUE(parse({"--echo"}).sim.echo);
  const std::string beyond = std::to_string(kMaxOverlong + 1);
  EXPECT_TRUE(parse({"--help", "--overlong", beyond.c_str()}).help) << "--help answers whatever follows";
}

TEST(SimOptions, TheLibraryRefusesPaddingBeyondTheBound) {
  EXPECT_NO_THROW(checkOptions({.overlongBy = kMaxOverlong}));
  // The library throws std::invalid_argument, both here and from the constructor, so the bound
  // also holds for code that never parses options.
  EXPECT_THROW(checkOptions({.overlongBy = kMaxOverlong + 1}), std::invalid_argument);
  EXPECT_THROW(Simulator({.overlongBy = kMaxOverlong + 1}), std::invalid_argument);
}

// ---- the program itself ----

using test::ChildProcess;

constexpr auto kHangBound = 30s;  // only catches hangs

// ChildProcess hands the first element to posix_spawn, which does not search PATH, so it must be a
// path.
std::vector<std::string> program(std::initializer_list<const char*> arguments) {
  std::vector<std::string> argv{BATTERY_AGE_SIM_PROGRAM};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

TEST(SimProgram, RefusesWithOneLineAndExitStatus2) {
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           program({"--overlong", "67108865"}), program({"--hang-up-after", "0"}), program({"--link", ""})}) {
    SCOPED_TRACE(arguments[1] + " " + arguments[2]);
    ChildProcess child(arguments);
    // finish() gathers the output and the exit status, so it must come before the checks below.
    ASSERT_TRUE(child.finish(kHangBound));
    EXPECT_EQ(child.status(), 2);
    EXPECT_EQ(child.out(), "") << "no terminal is made";
    EXPECT_EQ(child.err().rfind("battery-age-sim: " + arguments[1], 0), 0u) << child.err();
    EXPECT_EQ(std::count(child.err().begin(), child.err().end(), '\n'), 1) << child.err();
  }
}

TEST(SimProgram, ASignalStopsItWithOneLineThatNamesIt) {
  for (const auto& [number, name] :
       {std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGINT, "SIGINT"}, std::pair{SIGHUP, "SIGHUP"}}) {
    SCOPED_TRACE(name);
    const std::string link = ::testing::TempDir() + "battery-age-sim-link-" + std::to_string(::getpid());
    ChildProcess child(program({"--quiet", "--link", link.c_str()}));
    // Waiting for this line shows the program is up before it is signalled. The child starts with
    // default signal actions, so a signal sent too early would simply kill it, and status() would
    // be kNotExited instead of 0.
    const auto path = child.firstLine(kHangBound);
    ASSERT_TRUE(path);
    EXPECT_EQ(std::filesystem::read_symlink(link), *path);
    ASSERT_EQ(::kill(child.pid(), number), 0);
    ASSERT_TRUE(child.finish(kHangBound));
    EXPECT_EQ(child.status(), 0);
    EXPECT_EQ(child.err(), std::string("battery-age-sim: stopped by ") + name + "\n");
    EXPECT_FALSE(std::filesystem::is_symlink(link)) << "the link goes at exit";
    std::error_code ignored;
    // The name holds the test's own pid and is the same in each round, so a leftover link would be
    // in the way of the next signal's run. The error_code form does not throw when nothing is
    // there.
    std::filesystem::remove(link, ignored);  // should it have stayed
  }
}

TEST(SimProgram, HangingUpAfterNCommandsSaysSo) {
  ChildProcess child(program({"--quiet", "--no-pace", "--hang-up-after", "2"}));
  const auto path = child.firstLine(kHangBound);
  ASSERT_TRUE(path);
  Client client(*path);
  ASSERT_TRUE(client.ok());
  for (int i = 0; i < 2; ++i) {
    client.write("DRC,00\r");
    // Each reply is read in full before the next command, so the second is known to have gone out
    // before the program exits.
    EXPECT_EQ(client.read(21, kHangBound).size(), 21u);
  }
  ASSERT_TRUE(child.finish(kHangBound));
  EXPECT_EQ(child.status(), 0);
  EXPECT_EQ(child.err(), "battery-age-sim: hung up after 2 commands, as asked; exiting\n");
}

}  // namespace
}  // namespace battery::sim
