// COM-name mapping against a fake sysfs and /dev built in a temporary directory.
#include "platform/serial/posix/port_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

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
    // Administrator links: one to a real node, one dangling.
    fs::create_symlink(devNode("ttyUSB1"), devNode("COM5"));
    fs::create_symlink(devNode("ttyUSB9"), devNode("COM7"));
  }

  fs::path sysDir(const std::string& name) const { return fs::path(m_roots.sysClassTty) / name; }
  std::string devNode(const std::string& name) const { return (fs::path(m_roots.dev) / name).string(); }

  static void touch(const fs::path& path, const std::string& content = {}) { std::ofstream(path) << content; }

  void addSerialCore(const std::string& name, const std::string& type, bool withNode = true) {
    fs::create_directories(sysDir(name));
    touch(sysDir(name) / "type", type);
    if (withNode) touch(devNode(name));
  }

  void addAdapter(const std::string& name, bool withNode = true) {
    const fs::path target = m_dir.path() / "sys/devices/usb" / name;
    fs::create_directories(target);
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

TEST_F(PortNamesTest, ResolvesNames) {
  struct Case {
    std::string name;
    std::optional<std::string> node;  // relative to the fake /dev; nothing: unmappable
  };
  const Case cases[] = {
      {"COM1", "ttyAMA0"},
      {"COM4", "ttyS10"},
      {"COM5", "COM5"},  // the link wins over the fifth enumerated port
      {"COM6", "ttyUSB0"},
      {"COM7", "COM7"},        // dangling link: still the link, never another port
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

TEST_F(PortNamesTest, SkipsPortsWhoseNodeIsMissing) {
  fs::remove(devNode("ttyS2"));
  EXPECT_EQ(resolvePortName("COM3", m_roots), devNode("ttyS10"));
  EXPECT_EQ(enumerateSerialPorts(m_roots).size(), 6u);
}

TEST(PortNames, MissingRootsYieldNothing) {
  const PortRoots nowhere{"/nonexistent/sys/class/tty", "/nonexistent/dev"};
  EXPECT_TRUE(enumerateSerialPorts(nowhere).empty());
  EXPECT_EQ(resolvePortName("COM1", nowhere), std::nullopt);
}

TEST(PortNames, ComNumber) {
  const std::pair<std::string_view, std::optional<int>> cases[] = {
      {"COM1", 1},    {"COM7", 7},     {"COM10", 10}, {"COM999", 999}, {"COM0", {}},   {"COM", {}},
      {"COM007", {}}, {"COM1000", {}}, {"COMx", {}},  {"CoM1", {}},    {"\tCOM1", {}}, {"COM1a", {}},
  };
  for (const auto& [name, number] : cases) {
    EXPECT_EQ(comNumber(name), number) << name;
  }
}

}  // namespace
}  // namespace battery::serial
