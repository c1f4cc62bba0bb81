// What battery-age-cli prints is something a terminal and a script can take
// whatever bytes a path, an argument or the system holds: valid UTF-8 always,
// control characters shown visibly, and output that standard output does not
// take is a failure (exit 7), never a success.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/printable.h"
#include "sim/simulator.h"
#include "tests/support/run_cli.h"
#include "tests/support/temp_roots.h"
#include "tests/support/utf8.h"

namespace battery::cli {
namespace {

using namespace std::string_literals;
using device::ControlBytes;

// Only the decoder's verdict counts; the code points it collects are thrown away.
bool isValidUtf8(const std::string& text) {
  std::vector<char32_t> ignored;
  return test::decodeUtf8(text, ignored);
}

using Result = test::CliResult;

Result runWith(const std::vector<std::string>& args, const serial::PortRoots& roots) {
  return test::runCliWith(args, battery::serial::linuxPortOptions(roots));
}

// Each row runs through both modes. A byte that can't belong to a valid sequence gets a
// replacement of its own, so the three bytes of the surrogate \xed\xa0\x80 become three
// replacements, and "a\xe2\x82" keeps its "a" and gains two.
TEST(CliPrintable, KeepsUtf8AndReplacesEveryOtherByte) {
  const std::string replacement = "\xef\xbf\xbd";
  const struct {
    const char* what;
    // A row containing NUL needs the s suffix, since building a string from a plain literal would
    // stop at the NUL and drop the rest.
    std::string bytes;
    std::string kept;     // ControlBytes::Keep
    // C0 controls and DEL turn into their Unicode control pictures: ESC becomes U+241B, NUL U+2400
    // and DEL U+2421. The C1 control \xc2\x85 is a valid character, so its two bytes together
    // become one replacement here, while Keep leaves it alone.
    std::string visible;  // ControlBytes::MakeVisible
  } cases[] = {
      {"ASCII", "/dev/ttyUSB0", "/dev/ttyUSB0", "/dev/ttyUSB0"},
      {"two, three and four bytes", "\xc3\xbc\xe2\x82\xac\xf0\x9f\x94\x8b", "\xc3\xbc\xe2\x82\xac\xf0\x9f\x94\x8b",
       "\xc3\xbc\xe2\x82\xac\xf0\x9f\x94\x8b"},
      {"a Latin-1 byte", "M\xfcller", "M" + replacement + "ller", "M" + replacement + "ller"},
      {"a sequence cut short", "a\xe2\x82", "a" + replacement + replacement, "a" + replacement + replacement},
      {"an overlong slash", "\xc0\xaf", replacement + replacement, replacement + replacement},
      {"a surrogate", "\xed\xa0\x80", replacement + replacement + replacement, replacement + replacement + replacement},
      {"above U+10FFFF", "\xf4\x90\x80\x80", replacement + replacement + replacement + replacement,
       replacement + replacement + replacement + replacement},
      {"escape and NUL", "x\x1b[2J\0y"s, "x\x1b[2J\0y"s, "x\xe2\x90\x9b[2J\xe2\x90\x80y"},
      {"DEL and a C1 control", "\x7f\xc2\x85", "\x7f\xc2\x85", "\xe2\x90\xa1" + replacement},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(validUtf8(c.bytes, ControlBytes::Keep), c.kept);
    EXPECT_EQ(validUtf8(c.bytes, ControlBytes::MakeVisible), c.visible);
  }
}

TEST(CliPrintable, AnyBytesComeOutValid) {
  // The fixed seed, with plain % instead of a library distribution, gives the same byte strings on
  // every run, so a failure can be repeated.
  std::mt19937 random(20261215);
  for (int i = 0; i < 2000; ++i) {
    // Lengths run from 0 to 11, so the empty string is drawn too.
    std::string bytes(static_cast<std::size_t>(random() % 12), '\0');
    for (char& b : bytes) b = static_cast<char>(random() % 256);
    for (const ControlBytes controls : {ControlBytes::Keep, ControlBytes::MakeVisible}) {
      const std::string text = validUtf8(bytes, controls);
      ASSERT_TRUE(isValidUtf8(text)) << sim::escapeBytes(bytes);
      // Input that is valid already must pass through Keep unchanged; otherwise a function that
      // replaced everything would satisfy the validity check.
      if (isValidUtf8(bytes) && controls == ControlBytes::Keep) {
        ASSERT_EQ(text, bytes);
      }
      if (controls == ControlBytes::MakeVisible) {
        // Where char is signed, bytes from 0x80 up are negative (0xE2 is -30), so without c >= 0
        // every multi-byte character would count as a control.
        ASSERT_TRUE(std::none_of(text.begin(), text.end(), [](char c) { return (c >= 0 && c < 0x20) || c == 0x7F; }));
      }
      const std::string json = jsonString(bytes);
      ASSERT_TRUE(isValidUtf8(json)) << json;
      ASSERT_TRUE(std::none_of(json.begin(), json.end(), [](char c) { return (c >= 0 && c < 0x20) || c == 0x7F; }));
    }
  }
}

TEST(CliPrintable, JsonEscapesEveryControlCharacter) {
  const std::pair<std::string, std::string> cases[] = {
      {"\x7f", "\"\\u007f\""},
      {"\xc2\x81", "\"\\u0081\""},
      {"\xc2\xa0", "\"\xc2\xa0\""},
      {"\xff", "\"\xef\xbf\xbd\""},
  };
  for (const auto& [text, json] : cases) EXPECT_EQ(jsonString(text), json);
}

TEST(CliPrintable, ArgumentsAndPathsAreShownVisiblyInMessages) {
  const test::TempRoots roots;
  const std::string escape = "\x1b[2J";
  // The escape sequence sits in a different place each time: port path, address, command name and
  // option name.
  const std::vector<std::string> cases[] = {
      {"read", "--port", "/dev/tty" + escape + "\xff", "--address", "03"},
      {"read", "--port", "COM1", "--address", escape},
      {"frobnicate" + escape},
      {"read", "--" + escape},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(sim::escapeBytes(args.front() + " " + args.back()));
    const Result result = runWith(args, roots.roots());
    EXPECT_NE(result.code, 0);
    EXPECT_EQ(result.err.find('\x1b'), std::string::npos) << result.err;
    // Only the ESC byte is swapped for its picture; the "[2J" after it stays readable.
    EXPECT_NE(result.err.find("\xe2\x90\x9b[2J"), std::string::npos) << result.err;
    EXPECT_TRUE(isValidUtf8(result.err)) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  }
}

TEST(CliPrintable, PortLinksAreShownVisiblyAndAsValidJson) {
  const test::TempRoots roots;
  // The link's target holds an ESC, a byte that is not UTF-8 and a newline, so one listing
  // exercises three kinds of replacement.
  roots.link("COM9", "ttyUSB\x1b\xff\n");
  const Result text = runWith({"ports"}, roots.roots());
  EXPECT_EQ(text.code, 0) << text.err;
  EXPECT_NE(text.out.find("COM9"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("ttyUSB\xe2\x90\x9b\xef\xbf\xbd\xe2\x90\x8a"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find('\x1b'), std::string::npos) << text.out;
  EXPECT_TRUE(isValidUtf8(text.out)) << text.out;

  const Result json = runWith({"ports", "--json"}, roots.roots());
  EXPECT_EQ(json.code, 0) << json.err;
  EXPECT_NE(json.out.find("ttyUSB\\u001b\xef\xbf\xbd\\n"), std::string::npos) << json.out;
  EXPECT_TRUE(isValidUtf8(json.out)) << json.out;
}

TEST(CliOutputFailure, OutputThatIsNotTakenIsExit7) {
  const test::TempRoots roots;
  std::ostringstream out;
  // With badbit set beforehand, every insertion into the stream fails, which stands for a lost
  // standard output without needing a process.
  out.setstate(std::ios::badbit);
  std::ostringstream err;
  Environment env{out, err, battery::serial::linuxPortOptions(roots.roots())};
  const std::vector<std::string> args{"--version"};
  EXPECT_EQ(runCli(args, env), 7);
  EXPECT_EQ(err.str(), "battery-age-cli: cannot write to standard output\n");
}

// Runs the program with standard output on `outFd` and SIGPIPE blocked (so
// that a closed pipe is a failed write, as the program sees it when it keeps
// its ports to give back); its exit status and standard error.
std::pair<int, std::string> runProgram(const std::vector<std::string>& args, int outFd) {
  int err[2];
  // Close-on-exec keeps the original pipe descriptors out of the program; the copies made by dup2
  // on 1 and 2 don't inherit the flag and stay open.
  if (::pipe2(err, O_CLOEXEC) != 0) return {-1, "pipe2"};
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  ::posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  // The mask applies only because POSIX_SPAWN_SETSIGMASK is set below, and it survives the exec
  // into the program.
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGPIPE);
  ::posix_spawnattr_setsigmask(&attributes, &blocked);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  std::vector<char*> argv{const_cast<char*>(BATTERY_AGE_CLI_PROGRAM)};
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns an error number. It is checked only after the cleanup and the read, so a
  // failed start leaks nothing.
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  ::close(err[1]);
  std::string text;
  char buffer[512];
  // Reading ends when the last write end closes, which is why the parent's own copy had to be
  // closed first. Draining before waitpid also keeps a program with much to say from blocking on a
  // full pipe.
  for (ssize_t got; (got = ::read(err[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(err[0]);
  if (spawned != 0) return {-1, "posix_spawn failed"};
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Death by a signal maps to 128 plus its number, so a SIGPIPE (13) would show as 141 and not
  // pass for exit 7.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), text};
}

TEST(CliOutputFailure, AFullDiskOrAClosedPipeIsExit7WithOneLine) {
  // /dev/full opens normally but fails each write with ENOSPC.
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  const auto [fullCode, fullErr] = runProgram({"--help"}, full);
  ::close(full);
  EXPECT_EQ(fullCode, 7) << fullErr;
  EXPECT_EQ(fullErr, "battery-age-cli: cannot write to standard output: No space left on device\n");

  int pipe[2];
  ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
  ::close(pipe[0]);
  // The only read end is closed before the program starts, so its write fails with EPIPE. Closed
  // later, the text could already sit in the pipe's buffer and the write would succeed.
  const auto [pipeCode, pipeErr] = runProgram({"--help"}, pipe[1]);
  ::close(pipe[1]);
  EXPECT_EQ(pipeCode, 7) << pipeErr;
  EXPECT_EQ(pipeErr, "battery-age-cli: cannot write to standard output: Broken pipe\n");
}

}  // namespace
}  // namespace battery::cli
