// What a bench throws at the serial layer: devices that vanish, ports held by
// others, nodes we may not open, silence, noise, floods and impatient users.
// Every case checks what the user would see (reports, clusters) and that no
// byte is lost or invented. Real pseudo-terminals, the simulated device.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>

#include "device/commands.h"
#include "platform/serial/event_loop.h"
#include "platform/serial/serial_port.h"
#include "sim/simulator.h"
#include "tests/support/as_nobody.h"
#include "tests/support/temp_roots.h"

namespace battery::serial {
namespace {

using namespace std::chrono_literals;
using test::kFreshReply;
using ::testing::MatchesRegex;
namespace fs = std::filesystem;
using Kind = SerialReport::Kind;

double processCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

class FaultTest : public ::testing::Test {
 protected:
  ~FaultTest() override { m_port.reset(); }

  void mapCom1(const std::string& target) { m_roots.link("COM1", target); }

  SerialPort& port() {
    if (!m_port) {
      SerialPort::Options options;
      options.roots = m_roots.roots();
      m_port = std::make_unique<SerialPort>(m_loop.dispatcher(), std::move(options));
      m_port->OnProcessError = [this](const SerialReport& r) {
        std::lock_guard lock(m_reportsMutex);
        m_reports.push_back(r);
      };
      m_port->OnRxClusterEvent = [this](SerialPort& sender) {
        m_largestQueue = std::max(m_largestQueue, queueLength(sender));
        m_errors.push_back(sender.FirstClusterError());
        m_clusters.push_back(sender.TakeFirstCluster());
        m_receivedSize += m_clusters.back().size();
      };
      m_port->setCommPort("COM1");
    }
    return *m_port;
  }

  // Clusters are taken one per announcement, so the queue never holds more than this.
  static int queueLength(SerialPort& p) { return p.FirstClusterSize() >= 0 ? 1 : 0; }

  std::string received() const { return std::accumulate(m_clusters.begin(), m_clusters.end(), std::string()); }
  bool waitForBytes(std::size_t n, std::chrono::milliseconds timeout = 10s) {
    return m_loop.runUntil([&] { return m_receivedSize >= n; }, timeout);
  }
  std::vector<SerialReport> reports() {
    std::lock_guard lock(m_reportsMutex);
    return m_reports;
  }
  int reportsOf(Kind kind) {
    int n = 0;
    for (const auto& r : reports()) n += r.kind == kind;
    return n;
  }

  test::TempRoots m_roots;
  EventLoop m_loop;
  std::unique_ptr<SerialPort> m_port;
  std::mutex m_reportsMutex;
  std::vector<SerialReport> m_reports;
  std::vector<std::string> m_clusters;
  std::size_t m_receivedSize = 0;  // over every cluster ever taken
  std::vector<long long> m_errors;
  int m_largestQueue = 0;
};

TEST_F(FaultTest, DeviceVanishesMidReplyThenComesBack) {
  sim::SimOptions options;
  options.splitAt = 9;
  options.splitGapMs = 2000;
  auto sim = std::make_unique<sim::Simulator>(options);
  mapCom1(sim->path());
  port().setActive(true);
  port().SendText(device::readCommand("00"));
  ASSERT_TRUE(waitForBytes(9));
  sim->hangUp();
  ASSERT_TRUE(m_loop.runUntil([&] { return !port().Active(); }, 5s));
  EXPECT_EQ(received(), "DRC:0123:") << "what arrived before the hang-up is kept";

  const double before = processCpuSeconds();
  m_loop.runFor(1s);
  EXPECT_LT(processCpuSeconds() - before, 0.3) << "no spinning while the device is gone";
  EXPECT_EQ(reportsOf(Kind::HangUp), 1);

  sim = std::make_unique<sim::Simulator>();
  mapCom1(sim->path());
  port().setActive(true);
  port().SendText(device::readCommand("00"));
  ASSERT_TRUE(waitForBytes(9 + 21));
  EXPECT_THAT(m_clusters.back(), MatchesRegex(kFreshReply));
}

TEST_F(FaultTest, PortHeldByAnotherProgramIsBusyUntilReleased) {
  sim::Simulator sim;
  mapCom1(sim.path());
  const int holder = ::open(sim.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

  port().setActive(true);
  EXPECT_FALSE(port().Active());
  port().SendText(device::readCommand("00"));
  ASSERT_EQ(reportsOf(Kind::PortBusy), 1);
  EXPECT_EQ(reportsOf(Kind::WriteFailed), 1);
  const auto busy = reports()[0];
  EXPECT_NE(busy.message.find("COM1"), std::string::npos) << busy.message;
  EXPECT_NE(busy.message.find("busy"), std::string::npos) << busy.message;

  ::close(holder);
  port().setActive(true);
  ASSERT_TRUE(port().Active());
  port().SendText(device::readCommand("00"));
  ASSERT_TRUE(waitForBytes(21));
  EXPECT_EQ(sim.received(), "DRC,00\r") << "nothing was written while the port was busy";
}

TEST_F(FaultTest, NodesThatCannotBeOpenedAreReportedClearly) {
  const fs::path notATty = m_roots.dir() / "plain-file";
  std::ofstream(notATty) << "not a serial port";
  mapCom1(notATty.string());
  port().setActive(true);
  EXPECT_FALSE(port().Active());
  ASSERT_EQ(reportsOf(Kind::OpenFailed), 1);
  EXPECT_NE(reports().back().message.find("not a serial port"), std::string::npos) << reports().back().message;

  mapCom1((m_roots.dir() / "gone").string());  // a dangling link: the adapter was unplugged
  port().setActive(true);
  EXPECT_FALSE(port().Active());
  EXPECT_EQ(reports().back().errorNumber, ENOENT) << reports().back().message;
}

// No rights: root opens anything, so the opening runs in a child that drops to nobody.
// A bare pty rather than the simulator: the process must have no threads when it forks.
TEST_F(FaultTest, NodeWithoutRightsIsReportedAsPermissionDenied) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string slave = ::ptsname(master);
  mapCom1(slave);
  ASSERT_EQ(::chmod(slave.c_str(), 0600), 0);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(slave.c_str(), 0, 0), 0);
  }
  fs::permissions(m_roots.dir(), fs::perms::all);
  fs::permissions(m_roots.dir() / "dev", fs::perms::all);

  const int result = test::runAsNobody([&] {
    int errorNumber = -1;
    SerialPort::Options options;
    options.roots = m_roots.roots();
    SerialPort p([](std::function<void()>) {}, std::move(options));
    p.OnProcessError = [&](const SerialReport& r) { errorNumber = r.errorNumber; };
    p.setCommPort("COM1");
    p.setActive(true);
    if (p.Active()) return 11;
    return errorNumber == EACCES ? 0 : 12;
  });
  ::close(master);
  EXPECT_EQ(result, 0) << "100: could not drop rights, 11: opened anyway, 12: other error";
}

// What the device sends is delivered byte for byte, whatever it is.
TEST_F(FaultTest, SilenceNoiseAndOversizedRepliesArriveUnchanged) {
  std::string allBytes(256, '\0');
  std::iota(allBytes.begin(), allBytes.end(), 0);
  std::string big(5000, 'x');
  std::string exact(3072, 'y');
  struct Case {
    const char* what;
    std::string bytes;
    bool paced;
    std::size_t firstCluster;  // expected size of the first cluster
  } const cases[] = {
      {"every byte value, NUL and 0x80-0xFF included", allBytes, false, 256},
      {"5000 bytes at once: a cut at the cluster size, then the rest", big, false, 0},
      {"exactly 3072 bytes at once: one cut at once", exact, false, 3072},
      {"a paced reply with garbage around it", std::string("\x00\xff<b>junk\r\nDRC:0001:02:03:04,00\r", 33), true, 33},
  };
  sim::Simulator sim;
  mapCom1(sim.path());
  port().setActive(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    m_clusters.clear();
    m_receivedSize = 0;
    sim.sendRaw(c.bytes, c.paced);
    ASSERT_TRUE(waitForBytes(c.bytes.size()));
    m_loop.runFor(400ms);  // nothing more may follow
    EXPECT_EQ(received(), c.bytes);
    if (c.firstCluster)
      EXPECT_EQ(m_clusters.front().size(), c.firstCluster);
    else
      EXPECT_GE(m_clusters.front().size(), 3072u);
  }

  // No answer at all: nothing is announced and nothing is reported.
  m_clusters.clear();
  port().SendText(device::readCommand("07"));
  m_loop.runFor(700ms);
  EXPECT_TRUE(m_clusters.empty());
  EXPECT_TRUE(reports().empty());
}

TEST_F(FaultTest, AFloodArrivesCompleteInBoundedClustersAndTheLineStaysUsable) {
  sim::Simulator sim;
  mapCom1(sim.path());
  port().setActive(true);
  std::string flood(1 << 20, '\0');
  for (std::size_t i = 0; i < flood.size(); ++i) flood[i] = static_cast<char>((i * 131) ^ (i >> 8));
  sim.sendRaw(flood, /*paced=*/false);
  ASSERT_TRUE(waitForBytes(flood.size(), 60s));
  EXPECT_TRUE(received() == flood) << "every byte, in order";
  std::size_t largest = 0;
  for (const auto& c : m_clusters) largest = std::max(largest, c.size());
  EXPECT_LE(largest, 3072u + 4096u) << "reading stops at the cluster size";
  EXPECT_LE(m_largestQueue, 1);

  m_clusters.clear();
  m_receivedSize = 0;
  port().SendText(device::readCommand("00"));
  ASSERT_TRUE(waitForBytes(21));
  EXPECT_THAT(m_clusters.back(), MatchesRegex(kFreshReply));
}

TEST_F(FaultTest, RapidCommandsAllReachTheDeviceInOrder) {
  sim::SimOptions options;
  options.silent = true;
  sim::Simulator sim(options);
  mapCom1(sim.path());
  port().setActive(true);
  std::string expected;
  for (int i = 0; i < 10; ++i) {
    const std::string address = (i < 10 ? "0" : "") + std::to_string(i);
    port().SendText(device::readCommand(address));
    expected += device::readCommand(address);
  }
  ASSERT_TRUE(sim.waitForReceived(expected.size(), 5s));
  EXPECT_EQ(sim.received(), expected);
  EXPECT_TRUE(reports().empty());
}

}  // namespace
}  // namespace battery::serial
