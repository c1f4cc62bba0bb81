// SerialPort on Windows, under Wine, against the simulated device.
//
// The simulator is a Linux program on a pseudo-terminal, so this program
// cannot start it: tests/windows/serial-scenarios does, one per scenario,
// links each as a COM port of the Wine prefix and runs this program with the
// scenario's COM number in BATTERY_AGE_COM_<SCENARIO> and a directory shared
// with it in BATTERY_AGE_SCENARIO_DIR. That directory also carries requests
// to the Linux side (the terminal's settings, which only tcgetattr can see)
// and the simulators' logs. The scenario table lives in that script alone.
//
// What Wine cannot show is made through the backend's seams: a port another
// program holds (Wine does not enforce share mode 0 on a pseudo-terminal) and
// line errors (ClearCommError's flags are always 0 there). Time bounds are
// generous: they catch hangs, not speed.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device/commands.h"
#include "platform/serial/event_loop.h"
#include "platform/serial/serial_port.h"
#include "platform/serial/win32/win32_port_options.h"
#include "tests/windows/scenario_env.h"

namespace battery::serial {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;
using Kind = SerialReport::Kind;
using SteadyClock = std::chrono::steady_clock;

// gtest's regular expressions on Windows are its simple ones: \\d, no brackets.
constexpr const char* kFreshReply = "DRC:0123:04:05:\\d\\d,00\r";

using test::comOf;
using test::environment;
using test::scenarioDir;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Asks the Linux side a question through the shared directory and waits for the answer file.
std::map<std::string, std::string> askLinuxSide(const std::string& question) {
  const std::string dir = scenarioDir();
  const std::string answer = dir + "\\answer-" + question;
  ::DeleteFileA(answer.c_str());
  {
    std::ofstream ask(dir + "\\ask-" + question + ".tmp");
    ask << question << '\n';
  }
  ::MoveFileExA((dir + "\\ask-" + question + ".tmp").c_str(), (dir + "\\ask-" + question).c_str(),
                MOVEFILE_REPLACE_EXISTING);
  std::map<std::string, std::string> values;
  const auto deadline = SteadyClock::now() + 20s;
  while (SteadyClock::now() < deadline) {
    if (::GetFileAttributesA(answer.c_str()) != INVALID_FILE_ATTRIBUTES) {
      std::istringstream lines(readFile(answer));
      std::string line;
      while (std::getline(lines, line)) {
        const auto equals = line.find('=');
        if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
      }
      ::DeleteFileA(answer.c_str());
      return values;
    }
    std::this_thread::sleep_for(20ms);
  }
  ADD_FAILURE() << "the Linux side did not answer " << question;
  return values;
}

// CPU seconds this process has used so far, every thread counted.
double processCpuSeconds() {
  FILETIME created;
  FILETIME exited;
  FILETIME kernel;
  FILETIME user;
  if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  auto seconds = [](const FILETIME& t) {
    return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
  };
  return seconds(kernel) + seconds(user);
}

// Line errors that the test adds to what ClearCommError reports, taken once.
class FakeLineErrors final : public LineErrorSource {
 public:
  explicit FakeLineErrors(std::shared_ptr<std::atomic<std::uint32_t>> injected) : m_injected(std::move(injected)) {}
  std::uint32_t lineErrors(std::uint32_t commErrors) override {
    return lineErrorsFromCommErrors(commErrors) | m_injected->exchange(0);
  }

 private:
  std::shared_ptr<std::atomic<std::uint32_t>> m_injected;
};

// Refuses openings with the error the test set, as CreateFileW would.
class FakeOpenGate final : public OpenGate {
 public:
  explicit FakeOpenGate(std::shared_ptr<std::atomic<std::uint32_t>> error) : m_error(std::move(error)) {}
  std::uint32_t refusal(const std::string& devicePath) override {
    paths.push_back(devicePath);
    return m_error->load();
  }
  std::vector<std::string> paths;

 private:
  std::shared_ptr<std::atomic<std::uint32_t>> m_error;
};

class SerialPortWin32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scenarioDir().empty())
        << "run this program through tests/windows/serial-scenarios, which sets up the simulators";
  }

  std::unique_ptr<SerialPort> makePort(SerialPort::Options options = {}) {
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
  // A port opened on the scenario's COM port.
  std::unique_ptr<SerialPort> openOn(const std::string& scenario, SerialPort::Options options = {}) {
    const std::string com = comOf(scenario);
    EXPECT_FALSE(com.empty()) << "no COM port for scenario " << scenario;
    auto port = makePort(std::move(options));
    port->setCommPort(com);
    port->setActive(true);
    return port;
  }
  bool waitForClusters(std::size_t n, std::chrono::milliseconds timeout = 10s) {
    return loop.runUntil([&] { return clusters.size() >= n; }, timeout);
  }
  void clearReports() {
    std::lock_guard lock(reportsMutex);
    reports.clear();
  }
  std::vector<SerialReport> reportsSoFar() {
    std::lock_guard lock(reportsMutex);
    return reports;
  }
  std::size_t countReports(Kind kind) {
    std::size_t n = 0;
    for (const auto& r : reportsSoFar()) n += r.kind == kind ? 1 : 0;
    return n;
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

  EventLoop loop;
  std::mutex reportsMutex;
  std::vector<SerialReport> reports;  // may be appended on the I/O thread
  std::vector<std::string> clusters;  // the loop's thread only
  std::vector<long long> errors;
  std::vector<SteadyClock::time_point> clusterTimes;
};

TEST_F(SerialPortWin32Test, ReadAndResetArriveExactlyAndEachReplyIsOneCluster) {
  auto port = openOn("exact");
  ASSERT_TRUE(port->Active()) << reportTexts();
  EXPECT_EQ(port->devicePath(), "\\\\.\\" + comOf("exact"));

  port->SendText(device::readCommand("00"));
  ASSERT_TRUE(waitForClusters(1));
  EXPECT_THAT(clusters[0], MatchesRegex(kFreshReply)) << "a paced 21-byte reply fits one window";

  port->SendText(device::resetCommand("00"));
  port->SendText(device::readCommand("00"));
  ASSERT_TRUE(waitForClusters(2));
  EXPECT_TRUE(device::evaluateReply(clusters[1]).successMarker) << clusters[1];
  EXPECT_EQ(errors, (std::vector<long long>{0, 0}));
  EXPECT_TRUE(reportsSoFar().empty());

  // The simulator logs each line it received, control bytes escaped.
  const std::string log = readFile(scenarioDir() + "\\" + comOf("exact") + ".log");
  const auto read = log.find("received DRC,00\\r\n");
  const auto reset = log.find("received SRC0000:00:00:00,00\\r\n");
  const auto readBack = log.find("received DRC,00\\r\n", read + 1);
  EXPECT_NE(read, std::string::npos) << log;
  EXPECT_NE(reset, std::string::npos) << log;
  EXPECT_NE(readBack, std::string::npos) << log;
  EXPECT_LT(read, reset);
  EXPECT_LT(reset, readBack);
}

TEST_F(SerialPortWin32Test, TheTerminalIsSetTo2400_8N1RawWhileOpenAndPutBackAtClosing) {
  const std::string com = comOf("normal");
  auto before = askLinuxSide("termios-" + com);
  auto port = openOn("normal");
  ASSERT_TRUE(port->Active()) << reportTexts();

  // Read from the Linux side with tcgetattr on the terminal's slave end.
  auto open = askLinuxSide("termios-" + com);
  EXPECT_EQ(open["ispeed"], "2400");
  EXPECT_EQ(open["ospeed"], "2400");
  EXPECT_EQ(open["csize"], "8");
  for (const char* off : {"parenb", "cstopb", "crtscts", "ixon", "ixoff", "ixany", "istrip", "icrnl", "inlcr", "igncr",
                          "parmrk", "inpck", "icanon", "echo", "isig", "iexten", "opost"}) {
    EXPECT_EQ(open[off], "0") << off;
  }
  EXPECT_EQ(open["cread"], "1");
  EXPECT_EQ(open["clocal"], "1");

  port->setActive(false);
  auto after = askLinuxSide("termios-" + com);
  EXPECT_EQ(after["ispeed"], before["ispeed"]);
  EXPECT_EQ(after["ospeed"], before["ospeed"]);
  EXPECT_EQ(after["csize"], before["csize"]);
  EXPECT_TRUE(reportsSoFar().empty());
}

TEST_F(SerialPortWin32Test, AnOpenPortOnAQuietLineCostsNothing) {
  auto port = openOn("normal");
  ASSERT_TRUE(port->Active()) << reportTexts();
  loop.runFor(200ms);  // past the first look after opening
  const double cpuBefore = processCpuSeconds();
  loop.runFor(1s);
  EXPECT_LT(processCpuSeconds() - cpuBefore, 0.1) << "the receiver sleeps until a byte comes";
  port->SendText(device::readCommand("00"));
  ASSERT_TRUE(waitForClusters(1));
  EXPECT_THAT(clusters[0], MatchesRegex(kFreshReply));
}

TEST_F(SerialPortWin32Test, AnUnsupportedSpeedIsRefusedAndLeavesThePortFree) {
  SerialPort::Options options;
  options.settings.BaudRate = 1234;
  auto port = openOn("normal", std::move(options));
  EXPECT_FALSE(port->Active());
  auto got = reportsSoFar();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].kind, Kind::SettingsRefused);
  EXPECT_EQ(got[0].errorNumber, ERROR_INVALID_PARAMETER);
  EXPECT_EQ(got[0].message,
            "cannot set up " + comOf("normal") + " (\\\\.\\" + comOf("normal") + "): unsupported speed 1234");

  auto other = openOn("normal");
  ASSERT_TRUE(other->Active()) << reportTexts();
  other->SendText(device::readCommand("00"));
  ASSERT_TRUE(waitForClusters(1));
  EXPECT_THAT(clusters[0], MatchesRegex(kFreshReply));
}

TEST_F(SerialPortWin32Test, OnlyComNamesAreOpenedEvenWhenDevicePathsAreAccepted) {
  SerialPort::Options options;
  options.acceptDevicePaths = true;  // no device paths on Windows: ignored
  auto port = makePort(std::move(options));
  for (const std::string& name :
       std::vector<std::string>{"NUL", "CON", "COM1:..\\x", "\\\\.\\PhysicalDrive0", "\\\\.\\" + comOf("normal"),
                                "/dev/ttyS0", "COM0", "COM01", "COM1000", "com1", "COM 1", "LPT1", "COM1 "}) {
    clearReports();
    port->setCommPort(name);
    port->setActive(true);
    EXPECT_FALSE(port->Active()) << name;
    auto got = reportsSoFar();
    ASSERT_EQ(got.size(), 1u) << name;
    EXPECT_EQ(got[0].kind, Kind::NameNotMappable) << name;
    EXPECT_EQ(got[0].errorNumber, ERROR_FILE_NOT_FOUND) << name;
    EXPECT_THAT(got[0].message, HasSubstr(": no serial port has this name")) << name;
    EXPECT_EQ(got[0].devicePath, "") << name;
  }
}

TEST_F(SerialPortWin32Test, AComPortThatDoesNotExistIsOpenFailedWithFileNotFound) {
  const std::string com = comOf("missing");
  auto port = openOn("missing");
  EXPECT_FALSE(port->Active());
  auto got = reportsSoFar();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].kind, Kind::OpenFailed);
  EXPECT_EQ(got[0].errorNumber, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(got[0].devicePath, "\\\\.\\" + com);
  EXPECT_THAT(got[0].message, StartsWith("cannot open " + com + " (\\\\.\\" + com + "): "));
  EXPECT_THAT(got[0].message, ::testing::Not(::testing::EndsWith("."))) << got[0].message;

  // One report per failure: a write to the closed port adds nothing.
  port->SendText(device::readCommand("00"));
  EXPECT_EQ(reportsSoFar().size(), 1u);
}

// Wine opens a pseudo-terminal for a second program as well, so the busy
// path is shown through the gate, with the error Windows gives there.
TEST_F(SerialPortWin32Test, AccessDeniedAtOpeningMeansThePortIsBusy) {
  const std::string com = comOf("normal");
  auto refusal = std::make_shared<std::atomic<std::uint32_t>>(ERROR_ACCESS_DENIED);
  SerialPort::Options options;
  auto gate = std::make_unique<FakeOpenGate>(refusal);
  FakeOpenGate* gateSeen = gate.get();
  options.system = std::make_shared<const SystemOptions>(SystemOptions{.openGate = std::move(gate)});
  auto port = openOn("normal", std::move(options));
  EXPECT_FALSE(port->Active());
  auto got = reportsSoFar();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].kind, Kind::PortBusy);
  EXPECT_EQ(got[0].errorNumber, ERROR_ACCESS_DENIED);
  EXPECT_EQ(got[0].message, "cannot open " + com + " (\\\\.\\" + com + "): port busy (in use by another program)");
  EXPECT_EQ(gateSeen->paths, std::vector<std::string>{"\\\\.\\" + com});

  // Another refusal keeps the system's own words.
  refusal->store(ERROR_GEN_FAILURE);
  port->setActive(true);
  got = reportsSoFar();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].kind, Kind::OpenFailed);
  EXPECT_EQ(got[1].errorNumber, ERROR_GEN_FAILURE);

  // Once the other program lets go, the port opens.
  refusal->store(0);
  port->setActive(true);
  ASSERT_TRUE(port->Active()) << reportTexts();
  port->SendText(device::readCommand("00"));
  ASSERT_TRUE(waitForClusters(1));
  EXPECT_THAT(clusters[0], MatchesRegex(kFreshReply));
}

TEST_F(SerialPortWin32Test, AReplySplitByALongGapArrivesAsTwoClustersNoSoonerThanTheWindow) {
  auto port = openOn("split");  // 8 bytes, 900 ms, the rest
  ASSERT_TRUE(port->Active()) << reportTexts();
  const auto sent = SteadyClock::now();
  port->SendText(device::readCommand("00"));
  ASSERT_TRUE(waitForClusters(2));
  EXPECT_EQ(clusters[0], "DRC:0123");
  EXPECT_THAT(clusters[0] + clusters[1], MatchesRegex(kFreshReply));
  // The first part is cut only when its window (250 ms and a little) is over, the second after the gap.
  EXPECT_GE(clusterTimes[0] - sent, 250ms);
  EXPECT_GE(clusterTimes[1] - sent, 900ms);
}

TEST_F(SerialPortWin32Test, ALineErrorCutsAtOnceAndFlagsTheCluster) {
  auto injected = std::make_shared<std::atomic<std::uint32_t>>(0);
  SerialPort::Options options;
  options.system =
      std::make_shared<const SystemOptions>(SystemOptions{.lineErrors = std::make_unique<FakeLineErrors>(injected)});
  auto port = openOn("normal", std::move(options));
  ASSERT_TRUE(port->Active()) << reportTexts();
  injected->store(kFramingError);
  port->SendText(device::readCommand("00"));
  ASSERT_TRUE(loop.runUntil([&] { return allClusters().size() >= 21; }, 10s));
  ASSERT_GE(clusters.size(), 2u) << "the error cuts the reply short";
  EXPECT_EQ(errors[0], kFramingError);
  EXPECT_THAT(clusters[0], StartsWith("D"));
  for (std::size_t i = 1; i < errors.size(); ++i) EXPECT_EQ(errors[i], 0) << i;
  EXPECT_THAT(allClusters(), MatchesRegex(kFreshReply));
}

TEST_F(SerialPortWin32Test, AHangUpIsReportedOnceCostsNothingAfterwardsAndTheNextOpeningWorks) {
  auto port = openOn("hang-up");  // the simulator hangs up after its first reply, and comes back
  ASSERT_TRUE(port->Active()) << reportTexts();
  port->SendText(device::readCommand("00"));
  ASSERT_TRUE(waitForClusters(1));
  EXPECT_THAT(clusters[0], MatchesRegex(kFreshReply)) << "the reply before the hang-up is whole";
  ASSERT_TRUE(loop.runUntil([&] { return countReports(Kind::HangUp) > 0; }, 10s));
  EXPECT_FALSE(port->Active());

  const double cpuBefore = processCpuSeconds();
  loop.runFor(1s);
  const double cpu = processCpuSeconds() - cpuBefore;
  EXPECT_LT(cpu, 0.3) << "a dead line must not keep the receiver busy";
  auto got = reportsSoFar();
  ASSERT_EQ(got.size(), 1u) << got.back().message;
  EXPECT_EQ(got[0].kind, Kind::HangUp);
  EXPECT_EQ(got[0].errorNumber, ERROR_BROKEN_PIPE);
  EXPECT_THAT(got[0].message, StartsWith(comOf("hang-up") + " (\\\\.\\" + comOf("hang-up") + ") hung up: "));
  EXPECT_THAT(got[0].message, ::testing::EndsWith("; port closed"));

  // The Linux side links a new simulator at the same COM port; until it is there, openings fail.
  const auto deadline = SteadyClock::now() + 20s;
  while (!port->Active() && SteadyClock::now() < deadline) {
    port->setActive(true);
    if (!port->Active()) loop.runFor(100ms);
  }
  ASSERT_TRUE(port->Active()) << reportTexts();
  port->SendText(device::readCommand("00"));
  ASSERT_TRUE(waitForClusters(2));
  EXPECT_THAT(clusters[1], MatchesRegex(kFreshReply));
}

TEST_F(SerialPortWin32Test, AWriteNobodyTakesMissesItsLimitAndIsAbandoned) {
  SerialPort::Options options;
  options.settings.WTOCharDelayTime = 0;  // 500 ms for any length
  options.settings.WTOExtraDelayTime = 500;
  auto port = openOn("unread", std::move(options));  // a terminal whose other end nobody reads
  ASSERT_TRUE(port->Active()) << reportTexts();
  const std::string text(std::size_t{1} << 20, 'x');  // more than the terminal buffers
  port->SendText(text);
  ASSERT_TRUE(loop.runUntil([&] { return countReports(Kind::WriteTimedOut) > 0; }, 30s));
  auto got = reportsSoFar();
  ASSERT_EQ(got.size(), 1u) << got.back().message;
  EXPECT_EQ(got[0].errorNumber, ERROR_TIMEOUT);
  EXPECT_THAT(got[0].message, MatchesRegex("write to " + comOf("unread") +
                                           " \\(.*\\) timed out; \\d+ of 1048576 "
                                           "bytes dropped"));
  EXPECT_TRUE(port->Active()) << "a missed limit drops the text, not the port";

  const auto closing = SteadyClock::now();
  port->setActive(false);
  EXPECT_LT(SteadyClock::now() - closing, 5s);
  EXPECT_EQ(reportsSoFar().size(), 1u);
}

TEST_F(SerialPortWin32Test, AFloodArrivesWholeInClustersOfAtMostTheClusterSize) {
  auto port = openOn("flood");  // a reply padded to more than 1 MiB, sent at once
  ASSERT_TRUE(port->Active()) << reportTexts();
  port->SendText(device::readCommand("00"));
  constexpr std::size_t kPadding = std::size_t{1} << 20;
  ASSERT_TRUE(loop.runUntil([&] { return allClusters().size() >= 21 + kPadding; }, 60s));
  const std::string joined = allClusters();
  EXPECT_EQ(joined.size(), 21 + kPadding);
  EXPECT_THAT(joined.substr(0, 20), MatchesRegex("DRC:0123:04:05:\\d\\d,00"));
  EXPECT_EQ(joined.find_first_not_of('X', 20), joined.size() - 1) << "the padding, then the CR";
  for (const auto& c : clusters) EXPECT_LE(c.size(), 3072u);
  EXPECT_TRUE(reportsSoFar().empty());
}

TEST_F(SerialPortWin32Test, ClosingDuringAFloodReturnsPromptly) {
  auto port = openOn("flood-close");
  ASSERT_TRUE(port->Active()) << reportTexts();
  port->SendText(device::readCommand("00"));
  ASSERT_TRUE(waitForClusters(2));  // well into the flood
  const auto closing = SteadyClock::now();
  port->setActive(false);
  EXPECT_LT(SteadyClock::now() - closing, 5s);
  EXPECT_FALSE(port->Active());
  for (const auto& r : reportsSoFar()) ADD_FAILURE() << r.message;

  // Open again: what the driver held is gone, and the port still answers.
  port->setActive(true);
  ASSERT_TRUE(port->Active()) << reportTexts();
  port = nullptr;  // destruction closes the port during the flood as well
}

}  // namespace
}  // namespace battery::serial
