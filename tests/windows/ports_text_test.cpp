// battery-age-cli ports on Windows: a port's access is unknown until it is
// opened, and the listing says so rather than "read and write".
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "cli/cli.h"
#include "platform/serial/win32/port_listing.h"

namespace battery::cli {
namespace {

TEST(PortsOnWindows, AccessIsUnknownUntilOpened) {
  serial::PortDetails device;
  device.friendlyName = "USB Serial Port (COM3)";
  const auto ports = serial::presentPorts({{3, device}}, {{3, "\\Device\\VCP0"}});

  std::ostringstream text;
  printPorts(text, ports, false);
  EXPECT_EQ(text.str(),
            "COM3  \\\\.\\COM3 -> \\Device\\VCP0\n"
            "      name    USB Serial Port (COM3)\n"
            "      access  unknown until opened\n");

  std::ostringstream json;
  printPorts(json, ports, true);
  EXPECT_NE(json.str().find("\"access\":{\"allowed\":null,\"error\":null,"), std::string::npos) << json.str();
}

}  // namespace
}  // namespace battery::cli
