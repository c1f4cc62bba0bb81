// battery-age-cli on Windows, under Wine, against the simulated device.
//
// tests/windows/serial-scenarios links the simulators as COM ports of the
// Wine prefix and hands this program their numbers (see scenario_env.h). The
// commands run in-process through the same library as on Linux, and the
// program itself is started once as a technician would start it, to see its
// console output and exit status.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli.h"
#include "tests/support/run_cli.h"
#include "tests/windows/scenario_env.h"

namespace battery::cli {
namespace {

using test::comOf;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

class CliOnWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    if (comOf("normal").empty()) GTEST_SKIP() << "run through tests/windows/serial-scenarios";
  }
};

// In this order: the reset comes after the read, which still sees the simulator's start value.
TEST_F(CliOnWindows, CommandsAndExitCodesAsOnLinux) {
  const std::string normal = comOf("normal");
  const struct {
    std::vector<std::string> args;
    int code;
    const char* out;  // a regular expression for standard output
    std::string err;  // a part of standard error; empty: nothing there
  } cases[] = {
      {{"read", "--port", normal, "--address", "00"}, 0, "0123 Tage 04:05:\\d\\d Stunden\n", ""},
      {{"read", "--port", normal, "--address", "05", "--timeout", "100"}, 6, "", "no answer from address 05"},
      {{"reset", "--port", normal, "--address", "00"},
       0,
       "0000 Tage 00:00:0\\d Stunden\nErfolgreich zur\xc3\xbc"
       "ckgesetzt\n",
       ""},
      {{"read", "--port", comOf("missing"), "--address", "00"}, 3, "", "cannot open " + comOf("missing")},
      // Below COM33 the prefix links nothing of this machine, and Wine then opens a device that is no serial port.
      {{"read", "--port", "COM32", "--address", "00"}, 3, "", "cannot open COM32 (\\\\.\\COM32): not a serial port"},
      {{"read", "--port", "/dev/ttyS0", "--address", "00"}, 2, "", "--port: expected COM<n> (1-999), got '/dev/ttyS0'"},
      {{"read", "--port", "NUL", "--address", "00"}, 2, "", "--port: expected COM<n>"},
      // The device answers and then goes away: the reading still counts.
      {{"read", "--port", comOf("hang-up"), "--address", "00"}, 0, "0123 Tage 04:05:\\d\\d Stunden\n", ""},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& arg : c.args) line += arg + " ";
    SCOPED_TRACE(line);
    const test::CliResult result = test::runCliWith(c.args);
    EXPECT_EQ(result.code, c.code) << result.err;
    EXPECT_THAT(result.out, MatchesRegex(c.out));
    if (c.err.empty()) {
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_THAT(result.err, HasSubstr(c.err));
    }
  }
}

// The program as started from a console: arguments in UTF-16, output in UTF-8.
TEST_F(CliOnWindows, TheProgramPrintsTheReadingAndExitsZero) {
  std::string path = "Z:" BATTERY_AGE_CLI_PROGRAM;  // the build tree, seen through Wine's Z: drive
  for (char& c : path) c = c == '/' ? '\\' : c;
  // A simulator of its own: the other test has reset the one behind "normal".
  std::string command = "\"" + path + "\" read --port " + comOf("exact") + " --address 00";

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  ASSERT_TRUE(::CreatePipe(&readEnd, &writeEnd, &inherit, 0));
  ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION process{};
  const BOOL started =
      ::CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
  ::CloseHandle(writeEnd);
  ASSERT_TRUE(started) << command << ": error " << ::GetLastError();
  std::string output;
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) output.append(buffer, got);
  ::CloseHandle(readEnd);
  // Generous: a hang shows as a failure, not as a stuck run.
  ASSERT_EQ(::WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
  DWORD code = 99;
  ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  EXPECT_EQ(code, 0u) << output;
  // A console program's text mode ends lines with CR LF.
  EXPECT_THAT(output, MatchesRegex("0123 Tage 04:05:\\d\\d Stunden\r?\n"));
}

}  // namespace
}  // namespace battery::cli
