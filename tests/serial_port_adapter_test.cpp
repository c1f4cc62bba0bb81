// SerialPort behind the handlers' Port: each call reaches the port unchanged,
// and with a Current, the port in use at the time of the call. No port is
// opened: the names here map to no device.
#include "app/serial_port_adapter.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/serial/serial_port.h"

namespace {

using battery::app::SerialPortAdapter;
using battery::serial::SerialPort;
using battery::serial::SerialReport;

// A port whose announcements would be dropped (none come: it never opens) and whose reports are kept.
struct ClosedPort {
  ClosedPort() {
    port.OnProcessError = [this](const SerialReport& report) { reports.push_back(report.kind); };
  }
  SerialPort port{[](const std::function<void()>&) {}};
  std::vector<SerialReport::Kind> reports;
};

TEST(SerialPortAdapter, ForwardsEachCall) {
  ClosedPort closed;
  SerialPortAdapter adapter(closed.port);
  EXPECT_EQ(&adapter.serialPort(), &closed.port);

  adapter.setCommPort("COMx");
  EXPECT_EQ(closed.port.CommPort(), "COMx");
  adapter.setActive(true);
  EXPECT_FALSE(closed.port.Active());
  adapter.setActive(false);
  adapter.SendText("DRC,00\r");
  EXPECT_EQ(closed.reports,
            (std::vector<SerialReport::Kind>{SerialReport::Kind::NameNotMappable, SerialReport::Kind::WriteFailed}));

  EXPECT_EQ(adapter.FirstClusterSize(), -1);
  EXPECT_EQ(adapter.FirstClusterError(), -1);
  EXPECT_EQ(adapter.TakeFirstCluster(), "");
}

TEST(SerialPortAdapter, FollowsTheCurrentPort) {
  ClosedPort first;
  ClosedPort second;
  SerialPort* current = &first.port;
  SerialPortAdapter adapter([&]() -> SerialPort& { return *current; });

  adapter.setCommPort("COM5");
  current = &second.port;
  adapter.setCommPort("COM6");
  EXPECT_EQ(first.port.CommPort(), "COM5");
  EXPECT_EQ(second.port.CommPort(), "COM6");
  EXPECT_EQ(&adapter.serialPort(), &second.port);
}

}  // namespace
