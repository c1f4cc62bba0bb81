// COM-name mapping against a fake sysfs and /dev built in a temporary directory.
#include "platform/serial/linux/port_names.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/pty.h"
#include "tests/support/temp_roots.h"

namespace battery::serial {
namespace {

namespace fs = std::filesystem;

class PortNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_roots.sysClassTty = (m_dir.path() / "sys/class/tty").string();
    m_roots.dev = (m_dir.path() / "dev").string();
    fs::create_directories(m_roots.sysClassTty);
    fs::create_directories(m_roots.dev);

    // Serial-core ports; type 0 is a slot without a UART.
    addSerialCore("ttyS0", "4\n");
    addSerialCore("ttyS1", "0\n");
    addSerialCore("ttyS10", "4\n");
    addSerialCore("ttyS2", " 4 \n");
    addSerialCore("ttyAMA0", "1\n");
    addSerialCore("ttyS3", "4\n", /*withNode=*/false);
    addSerialCore("ttyS4", "garbage\n");
    // Adapters, as in real sysfs: symlinks to device directories.
    addAdapter("ttyUSB1");
    addAdapter("ttyUSB0");
    addAdapter("ttyACM0");
    addAdapter("ttyUSB2", /*withNode=*/false);
    // A virtual console: no type file.
    fs::create_directories(sysDir("tty0"));
    touch(devNode("tty0"));
  }

  // Administrator links: one to a real node, one dangling.
  void addLinks() const {
    fs::create_symlink(devNode("ttyUSB1"), devNode("COM5"));
    fs::create_symlink(devNode("ttyUSB9"), devNode("COM7"));
  }

  fs::path sysDir(const std::string& name) const { return fs::path(m_roots.sysClassTty) / name; }
  std::string devNode(const std::string& name) const { return (fs::path(m_roots.dev) / name).string(); }

  static void touch(const fs::path& path, const std::string& content = {}) { std::ofstream(path) << content; }

  void addSerialCore(const std::string& name, const std::string& type, bool withNode = true) {
    fs::create_directories(sysDir(name) / "device");
    touch(sysDir(name) / "type", type);
    if (withNode) touch(devNode(name));
  }

  void addAdapter(const std::string& name, bool withNode = true) {
    const fs::path target = m_dir.path() / "sys/devices/usb" / name;
    fs::create_directories(target / "device");
    fs::create_directory_symlink(target, sysDir(name));
    if (withNode) touch(devNode(name));
  }

  test::TempDir m_dir{"port-names"};
  PortRoots m_roots;
};

TEST_F(PortNamesTest, EnumeratesOnBoardThenAdaptersInNaturalOrder) {
  const std::vector<std::string> expected = {
      devNode("ttyAMA0"), devNode("ttyS0"),   devNode("ttyS2"),   devNode("ttyS10"),
      devNode("ttyACM0"), devNode("ttyUSB0"), devNode("ttyUSB1"),
  };
  EXPECT_EQ(enumerateSerialPorts(m_roots), expected);
}

struct NameCase {
  std::string name;
  std::optional<std::string> node;  // relative to the fake /dev; nothing: unmappable
};

TEST_F(PortNamesTest, WithoutLinksNumbersCountThePortsPresent) {
  EXPECT_EQ(comRule(m_roots), ComRule::Counted);
  EXPECT_TRUE(comLinkNumbers(m_roots).empty());
  const NameCase cases[] = {
      {"COM1", "ttyAMA0"},
      {"COM4", "ttyS10"},
      {"COM5", "ttyACM0"},
      {"COM6", "ttyUSB0"},
      {"COM7", "ttyUSB1"},
      {"COM8", std::nullopt},  // only seven ports
      {"COM999", std::nullopt},
      {"COM0", std::nullopt},
      {"COM01", std::nullopt},
      {"COM 1", std::nullopt},
      {"com1", std::nullopt},
      {"COM1 ", std::nullopt},
      {"COM+1", std::nullopt},
      {"COM-1", std::nullopt},
      {"COM1000", std::nullopt},
      {"COM", std::nullopt},
      {"", std::nullopt},
      {"../etc/passwd", std::nullopt},
      {"COM1/../x", std::nullopt},
      {std::string("COM1\0", 5), std::nullopt},
      {"COM1" + std::string(296, 'x'), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("name \"" + c.name + "\"");
    const auto expected = c.node ? std::optional<std::string>(devNode(*c.node)) : std::nullopt;
    EXPECT_EQ(resolvePortName(c.name, m_roots), expected);
  }
}

// Once a machine names its ports by links, a number without one is no port:
// counting would hand an unplugged adapter's number to another device.
TEST_F(PortNamesTest, WithLinksNumbersFollowTheLinksOnly) {
  addLinks();
  EXPECT_EQ(comRule(m_roots), ComRule::LinksOnly);
  EXPECT_EQ(comLinkNumbers(m_roots), (std::vector<int>{5, 7}));
  const NameCase cases[] = {
      {"COM5", "COM5"},       {"COM7", "COM7"},  // dangling link: still the link, never another port
      {"COM1", std::nullopt},                    // would be ttyAMA0 by counting
      {"COM6", std::nullopt},                    // would be ttyUSB0 by counting
      {"COM8", std::nullopt}, {"COM05", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("name \"" + c.name + "\"");
    const auto expected = c.node ? std::optional<std::string>(devNode(*c.node)) : std::nullopt;
    EXPECT_EQ(resolvePortName(c.name, m_roots), expected);
  }
}

// An administrator's udev rules name two adapters; one is unplugged and its link goes.
TEST_F(PortNamesTest, AnUnpluggedAdaptersNumberNamesNoPort) {
  fs::create_symlink(devNode("ttyUSB0"), devNode("COM2"));
  fs::create_symlink(devNode("ttyUSB1"), devNode("COM3"));
  EXPECT_EQ(resolvePortName("COM3", m_roots), devNode("COM3"));
  fs::remove(devNode("COM3"));
  EXPECT_EQ(resolvePortName("COM3", m_roots), std::nullopt) << "not the third port present";
  EXPECT_EQ(resolvePortName("COM2", m_roots), devNode("COM2"));
  fs::remove(devNode("COM2"));
  EXPECT_EQ(comRule(m_roots), ComRule::Counted) << "no links left: counting again";
  EXPECT_EQ(resolvePortName("COM3", m_roots), devNode("ttyS2"));
}

TEST_F(PortNamesTest, SkipsPortsWhoseNodeIsMissing) {
  fs::remove(devNode("ttyS2"));
  EXPECT_EQ(resolvePortName("COM3", m_roots), devNode("ttyS10"));
  EXPECT_EQ(enumerateSerialPorts(m_roots).size(), 6u);
}

// ---- what may be opened: never the system console, never what is no serial port ----

// The console as the kernel lists it, in the fake sysfs.
void setConsoles(const PortRoots& roots, const std::string& active, const std::string& frontTerminal = {}) {
  const fs::path sys(roots.sysClassTty);
  fs::create_directories(sys / "console");
  std::ofstream(sys / "console" / "active") << active << "\n";
  if (!frontTerminal.empty()) {
    fs::create_directories(sys / "tty0");
    std::ofstream(sys / "tty0" / "active") << frontTerminal << "\n";
  }
}

TEST_F(PortNamesTest, TheSystemConsolesAreTheActiveOnesWithTty0Followed) {
  using Names = std::vector<std::string>;
  EXPECT_EQ(systemConsoles(m_roots), Names{"console"}) << "no console list: /dev/console alone";
  setConsoles(m_roots, "ttyS0");
  EXPECT_EQ(systemConsoles(m_roots), (Names{"console", "ttyS0"}));
  setConsoles(m_roots, "ttyAMA0 ttyS1");
  EXPECT_EQ(systemConsoles(m_roots), (Names{"console", "ttyAMA0", "ttyS1"}));
  setConsoles(m_roots, "tty0 ttyS0", "tty2");
  EXPECT_EQ(systemConsoles(m_roots), (Names{"console", "tty2", "tty0", "ttyS0"}));
}

// A COM link is judged by what it leads to, exactly as that path would be.
TEST_F(PortNamesTest, TheConsoleAndNonSerialNodesAreRefusedByPathAndByLink) {
  setConsoles(m_roots, "tty0 ttyS0", "tty2");
  fs::create_directories(sysDir("tty2"));  // a virtual terminal: no device behind it
  touch(devNode("tty2"));
  touch(devNode("console"));
  touch(devNode("ptmx"));
  touch(m_dir.path() / "plain-file", "not a port");
  test::BarePty pty;
  fs::create_symlink(devNode("ttyS0"), devNode("COM1"));
  fs::create_symlink(devNode("ptmx"), devNode("COM2"));
  fs::create_symlink(m_dir.path() / "plain-file", devNode("COM3"));
  fs::create_symlink(m_dir.path(), devNode("COM4"));
  fs::create_symlink(devNode("ttyS2"), devNode("COM5"));
  fs::create_symlink(devNode("tty2"), devNode("COM6"));
  fs::create_symlink(pty.slavePath(), devNode("COM8"));
  fs::create_symlink(devNode("ttyUSB9"), devNode("COM9"));

  const auto leadsTo = [&](const std::string& node, const std::string& what) {
    return "it leads to " + node + ", which " + what;
  };
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {devNode("ttyS2"), std::nullopt},
      {devNode("ttyUSB0"), std::nullopt},
      {pty.slavePath(), std::nullopt},
      {devNode("ttyS0"), "it is the system console"},
      {devNode("tty2"), "it is the system console"},  // the virtual terminal in front
      {devNode("tty0"), "it is the system console"},
      {devNode("console"), "it is the system console"},
      {devNode("ptmx"), "not a serial port"},
      {devNode("COM1"), leadsTo(devNode("ttyS0"), "is the system console")},
      {devNode("COM2"), leadsTo(devNode("ptmx"), "is not a serial port")},
      {devNode("COM3"), leadsTo((m_dir.path() / "plain-file").string(), "is not a serial port")},
      {devNode("COM4"), leadsTo(m_dir.path().string(), "is a directory")},
      {devNode("COM5"), std::nullopt},
      {devNode("COM6"), leadsTo(devNode("tty2"), "is the system console")},
      {devNode("COM8"), std::nullopt},
      {devNode("COM9"), std::nullopt},  // dangling: opening reports it
      {m_dir.path().string(), "a directory, not a serial port"},
  };
  for (const auto& [path, why] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(whyNotASerialPort(path, m_roots), why);
  }
}

// A node of another name for the console's device is still the console.
TEST_F(PortNamesTest, TheConsoleIsKnownByItsDeviceNumberToo) {
  test::BarePty pty;
  ASSERT_TRUE(test::makeSystemConsole(m_roots.sysClassTty, pty.slavePath()));
  struct stat info {};
  ASSERT_EQ(::stat(pty.slavePath().c_str(), &info), 0);
  fs::create_symlink(pty.slavePath(), devNode("COM1"));

  EXPECT_TRUE(isSystemConsoleDevice(info.st_rdev, m_roots));
  EXPECT_TRUE(isSystemConsole(pty.slavePath(), m_roots));
  EXPECT_EQ(whyNotASerialPort(pty.slavePath(), m_roots), "it is the system console");
  EXPECT_EQ(whyNotASerialPort(devNode("COM1"), m_roots),
            "it leads to " + pty.slavePath() + ", which is the system console");

  setConsoles(m_roots, "ttyS1");
  EXPECT_FALSE(isSystemConsole(pty.slavePath(), m_roots)) << "the console moved away";
  EXPECT_EQ(whyNotASerialPort(devNode("COM1"), m_roots), std::nullopt);
}

TEST(PortNames, MissingRootsYieldNothing) {
  const PortRoots nowhere{"/nonexistent/sys/class/tty", "/nonexistent/dev"};
  EXPECT_TRUE(enumerateSerialPorts(nowhere).empty());
  EXPECT_EQ(resolvePortName("COM1", nowhere), std::nullopt);
}

}  // namespace
}  // namespace battery::serial
