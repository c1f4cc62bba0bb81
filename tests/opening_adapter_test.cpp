// OpeningAdapter, the one rule by which both windows keep the last failure on
// a port until an opening of that port works: driven as the handlers drive it
// (setCommPort, then setActive(true) on every read), on a real SerialPort.
// COM5 is linked to a bare pseudo-terminal and opens; COM6 to nothing and fails.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/serial_port_adapter.h"
#include "platform/serial/serial_port.h"
#include "tests/support/pty.h"
#include "tests/support/temp_roots.h"

namespace {

using battery::app::OpeningAdapter;
using battery::serial::SerialPort;
using battery::serial::SerialReport;

struct Step {
  const char* what;
  const char* port;  // set before the read; nullptr: the window closes the port
  bool opened;       // the adapter says an opening of `port` worked
};

class OpeningAdapterTest : public ::testing::Test {
 protected:
  OpeningAdapterTest() {
    roots.link("COM5", pty.slavePath());
    roots.link("COM6", roots.devPath("nothing-here"));
    SerialPort::Options options;
    options.system = battery::serial::linuxPortOptions(roots.roots());
    port = std::make_unique<SerialPort>([](const std::function<void()>&) {}, std::move(options));
    port->OnProcessError = [this](const SerialReport& report) { failures.push_back(report.portName); };
  }

  // One read as the window does it, or the window closing the port; the names the adapter called opened.
  std::vector<std::string> run(const Step& step) {
    opened.clear();
    if (step.port == nullptr) {
      adapter.setActive(false);
    } else {
      adapter.setCommPort(step.port);
      adapter.setActive(true);
    }
    return opened;
  }

  battery::test::BarePty pty;
  battery::test::TempRoots roots;
  std::unique_ptr<SerialPort> port;
  std::vector<std::string> failures;
  std::vector<std::string> opened;
  OpeningAdapter adapter{[this]() -> SerialPort& { return *port; },
                         [this](const std::string& name) { opened.push_back(name); }};
};

TEST_F(OpeningAdapterTest, OnlyAnOpeningThatWorksSettlesTheLastFailure) {
  const Step steps[] = {
      {"a failed opening keeps the failure", "COM6", false},
      {"a second failed opening of the same port", "COM6", false},
      {"the first opening that works", "COM5", true},
      {"a read on the port already open is no opening", "COM5", false},
      {"another port that fails, while COM5 is open", "COM6", false},
      {"COM5 again after that: a new opening", "COM5", true},
      {"the window closes the port", nullptr, false},
      {"opened again after closing", "COM5", true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const std::vector<std::string> expected =
        step.opened ? std::vector<std::string>{step.port} : std::vector<std::string>{};
    EXPECT_EQ(run(step), expected);
    if (step.port != nullptr) {
      EXPECT_EQ(port->Active(), std::string(step.port) == "COM5");
    }
  }
  // Each failure was reported on its port's name, where a window keeps it.
  EXPECT_FALSE(failures.empty());
  for (const std::string& name : failures) EXPECT_EQ(name, "COM6");
}

}  // namespace
