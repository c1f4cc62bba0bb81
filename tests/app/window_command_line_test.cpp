// battery-age --help and --version: answered on standard output by the
// program itself, with no display to open a window on.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/application_info.h"
#include "app/qt/application.h"
#include "tests/support/child_process.h"

namespace {

using namespace std::chrono_literals;
using battery::test::ChildProcess;

// Everything a window could be opened with; this test's own process sets QT_QPA_PLATFORM.
const std::vector<std::string> kNoDisplay = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"};
constexpr auto kHangBound = 30s;  // only catches hangs

TEST(WindowCommandLine, HelpAnswersOnStandardOutputWithoutADisplay) {
  for (const char* option : {"--help", "-h"}) {
    SCOPED_TRACE(option);
    ChildProcess child({BATTERY_AGE_PROGRAM, option}, kNoDisplay);
    ASSERT_TRUE(child.finish(kHangBound));
    EXPECT_EQ(child.status(), 0) << child.err();
    EXPECT_NE(child.out().find("Usage: "), std::string::npos) << child.out();
    EXPECT_NE(child.out().find("-h, --help"), std::string::npos) << child.out();
    EXPECT_NE(child.out().find("-v, --version"), std::string::npos) << child.out();
    EXPECT_NE(child.out().find(battery::app::kApplicationDescription), std::string::npos) << child.out();
    EXPECT_EQ(child.err(), "");
  }
}

TEST(WindowCommandLine, VersionAnswersOnStandardOutputWithoutADisplay) {
  const std::string expected =
      std::string(battery::app::kApplicationName) + " " + battery::app::kApplicationVersion + "\n";
  for (const char* option : {"--version", "-v"}) {
    SCOPED_TRACE(option);
    ChildProcess child({BATTERY_AGE_PROGRAM, option}, kNoDisplay);
    ASSERT_TRUE(child.finish(kHangBound));
    EXPECT_EQ(child.status(), 0) << child.err();
    EXPECT_EQ(child.out(), expected);
    EXPECT_EQ(child.err(), "");
  }
}

TEST(WindowCommandLine, QtOptionsBeforeTheQuestionAreLeftAlone) {
  ChildProcess child({BATTERY_AGE_PROGRAM, "-platform", "offscreen", "-reverse", "--help"}, kNoDisplay);
  ASSERT_TRUE(child.finish(kHangBound));
  EXPECT_EQ(child.status(), 0) << child.err();
  EXPECT_EQ(child.out().rfind("Usage: ", 0), 0u) << child.out();
}

// Qt's own single-dash options stay whole words: -reverse is not a bundle holding -v,
// nor -nograb one holding -h. Without --help or --version the window opens.
TEST(WindowCommandLine, QtOptionsAreNotTakenForOurs) {
  const std::vector<std::vector<std::string>> cases = {
      {"battery-age"},
      {"battery-age", "-reverse"},
      {"battery-age", "-nograb"},
      {"battery-age", "-platform", "offscreen"},
      {"battery-age", "-style", "fusion", "stray"},
  };
  for (auto arguments : cases) {
    SCOPED_TRACE(arguments.back());
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    const auto answered = battery::app::answerCommandLine(static_cast<int>(arguments.size()), argv.data());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(answered);
  }
}

}  // namespace
