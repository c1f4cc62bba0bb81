// What a bench throws at the serial layer: devices that vanish, ports held by
// others, nodes we may not open, silence, noise, floods and impatient users.
// Every case checks what the user would see (reports, clusters) and that no
// byte is lost or invented. Real pseudo-terminals, the simulated device.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "device/commands.h"
#include "platform/serial/event_loop.h"
#include "platform/serial/serial_port.h"
#include "sim/simulator.h"
#include "tests/support/as_nobody.h"
#include "tests/support/case_name.h"
#include "tests/support/cpu_time.h"
#include "tests/support/flood.h"
#include "tests/support/pty.h"
#include "tests/support/temp_roots.h"

namespace battery::serial {
namespace {

using namespace std::chrono_literals;
using test::kFreshReply;
using ::testing::MatchesRegex;
namespace fs = std::filesystem;
using Kind = SerialReport::Kind;

using test::processCpuSeconds;

class FaultTest : public ::testing::Test {
 protected:
  ~FaultTest() override { m_port.reset(); }

  void mapCom1(const std::string& target) { m_roots.link("COM1", target); }

  // The port on COM1, made at first use with m_settings and m_dispatcher.
  SerialPort& port() {
    if (!m_port) {
      SerialPort::Options options;
      options.settings = m_settings;
      options.system = battery::serial::linuxPortOptions(m_roots.roots());
      m_port = std::make_unique<SerialPort>(m_dispatcher ? m_dispatcher : m_loop.dispatcher(), std::move(options));
      m_port->OnProcessError = [this](const SerialReport& r) {
        {
          std::lock_guard lock(m_reportsMutex);
          m_reports.push_back(r);
          m_reportTimes.push_back(Clock::now());
        }
        m_loop.post([] {});  // reports may come from the I/O thread: let a waiting loop look again
      };
      m_port->OnRxClusterEvent = [this](SerialPort& sender) {
        // Everything queued at this hand-off is taken, so a receiver that read
        // on before the previous handler returned shows as more than one.
        int queued = 0;
        while (sender.FirstClusterSize() >= 0) {
          ++queued;
          m_errors.push_back(sender.FirstClusterError());
          m_clusters.push_back(sender.TakeFirstCluster());
          m_receivedSize += m_clusters.back().size();
        }
        m_queuedAtHandOff.push_back(queued);
        if (m_whileHandling) m_whileHandling();
      };
      m_port->setCommPort("COM1");
    }
    return *m_port;
  }

  std::string received() const { return std::accumulate(m_clusters.begin(), m_clusters.end(), std::string()); }
  void forgetReceived() {
    m_clusters.clear();
    m_errors.clear();
    m_queuedAtHandOff.clear();
    m_receivedSize = 0;
  }
  // Each cluster was announced once, and found alone in the queue when its handler ran.
  void expectOneClusterPerHandOff() const {
    EXPECT_EQ(m_queuedAtHandOff.size(), m_clusters.size()) << "hand-offs against clusters";
    const auto crowded =
        std::count_if(m_queuedAtHandOff.begin(), m_queuedAtHandOff.end(), [](int n) { return n != 1; });
    EXPECT_EQ(crowded, 0) << "hand-offs that did not find exactly one cluster queued; most found: "
                          << (m_queuedAtHandOff.empty()
                                  ? 0
                                  : *std::max_element(m_queuedAtHandOff.begin(), m_queuedAtHandOff.end()));
  }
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
  // When the first report of `kind` came in.
  std::optional<Clock::time_point> firstReportTime(Kind kind) {
    std::lock_guard lock(m_reportsMutex);
    for (std::size_t i = 0; i < m_reports.size(); ++i) {
      if (m_reports[i].kind == kind) return m_reportTimes[i];
    }
    return std::nullopt;
  }

  test::TempRoots m_roots;
  EventLoop m_loop;
  SerialSettings m_settings;
  SerialPort::Dispatcher m_dispatcher;  // empty: post to m_loop
  std::unique_ptr<SerialPort> m_port;
  std::mutex m_reportsMutex;
  std::vector<SerialReport> m_reports;
  std::vector<Clock::time_point> m_reportTimes;
  std::vector<std::string> m_clusters;
  std::size_t m_receivedSize = 0;  // over every cluster ever taken
  std::vector<long long> m_errors;
  std::vector<int> m_queuedAtHandOff;  // clusters found queued, one entry per hand-off
  std::function<void()> m_whileHandling;
};

// ---- the device goes away ----

struct HangUpCase {
  const char* name;
  sim::SimOptions options;
  std::size_t pullTheLineAfter;  // the test hangs up once this many bytes arrived; 0: the device does
  std::size_t keptBytes;         // how much arrived before the hang-up ...
  const char* kept;              // ... and what, as a pattern
};

void PrintTo(const HangUpCase& c, std::ostream* out) { *out << c.name; }

class HangUp : public FaultTest, public ::testing::WithParamInterface<HangUpCase> {};

TEST_P(HangUp, ClosesThePortOnceKeepsWhatArrivedAndDoesNotSpin) {
  const HangUpCase& c = GetParam();
  auto sim = std::make_unique<sim::Simulator>(c.options);
  mapCom1(sim->path());
  port().setActive(true);
  port().SendText(device::readCommand("00"));
  if (c.pullTheLineAfter > 0) {
    ASSERT_TRUE(waitForBytes(c.pullTheLineAfter));
    sim->hangUp();
  }
  ASSERT_TRUE(m_loop.runUntil([&] { return !port().Active() && m_receivedSize >= c.keptBytes; }, 5s));

  const double before = processCpuSeconds();
  m_loop.runFor(1s);
  EXPECT_LT(processCpuSeconds() - before, 0.3) << "the receiver must sleep while the device is gone";
  EXPECT_EQ(reportsOf(Kind::HangUp), 1);
  EXPECT_THAT(received(), MatchesRegex(c.kept)) << "what arrived before the hang-up is kept";

  // The device comes back: the next opening works.
  sim = std::make_unique<sim::Simulator>();
  mapCom1(sim->path());
  port().setActive(true);
  ASSERT_TRUE(port().Active());
  port().SendText(device::readCommand("00"));
  ASSERT_TRUE(waitForBytes(c.keptBytes + 21));
  EXPECT_THAT(m_clusters.back(), MatchesRegex(kFreshReply));
}

INSTANTIATE_TEST_SUITE_P(FaultTest, HangUp,
                         ::testing::Values(HangUpCase{"AfterItsReply", {.hangUpAfter = 1}, 0, 21, kFreshReply},
                                           HangUpCase{
                                               "MidReply", {.splitAt = 9, .splitGapMs = 2000}, 9, 9, "DRC:0123:"}),
                         test::CaseName());

// ---- another program holds the port ----

struct HeldPortCase {
  const char* name;
  // Takes hold of `device`; the hold ends when what is returned goes. Null when it could not be taken.
  std::shared_ptr<void> (*hold)(const std::string& device);
};

void PrintTo(const HeldPortCase& c, std::ostream* out) { *out << c.name; }

std::shared_ptr<void> holdWithASerialPort(const std::string& device) {
  SerialPort::Options options;
  options.acceptDevicePaths = true;
  // Closing, not just destroying, must let go of it.
  std::shared_ptr<SerialPort> holder(new SerialPort([](std::function<void()>) {}, std::move(options)),
                                     [](SerialPort* p) {
                                       p->setActive(false);
                                       delete p;
                                     });
  holder->setCommPort(device);
  holder->setActive(true);
  return holder->Active() ? holder : nullptr;
}

std::shared_ptr<void> holdWithAFlock(const std::string& device) {
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::shared_ptr<int>(new int(fd), [](int* held) {
    ::close(*held);
    delete held;
  });
}

class HeldPort : public FaultTest, public ::testing::WithParamInterface<HeldPortCase> {};

TEST_P(HeldPort, IsBusyUntilReleased) {
  sim::Simulator sim;
  mapCom1(sim.path());
  auto holder = GetParam().hold(sim.path());
  ASSERT_NE(holder, nullptr);

  port().setActive(true);
  EXPECT_FALSE(port().Active());
  port().SendText(device::readCommand("00"));  // closed: nothing written
  ASSERT_EQ(reportsOf(Kind::PortBusy), 1);
  const SerialReport busy = reports().front();
  EXPECT_EQ(busy.kind, Kind::PortBusy);
  EXPECT_NE(busy.message.find("COM1"), std::string::npos) << busy.message;
  EXPECT_NE(busy.message.find("busy"), std::string::npos) << busy.message;

  holder.reset();
  port().setActive(true);
  ASSERT_TRUE(port().Active()) << "released";
  port().SendText(device::readCommand("00"));
  ASSERT_TRUE(waitForBytes(21));
  EXPECT_EQ(sim.received(), "DRC,00\r") << "nothing was written while the port was busy";
}

INSTANTIATE_TEST_SUITE_P(FaultTest, HeldPort,
                         ::testing::Values(HeldPortCase{"ByAnotherSerialPort", holdWithASerialPort},
                                           HeldPortCase{"ByABareFlock", holdWithAFlock}),
                         test::CaseName());

// ---- nodes that cannot be opened ----

// A COM link is checked like the path it leads to, before anything is opened.
TEST_F(FaultTest, NodesThatCannotBeOpenedAreReportedClearly) {
  const fs::path notATty = m_roots.dir() / "plain-file";
  std::ofstream(notATty) << "not a serial port";
  const struct {
    std::string target;
    Kind kind;
    std::string message;
  } cases[] = {
      {notATty.string(), Kind::NotASerialPort,
       "cannot open COM1 (" + m_roots.devPath("COM1") + "): it leads to " + notATty.string() +
           ", which is not a serial port"},
      {"/dev/ptmx", Kind::NotASerialPort, "it leads to /dev/ptmx, which is not a serial port"},
      {"/dev/null", Kind::NotASerialPort, "it leads to /dev/null, which is not a serial port"},
      {m_roots.dir().string(), Kind::NotASerialPort, "which is a directory"},
      // A dangling link: the adapter was unplugged.
      {(m_roots.dir() / "gone").string(), Kind::OpenFailed, "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    {
      std::lock_guard lock(m_reportsMutex);
      m_reports.clear();
      m_reportTimes.clear();
    }
    mapCom1(c.target);
    port().setActive(true);
    EXPECT_FALSE(port().Active());
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_EQ(reports().back().kind, c.kind);
    EXPECT_NE(reports().back().message.find(c.message), std::string::npos) << reports().back().message;
  }
}

// The console is refused in the serial layer, so every program on it (the
// window too) leaves it alone: here a pty stands for it in a fake sysfs.
TEST_F(FaultTest, TheSystemConsoleIsNeverOpened) {
  test::BarePty console;
  ASSERT_GE(console.openSlave(), 0);
  ASSERT_TRUE(test::makeSystemConsole(m_roots.roots().sysClassTty, console.slavePath()));
  termios before{};
  ASSERT_EQ(::tcgetattr(console.slave(), &before), 0);

  for (const std::string& name : {std::string("COM1"), console.slavePath()}) {
    SCOPED_TRACE(name);
    mapCom1(console.slavePath());
    SerialPort::Options options;
    options.system = battery::serial::linuxPortOptions(m_roots.roots());
    options.acceptDevicePaths = true;
    std::mutex mutex;
    std::vector<SerialReport> seen;  // outlives the port, whose thread may report
    SerialPort p(m_loop.dispatcher(), std::move(options));
    p.OnProcessError = [&](const SerialReport& r) {
      std::lock_guard lock(mutex);
      seen.push_back(r);
    };
    p.setCommPort(name);
    p.setActive(true);
    EXPECT_FALSE(p.Active());
    std::lock_guard lock(mutex);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen.back().kind, Kind::NotASerialPort);
    EXPECT_NE(seen.back().message.find("is the system console"), std::string::npos) << seen.back().message;
  }
  termios after{};
  ASSERT_EQ(::tcgetattr(console.slave(), &after), 0);
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  std::string written;
  console.readUntil(
      written, [](const std::string&) { return false; }, 200ms);
  EXPECT_EQ(written, "") << "nothing reaches the console";
}

// No rights: root opens anything, so the opening runs in a child that drops to nobody.
// A bare pty rather than the simulator: the process must have no threads when it forks.
TEST_F(FaultTest, NodeWithoutRightsIsReportedAsPermissionDenied) {
  test::BarePty pty;
  const std::string slave = pty.slavePath();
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
    options.system = battery::serial::linuxPortOptions(m_roots.roots());
    SerialPort p([](std::function<void()>) {}, std::move(options));
    p.OnProcessError = [&](const SerialReport& r) { errorNumber = r.errorNumber; };
    p.setCommPort("COM1");
    p.setActive(true);
    if (p.Active()) return 11;
    return errorNumber == EACCES ? 0 : 12;
  });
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
    forgetReceived();
    sim.sendRaw(c.bytes, c.paced);
    ASSERT_TRUE(waitForBytes(c.bytes.size()));
    m_loop.runFor(400ms);  // nothing more may follow
    EXPECT_EQ(received(), c.bytes);
    if (c.firstCluster)
      EXPECT_EQ(m_clusters.front().size(), c.firstCluster);
    else
      EXPECT_GE(m_clusters.front().size(), 3072u);
    expectOneClusterPerHandOff();
  }

  // No answer at all: nothing is announced and nothing is reported.
  forgetReceived();
  port().SendText(device::readCommand("07"));
  m_loop.runFor(700ms);
  EXPECT_TRUE(m_clusters.empty());
  EXPECT_TRUE(reports().empty());
}

TEST_F(FaultTest, AFloodArrivesCompleteInBoundedClustersAndTheLineStaysUsable) {
  sim::Simulator sim;
  mapCom1(sim.path());
  // A handler that takes its time: a receiver that read on before it returned
  // would have piled up clusters meanwhile.
  m_whileHandling = [] { std::this_thread::sleep_for(1ms); };
  port().setActive(true);
  const std::string flood = test::floodBytes();
  sim.sendRaw(flood, /*paced=*/false);
  ASSERT_TRUE(waitForBytes(flood.size(), 60s));
  m_loop.runFor(400ms);  // nothing more may follow
  EXPECT_EQ(m_receivedSize, flood.size()) << "bytes across all clusters";
  EXPECT_TRUE(received() == flood) << "every byte, in order";

  // Reading stops once the cluster size is reached, so a cluster is at most
  // one byte short of it plus one read of up to 4096 bytes.
  const std::size_t largestAllowed = port().settings().ClusterSize - 1 + 4096;
  for (std::size_t i = 0; i < m_clusters.size(); ++i) {
    ASSERT_LE(m_clusters[i].size(), largestAllowed) << "cluster " << i << " of " << m_clusters.size();
  }
  EXPECT_GE(m_clusters.size(), flood.size() / largestAllowed);
  expectOneClusterPerHandOff();
  EXPECT_EQ(std::count(m_errors.begin(), m_errors.end(), 0), static_cast<std::ptrdiff_t>(m_errors.size()))
      << "no line errors on a pseudo-terminal";

  m_whileHandling = nullptr;
  forgetReceived();
  port().SendText(device::readCommand("00"));
  ASSERT_TRUE(waitForBytes(21));
  EXPECT_THAT(m_clusters.back(), MatchesRegex(kFreshReply));
  EXPECT_TRUE(reports().empty());
}

TEST_F(FaultTest, RapidCommandsAllReachTheDeviceInOrder) {
  sim::SimOptions options;
  options.silent = true;
  sim::Simulator sim(options);
  mapCom1(sim.path());
  port().setActive(true);
  std::string expected;
  for (int i = 0; i < 10; ++i) {
    const std::string address = device::addressText(i);
    port().SendText(device::readCommand(address));
    expected += device::readCommand(address);
  }
  ASSERT_TRUE(sim.waitForReceived(expected.size(), 5s));
  EXPECT_EQ(sim.received(), expected);
  EXPECT_TRUE(reports().empty());
}

// ---- writing into a line that does not drain ----

TEST_F(FaultTest, ATextThatMissesItsWriteLimitIsDroppedAndTheNextStillGoesOut) {
  // Nobody reads the other end, so the line fills up partway through the first text.
  test::BarePty pty;
  mapCom1(pty.slavePath());
  constexpr auto kLimit = 3s;
  m_settings.WTOCharDelayTime = 0;  // the same limit for every text, whatever its length
  m_settings.WTOExtraDelayTime = std::chrono::milliseconds(kLimit).count();
  port().setActive(true);
  ASSERT_TRUE(port().Active());

  const std::string tooMuch = test::floodBytes();  // far more than a pseudo-terminal holds
  const std::string next = device::readCommand("00");
  const auto queuedAt = Clock::now();
  port().SendText(tooMuch);
  port().SendText(next);  // queued at once, but its writing starts only when the first text is given up
  ASSERT_TRUE(m_loop.runUntil([&] { return reportsOf(Kind::WriteTimedOut) > 0; }, 30s));
  const auto givenUpAt = firstReportTime(Kind::WriteTimedOut);
  ASSERT_TRUE(givenUpAt);
  EXPECT_GE(*givenUpAt - queuedAt, kLimit) << "given up before its limit had run";
  const SerialReport timedOut = reports().front();
  EXPECT_EQ(timedOut.kind, Kind::WriteTimedOut);
  EXPECT_EQ(timedOut.errorNumber, ETIMEDOUT);
  EXPECT_EQ(timedOut.devicePath, m_roots.devPath("COM1"));
  EXPECT_NE(timedOut.message.find("COM1"), std::string::npos) << timedOut.message;

  // Only now does the line drain. `next` has been waiting for about one limit
  // already; counted from its queueing it would be given up too.
  std::string arrived;
  ASSERT_TRUE(pty.readUntil(
      arrived, [&](const std::string& bytes) { return bytes.ends_with(next); }, 10s))
      << arrived.size() << " bytes arrived, not ending in the next text";
  pty.readUntil(
      arrived, [](const std::string&) { return false; }, 300ms);  // nothing more may follow
  ASSERT_GE(arrived.size(), next.size());
  const std::size_t firstPart = arrived.size() - next.size();
  EXPECT_EQ(arrived.substr(firstPart), next);
  EXPECT_LT(firstPart, tooMuch.size()) << "the rest of the text that missed its limit is dropped";
  EXPECT_TRUE(arrived.compare(0, firstPart, tooMuch, 0, firstPart) == 0) << "what went out of it, in order";
  EXPECT_EQ(reportsOf(Kind::WriteTimedOut), 1) << "the next text made its own limit";
  EXPECT_TRUE(port().Active());
}

// ---- closing while the receiver is stuck ----

// Holds the receiver inside its hand-off of a cluster until opened, as a
// user-interface thread that never takes the announcement would.
class HandOffGate {
 public:
  // Waits until the receiver is held; false if it never came.
  bool waitUntilHolding(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [this] { return m_holding; });
  }
  void open() {
    std::lock_guard lock(m_mutex);
    m_open = true;
    m_changed.notify_all();
  }
  // Posts to `loop` once the gate is open. Shares the gate, which must outlive the port.
  static SerialPort::Dispatcher dispatcher(const std::shared_ptr<HandOffGate>& gate, EventLoop& loop) {
    return [gate, &loop](std::function<void()> fn) {
      {
        std::unique_lock lock(gate->m_mutex);
        gate->m_holding = true;
        gate->m_changed.notify_all();
        // Bounded, so that a close that waited for ever fails the test instead of hanging it.
        gate->m_changed.wait_for(lock, 20s, [&] { return gate->m_open; });
      }
      loop.post(std::move(fn));
    };
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_holding = false;
  bool m_open = false;
};

TEST_F(FaultTest, ClosingWhileTheReceiverCannotGoIdleIsReportedAndDoesNotHang) {
  sim::Simulator sim;
  mapCom1(sim.path());
  const auto gate = std::make_shared<HandOffGate>();
  m_dispatcher = HandOffGate::dispatcher(gate, m_loop);
  port().setActive(true);
  port().SendText(device::readCommand("00"));
  ASSERT_TRUE(gate->waitUntilHolding(10s)) << "the reply was never cut";

  const auto start = Clock::now();
  port().setActive(false);
  const auto took = Clock::now() - start;
  gate->open();
  EXPECT_FALSE(port().Active());
  EXPECT_LT(took, 10s) << "a hang, not a speed check";
  ASSERT_EQ(reportsOf(Kind::ReceiverNotIdle), 1);
  const SerialReport stuck = reports().front();
  EXPECT_NE(stuck.message.find("COM1"), std::string::npos) << stuck.message;

  // Let go, the receiver hands over the reply it had cut, and the port opens and works again.
  ASSERT_TRUE(waitForBytes(21));
  EXPECT_THAT(m_clusters.front(), MatchesRegex(kFreshReply));
  port().setActive(true);
  ASSERT_TRUE(port().Active());
  port().SendText(device::readCommand("00"));
  ASSERT_TRUE(waitForBytes(42));
  EXPECT_THAT(m_clusters.back(), MatchesRegex(kFreshReply));
  EXPECT_EQ(reports().size(), 1u);
}

}  // namespace
}  // namespace battery::serial
