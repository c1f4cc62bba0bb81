// SerialPort on Windows, under Wine, against the simulated device: the rig
// for the shared contract cases (tests/serial_port_contract.cpp) and what
// only Windows has (its terminal settings as Linux sees them, COM names only,
// a missing port, a port another program holds).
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
#include "tests/serial_port_contract.h"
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
    port->OnRxClusterEvent = [this](SerialPort& sender) { clusters.push_back(sender.TakeFirstCluster()); };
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
  // Every report so far, one a line, for failure messages.
  std::string reportTexts() {
    std::string text;
    for (const auto& r : reportsSoFar()) text += r.message + "\n";
    return text;
  }

  EventLoop loop;
  std::mutex reportsMutex;
  std::vector<SerialReport> reports;  // may be appended on the I/O thread
  std::vector<std::string> clusters;  // the loop's thread only
};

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

// The rig of the shared contract cases (serial_port_contract.cpp): each kind
// of line is a scenario of serial-scenarios, a COM port of the Wine prefix
// with its simulator behind it (respawned after a hang-up) or a terminal
// nobody reads. Wine shows no line errors, so they come through the backend's
// LineErrorSource seam. What a device received is read from its simulator's
// log, from where it stood when the case first named the port.
class Win32Rig final : public contract::SerialPortRig {
 public:
  Win32Rig() {
    settingsRefusedError = ERROR_INVALID_PARAMETER;
    hangUpError = ERROR_BROKEN_PIPE;
    writeTimedOutError = ERROR_TIMEOUT;
  }
  std::string notReady() const override {
    return scenarioDir().empty() ? "run this program through tests/windows/serial-scenarios, which sets up the "
                                   "simulators"
                                 : "";
  }
  std::string nameFor(contract::Line line) override {
    const std::string com = comOf(scenarioOf(line));
    EXPECT_FALSE(com.empty()) << "no COM port for scenario " << scenarioOf(line);
    if (!m_logFrom.contains(line)) m_logFrom[line] = readFile(logOf(line)).size();
    return com;
  }
  std::string devicePathFor(contract::Line line) override { return "\\\\.\\" + comOf(scenarioOf(line)); }
  SerialPort::Options options() override {
    SerialPort::Options options;
    options.system = std::make_shared<const SystemOptions>(
        SystemOptions{.lineErrors = std::make_shared<FakeLineErrors>(m_injected)});
    return options;
  }
  void raiseFramingError() override { m_injected->store(kFramingError); }
  std::vector<std::string> commandsReceived(contract::Line line) override {
    const std::string log = readFile(logOf(line)).substr(m_logFrom[line]);
    std::vector<std::string> commands;
    std::istringstream lines(log);
    const std::string said = "received ";
    const std::string cr = "\\r";  // the log escapes the CR
    for (std::string entry; std::getline(lines, entry);) {
      const auto at = entry.find(said);
      if (at == std::string::npos || !entry.ends_with(cr)) continue;
      commands.push_back(entry.substr(at + said.size(), entry.size() - at - said.size() - cr.size()) + "\r");
    }
    return commands;
  }
  void bringBack(contract::Line) override {}  // serial-scenarios links a new simulator once the last has gone
  double processCpuSeconds() const override { return battery::serial::processCpuSeconds(); }
  // A read never takes more than the room left below the cluster size.
  std::size_t largestFloodCluster(std::size_t clusterSize) const override { return clusterSize; }

 private:
  static std::string scenarioOf(contract::Line line) {
    switch (line) {
      case contract::Line::Exact:
        return "exact";
      case contract::Line::Answering:
        return "answering";
      case contract::Line::Split:
        return "split";
      case contract::Line::HangUp:
        return "hang-up";
      case contract::Line::Unread:
        return "unread";
      case contract::Line::Flood:
        return "flood";
      case contract::Line::FloodClose:
        return "flood-close";
    }
    return "";
  }
  static std::string logOf(contract::Line line) { return scenarioDir() + "\\" + comOf(scenarioOf(line)) + ".log"; }

  std::shared_ptr<std::atomic<std::uint32_t>> m_injected = std::make_shared<std::atomic<std::uint32_t>>(0);
  std::map<contract::Line, std::size_t> m_logFrom;
};

}  // namespace

namespace contract {
std::unique_ptr<SerialPortRig> makeSerialPortRig() { return std::make_unique<Win32Rig>(); }
}  // namespace contract

}  // namespace battery::serial
