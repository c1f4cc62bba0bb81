// SerialPort against the simulated device on real pseudo-terminals: the Linux
// rig for the shared contract cases (tests/serial_port_contract.cpp), and the
// cases only Linux runs (termios settings, device paths, renaming an open
// port, closing from a handler or with an announcement pending).
//
// Each test maps COM1 (and COM2 where needed) to a simulator's pty through a
// temporary /dev root, and runs announcements on an EventLoop standing in for
// the user-interface thread. Time bounds are generous: they catch hangs, not speed.
#include "platform/serial/serial_port.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "device/commands.h"
#include "platform/serial/event_loop.h"
#include "platform/serial/linux/linux_port_options.h"
#include "sim/simulator.h"
#include "tests/serial_port_contract.h"
#include "tests/support/cpu_time.h"
#include "tests/support/flood.h"
#include "tests/support/pty.h"
#include "tests/support/temp_roots.h"

namespace battery::serial {
namespace {

using namespace std::chrono_literals;

using test::FakeCounters;
using test::TempRoots;

// The rig of the shared contract cases (serial_port_contract.cpp): each kind
// of line is a simulator of its own (a bare pseudo-terminal for the unread
// one), made at first use and linked as a COM port of a temporary /dev root;
// framing errors come through the error-counter seam.
class LinuxRig final : public contract::SerialPortRig {
 public:
  LinuxRig() {
    settingsRefusedError = EINVAL;
    hangUpError = EIO;
    writeTimedOutError = ETIMEDOUT;
  }
  std::string notReady() const override { return {}; }
  std::string nameFor(contract::Line line) override {
    const std::string name = comName(line);
    if (line == contract::Line::Unread) {
      if (!m_unread) m_unread = std::make_unique<test::BarePty>();
      m_roots.link(name, m_unread->slavePath());
    } else if (!m_sims.contains(line)) {
      bringBack(line);
    }
    return name;
  }
  std::string devicePathFor(contract::Line line) override { return m_roots.devPath(comName(line)); }
  SerialPort::Options options() override {
    SerialPort::Options options;
    options.system = linuxPortOptions(m_roots.roots(), std::make_shared<FakeCounters>(m_framing));
    return options;
  }
  void raiseFramingError() override { ++*m_framing; }
  std::vector<std::string> commandsReceived(contract::Line line) override {
    std::vector<std::string> commands;
    const std::string bytes = m_sims.at(line)->received();
    for (std::size_t from = 0; from < bytes.size();) {
      const auto end = bytes.find('\r', from);
      const std::size_t to = end == std::string::npos ? bytes.size() : end + 1;
      commands.push_back(bytes.substr(from, to - from));
      from = to;
    }
    return commands;
  }
  void bringBack(contract::Line line) override {
    sim::SimOptions options;
    switch (line) {
      case contract::Line::Split:
        options.splitAt = 8;
        options.splitGapMs = 900;
        break;
      case contract::Line::HangUp:
        options.hangUpAfter = 1;
        break;
      case contract::Line::Flood:
      case contract::Line::FloodClose:
        options.overlongBy = line == contract::Line::Flood ? std::size_t{1} << 20 : std::size_t{8} << 20;
        options.paced = false;
        break;
      default:
        break;
    }
    // A device that comes back after a hang-up answers as any other.
    if (line == contract::Line::HangUp && m_sims.contains(line)) options.hangUpAfter = 0;
    auto& sim = m_sims[line];
    sim = std::make_unique<sim::Simulator>(options);
    m_roots.link(comName(line), sim->path());
  }
  double processCpuSeconds() const override { return test::processCpuSeconds(); }
  // Reading stops at the cluster size: at most one byte short of it plus one read of up to 4096 bytes.
  std::size_t largestFloodCluster(std::size_t clusterSize) const override { return clusterSize - 1 + 4096; }

 private:
  static std::string comName(contract::Line line) { return "COM" + std::to_string(static_cast<int>(line) + 1); }

  TempRoots m_roots;
  std::shared_ptr<std::atomic<std::uint64_t>> m_framing = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::map<contract::Line, std::unique_ptr<sim::Simulator>> m_sims;
  std::unique_ptr<test::BarePty> m_unread;
};

class SerialPortTest : public ::testing::Test {
 protected:
  std::unique_ptr<SerialPort> makePort(std::unique_ptr<ErrorCounterSource> counters = nullptr,
                                       SerialSettings settings = {}) {
    SerialPort::Options options;
    options.settings = settings;
    options.system = battery::serial::linuxPortOptions(roots.roots(), std::move(counters));
    auto port = std::make_unique<SerialPort>(loop.dispatcher(), std::move(options));
    port->OnProcessError = [this](const SerialReport& r) { reports.push_back(r); };
    port->OnRxClusterEvent = [this](SerialPort& sender) {
      ++announcements;
      if (sender.FirstClusterError() == 0) clusters.push_back(sender.TakeFirstCluster());
    };
    return port;
  }
  // A port opened on COM1, which is linked to `sim`.
  std::unique_ptr<SerialPort> openOn(const sim::Simulator& sim) {
    roots.link("COM1", sim.path());
    auto port = makePort();
    port->setCommPort("COM1");
    port->setActive(true);
    return port;
  }
  // Clusters as they were taken, each with when it began.
  using Stamped = std::vector<std::pair<std::string, Clock::time_point>>;
  // A port opened on COM1, linked to `path`, that takes every cluster into `heard`.
  std::unique_ptr<SerialPort> openStamping(const std::string& path, Stamped& heard,
                                           std::unique_ptr<ErrorCounterSource> counters = nullptr) {
    roots.link("COM1", path);
    auto port = makePort(std::move(counters));
    port->OnRxClusterEvent = [&heard](SerialPort& sender) {
      const auto began = sender.FirstClusterBegan();
      heard.emplace_back(sender.TakeFirstCluster(), began);
    };
    port->setCommPort("COM1");
    port->setActive(true);
    return port;
  }
  // Whether a cluster that began at `began` counts as on its way before the port's last text.
  static ::testing::AssertionResult beganBeforeTheText(Clock::time_point began, const SerialPort& port) {
    const auto out = port.lastTextOutAt();
    if (!out) return ::testing::AssertionFailure() << "the text has not gone out";
    if (began <= *out) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "stamped "
                                         << std::chrono::duration_cast<std::chrono::microseconds>(began - *out).count()
                                         << " us after the text went out";
  }
  bool waitForClusters(std::size_t n, std::chrono::milliseconds timeout = 5s) {
    return loop.runUntil([&] { return clusters.size() >= n; }, timeout);
  }

  TempRoots roots;
  EventLoop loop;
  std::vector<SerialReport> reports;  // touched on the loop's thread or by the test thread
  std::vector<std::string> clusters;
  int announcements = 0;
};

TEST_F(SerialPortTest, AppliesTheLineSettings) {
  sim::Simulator sim;
  auto port = openOn(sim);
  ASSERT_TRUE(port->Active());

  termios tio{};
  ASSERT_EQ(sim.termiosOf(tio), 0);
  EXPECT_EQ(cfgetispeed(&tio), B2400);
  EXPECT_EQ(cfgetospeed(&tio), B2400);
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_NE(tio.c_cflag & CLOCAL, 0u);
  EXPECT_NE(tio.c_cflag & CREAD, 0u);
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | IXANY | PARMRK | ISTRIP | ICRNL | IGNBRK | BRKINT | INPCK), 0u);
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);
}

TEST_F(SerialPortTest, NamesThatMapToNothingAreReportedNotOpened) {
  auto port = makePort();
  for (const std::string name : {"COM7", "COM", "COM01", "/dev/null", "COM1;rm -rf /"}) {
    reports.clear();
    port->setCommPort(name);
    port->setActive(true);
    EXPECT_FALSE(port->Active()) << name;
    ASSERT_EQ(reports.size(), 1u) << name;
    EXPECT_EQ(reports[0].kind, SerialReport::Kind::NameNotMappable) << name;
  }
}

TEST_F(SerialPortTest, DevicePathsOpenOnlyWhenAccepted) {
  sim::Simulator sim;
  auto port = makePort();
  port->setCommPort(sim.path());
  port->setActive(true);
  EXPECT_FALSE(port->Active()) << "the window's ports take COM names only";

  SerialPort::Options options;
  options.acceptDevicePaths = true;
  SerialPort byPath(loop.dispatcher(), std::move(options));
  byPath.setCommPort(sim.path());
  byPath.setActive(true);
  ASSERT_TRUE(byPath.Active());
  EXPECT_EQ(byPath.devicePath(), sim.path());
  byPath.SendText(device::readCommand("00"));
  ASSERT_TRUE(sim.waitForReceived(7, 5s));
}

TEST_F(SerialPortTest, ClusterSizeForcesACutAndABigBurstLosesNothing) {
  sim::Simulator sim;
  auto port = openOn(sim);
  const std::string burst = test::floodBytes(5000);
  sim.sendRaw(burst, /*paced=*/false);
  ASSERT_TRUE(loop.runUntil(
      [&] {
        std::size_t total = 0;
        for (const auto& c : clusters) total += c.size();
        return total >= burst.size();
      },
      5s));
  std::string joined;
  for (const auto& c : clusters) joined += c;
  EXPECT_EQ(joined, burst);
  EXPECT_GE(clusters.front().size(), 3072u) << "the first cut is forced by size, not by time";
}

TEST_F(SerialPortTest, ChangingThePortNameReopensAndClosingKeepsQueuedClusters) {
  sim::Simulator sim1;
  sim::SimOptions options;
  options.addresses = {"00"};
  options.start = "0042:00:00:01";
  sim::Simulator sim2(options);
  roots.link("COM1", sim1.path());
  roots.link("COM2", sim2.path());
  auto port = makePort();
  port->OnRxClusterEvent = [&](SerialPort&) { ++announcements; };  // leaves clusters queued
  port->setCommPort("COM1");
  port->setActive(true);
  port->setCommPort("COM1");  // same name: nothing happens
  port->SendText(device::readCommand("00"));
  ASSERT_TRUE(loop.runUntil([&] { return announcements == 1; }, 5s));

  port->setCommPort("COM2");
  EXPECT_TRUE(port->Active());
  EXPECT_EQ(port->devicePath(), (roots.dir() / "dev" / "COM2").string());
  port->SendText(device::readCommand("00"));
  ASSERT_TRUE(loop.runUntil([&] { return announcements == 2; }, 5s));
  EXPECT_EQ(sim1.received(), "DRC,00\r");
  EXPECT_EQ(sim2.received(), "DRC,00\r");

  port->setActive(false);
  EXPECT_FALSE(port->Active());
  EXPECT_EQ(port->FirstClusterSize(), 21);
  EXPECT_EQ(port->TakeFirstCluster().substr(0, 8), "DRC:0123");
  EXPECT_EQ(port->TakeFirstCluster().substr(0, 8), "DRC:0042");
  EXPECT_EQ(port->FirstClusterSize(), -1);
  EXPECT_EQ(port->FirstClusterError(), -1);
  EXPECT_EQ(port->TakeFirstCluster(), "");
}

TEST_F(SerialPortTest, ClosingFromInsideTheHandlerReturnsPromptly) {
  sim::Simulator sim;
  roots.link("COM1", sim.path());
  auto port = makePort();
  bool closedInside = false;
  port->OnRxClusterEvent = [&](SerialPort& sender) {
    sender.setActive(false);
    closedInside = !sender.Active();
    clusters.push_back(sender.TakeFirstCluster());
  };
  port->setCommPort("COM1");
  port->setActive(true);
  port->SendText(device::readCommand("00"));
  ASSERT_TRUE(waitForClusters(1));
  EXPECT_TRUE(closedInside);
  // Still usable afterwards.
  port->setActive(true);
  port->SendText(device::readCommand("00"));
  ASSERT_TRUE(waitForClusters(2));
}

TEST_F(SerialPortTest, DestroyingWithAnAnnouncementPendingReturnsPromptly) {
  sim::Simulator sim;
  roots.link("COM1", sim.path());
  // Counts what the port hands to the loop, so the test knows an announcement is waiting there.
  std::atomic<int> posted{0};
  SerialPort::Options options;
  options.system = linuxPortOptions(roots.roots());
  auto port = std::make_unique<SerialPort>(
      [&](std::function<void()> announce) {
        loop.post(std::move(announce));
        ++posted;
      },
      std::move(options));
  port->OnRxClusterEvent = [this](SerialPort&) { ++announcements; };
  port->setCommPort("COM1");
  port->setActive(true);
  ASSERT_TRUE(port->Active());
  port->SendText(device::readCommand("00"));
  // The cluster is cut and posted, but the loop does not run: the announcement stays pending.
  const auto postedBy = std::chrono::steady_clock::now() + 5s;
  while (posted == 0 && std::chrono::steady_clock::now() < postedBy) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(posted, 1);
  const auto start = std::chrono::steady_clock::now();
  port.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  loop.runPending();  // the stale announcement must do nothing
  EXPECT_EQ(announcements, 0);
}

TEST_F(SerialPortTest, EmptyTextDoesNothingAndAClosedPortReportsTheWrite) {
  auto port = makePort();
  port->SendText("");
  EXPECT_TRUE(reports.empty());
  port->SendText("DRC,00\r");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].kind, SerialReport::Kind::WriteFailed);
}

// Puts a device's bytes on the line at one exact moment: after the receiver's
// read in the look that a text's arrival wakes, so they wait unread while the
// text is handed over in the next look. The error counters are asked right
// after each read, so that is where the seam does it; it waits until the bytes
// can be read, so they really were there before the text.
class BytesBeforeTheHandOver : public ErrorCounterSource {
 public:
  BytesBeforeTheHandOver(int master, std::string bytes) : m_master(master), m_bytes(std::move(bytes)) {}
  void arm() { m_armed = true; }
  int looks() const { return m_looks; }
  bool landed() const { return m_landed; }

  std::optional<ErrorCounts> read(int fd) override {
    ++m_looks;
    if (!m_armed.exchange(false)) return std::nullopt;
    int out = 0;
    if (::ioctl(m_master, FIONREAD, &out) != 0 || out != 0) return std::nullopt;  // the text went out already
    m_landed = test::putOnLine(m_master, fd, m_bytes);
    return std::nullopt;
  }

 private:
  const int m_master;
  const std::string m_bytes;
  std::atomic<bool> m_armed{false};
  std::atomic<int> m_looks{0};
  std::atomic<bool> m_landed{false};
};

// The bytes put there alone, and behind more than one read takes: then the
// look that hands the text over stops reading short of them.
TEST_F(SerialPortTest, BytesWaitingWhenATextIsHandedOverBeganBeforeIt) {
  const std::string zero = "DRC:0000:00:00:00,03\r";
  for (const std::size_t ahead : {std::size_t{0}, std::size_t{4096}}) {
    SCOPED_TRACE(ahead);
    test::BarePty pty;
    auto seam = std::make_unique<BytesBeforeTheHandOver>(pty.master(), std::string(ahead, 'y') + zero);
    BytesBeforeTheHandOver& early = *seam;
    Stamped heard;
    const auto port = openStamping(pty.slavePath(), heard, std::move(seam));
    ASSERT_TRUE(port->Active());
    // Opening asks the counters, and the look right after it asks them again
    // once it has read; then the receiver sleeps. Had that look not happened
    // yet, it would be the one to hand the text over, after the seam.
    // (Nothing is posted meanwhile, so the loop would not ask before its time is up.)
    for (int i = 0; i < 5000 && early.looks() < 2; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_GE(early.looks(), 2);
    loop.runUntil([] { return false; }, 100ms);

    early.arm();
    port->SendText(device::readCommand("03"));
    ASSERT_TRUE(
        loop.runUntil([&] { return !heard.empty() && heard.back().first.find(zero) != std::string::npos; }, 5s));
    ASSERT_TRUE(early.landed());
    EXPECT_TRUE(beganBeforeTheText(heard.back().second, *port)) << "bytes that were waiting when the text went out";
    std::string written;
    EXPECT_TRUE(pty.readUntil(
        written, [](const std::string& bytes) { return bytes == device::readCommand("03"); }, 5s));
  }
}

// Bytes that lie unread in the driver when a text is handed over were on
// their way before it, however late the receiver gets to them: it reads
// nothing while an announcement waits for the owner, and a read stops at the
// cluster size. Here a cluster the owner has not taken holds the receiver
// back while the device's bytes arrive and the text goes out.
TEST_F(SerialPortTest, BytesLeftUnreadWhenATextIsHandedOverBeganBeforeIt) {
  const std::string zero = "DRC:0000:00:00:00,03\r";
  struct Case {
    const char* name;
    std::size_t ahead;  // bytes the device sends before the zero
  };
  for (const Case& c : {Case{"alone", 0}, Case{"behind more than one read takes", 4096}}) {
    SCOPED_TRACE(c.name);
    test::BarePty pty;
    const int slave = pty.openSlave();  // to see what waits in the driver
    ASSERT_GE(slave, 0);
    Stamped heard;
    const auto port = openStamping(pty.slavePath(), heard);
    ASSERT_TRUE(port->Active());

    // A full cluster is cut as soon as it is read; its announcement then waits for the loop.
    const std::string full(device::ClusterSize, 'x');
    ASSERT_EQ(::write(pty.master(), full.data(), full.size()), static_cast<ssize_t>(full.size()));
    pty.waitUntilSlaveRead();
    ASSERT_TRUE(test::putOnLine(pty.master(), slave, std::string(c.ahead, 'y') + zero));

    port->SendText(device::readCommand("03"));
    std::string written;
    EXPECT_TRUE(pty.readUntil(
        written, [](const std::string& out) { return out == device::readCommand("03"); }, 5s));
    ASSERT_TRUE(
        loop.runUntil([&] { return !heard.empty() && heard.back().first.find(zero) != std::string::npos; }, 5s));
    EXPECT_TRUE(beganBeforeTheText(heard.back().second, *port)) << "bytes that lay unread when the text went out";
  }
}

}  // namespace

namespace contract {
std::unique_ptr<SerialPortRig> makeSerialPortRig() { return std::make_unique<LinuxRig>(); }
}  // namespace contract

}  // namespace battery::serial
