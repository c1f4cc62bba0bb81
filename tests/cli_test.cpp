// battery-age-cli in-process: arguments and exit codes, the commands against
// the simulated device on a pty, and the port listing on a fake sysfs.
#include "cli/cli.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "device/commands.h"
#include "sim/simulator.h"
#include "tests/support/as_nobody.h"
#include "tests/support/run_cli.h"
#include "tests/support/temp_roots.h"

namespace battery::cli {
namespace {

using serial::AccessDetails;
using serial::accessHint;
using serial::accessOf;
using serial::listPorts;
using serial::PortDetails;

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using test::TempDir;
using test::TempRoots;

using Result = test::CliResult;
using test::runCliWith;
// The CLI on ports looked up under fake roots.
Result runCliWith(const std::vector<std::string>& args, const serial::PortRoots& roots) {
  return test::runCliWith(args, serial::linuxPortOptions(roots));
}

// ---- arguments and exit codes ----

TEST(CliArguments, ExitCodesAndMessages) {
  // The roots stay empty, so "ports" finds nothing and COM9 names no port, whatever devices the
  // machine running the test has.
  const TempRoots roots;
  const serial::PortRoots empty = roots.roots();
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string text;  // expected in stdout (code 0) or stderr
  };
  // Rows with code 2 fail on their arguments alone; rows with code 3 pass that stage and fail on
  // the port. "--address=3" with COM9, for example, is valid input, so the message is about the
  // missing port and not about the address. The /dev paths in the code 3 rows are given in full,
  // so they name real paths of the machine and not entries under the fake roots.
  const Case cases[] = {
      {{"--help"}, 0, "Exit codes:"},
      {{"read", "-h"}, 0, "Usage: battery-age-cli"},
      {{"help"}, 0, "6  no answer"},
      {{"--version"}, 0, "battery-age-cli 1.0.0.0"},
      {{"ports"}, 0, "no serial ports found"},
      {{"ports", "--json"}, 0, "[]"},
      {{}, 2, "no command given"},
      {{"frobnicate"}, 2, "unknown command 'frobnicate'"},
      {{"read", "scan"}, 2, "unexpected argument 'scan'"},
      {{"read", "--verbose"}, 2, "unknown option '--verbose'"},
      {{"read", "--address", "03"}, 2, "read needs --port"},
      {{"reset", "--port", "COM1"}, 2, "reset needs --address"},
      {{"scan"}, 2, "scan needs --port"},
      {{"read", "--port"}, 2, "--port needs a value"},
      {{"read", "--port", "COM1", "--port", "COM2", "--address", "03"}, 2, "--port given twice"},
      {{"ports", "--port", "COM1"}, 2, "ports takes no --port"},
      {{"scan", "--port", "COM1", "--address", "03"}, 2, "scan takes no --address"},
      {{"ports", "--json=yes"}, 2, "--json takes no value"},
      {{"read", "--port", "COM0", "--address", "03"}, 2, "--port: expected COM<n>"},
      {{"read", "--port", "ttyUSB0", "--address", "03"}, 2, "--port: expected COM<n>"},
      {{"read", "--port", "/dev/", "--address", "03"}, 3, "/dev/: a directory, not a serial port"},
      {{"read", "--port", "/dev/" + std::string(80, 'x'), "--address", "03"}, 2, "--port: expected COM<n>"},
      {{"read", "--port", "COM1", "--address", "32"}, 2, "--address: expected 00 to 31, got '32'"},
      {{"read", "--port", "COM1", "--address", "003"}, 2, "--address: expected 00 to 31"},
      {{"read", "--port", "COM1", "--address", "-1"}, 2, "--address: expected 00 to 31, got '-1'"},
      {{"read", "--port", "COM1", "--address", ""}, 2, "--address: expected 00 to 31"},
      {{"read", "--port", "COM1", "--address", "03", "--timeout", "0"}, 2, "--timeout: expected 1 to 600000"},
      {{"read", "--port", "COM1", "--address", "03", "--timeout", "600001"}, 2, "--timeout: expected"},
      {{"read", "--port", "COM1", "--address", "03", "--timeout", "1e3"}, 2, "--timeout: expected"},
      {{"read", "--port=COM9", "--address=3"}, 3, "cannot open COM9: no serial port has this name"},
      {{"scan", "--port", "/dev/null"}, 3, "not a serial port"},
      // Refused before it is opened: a terminal that is no serial port keeps its settings.
      {{"read", "--port", "/dev/ptmx", "--address", "03"}, 3, "cannot open /dev/ptmx: not a serial port"},
      {{"reset", "--port", "/dev/battery-age-no-such-node", "--address", "00"}, 3, "No such file or directory"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& arg : c.args) line += arg + " ";
    SCOPED_TRACE(line);
    const Result result = runCliWith(c.args, empty);
    EXPECT_EQ(result.code, c.code) << result.err;
    // Output goes to one stream per run: a command that succeeds leaves stderr empty, and one that
    // fails leaves stdout empty and puts a single prefixed line on stderr.
    if (c.code == 0) {
      EXPECT_NE(result.out.find(c.text), std::string::npos) << result.out;
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_EQ(result.out, "");
      EXPECT_TRUE(result.err.starts_with("battery-age-cli: ")) << result.err;
      EXPECT_NE(result.err.find(c.text), std::string::npos) << result.err;
      EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << "one line: " << result.err;
    }
  }
}

TEST(CliArguments, ParsesValuesIntoTheCommand) {
  // Mixes the accepted forms on purpose: an option ahead of the command word, a value joined with
  // "=", and values given as the next argument.
  const std::vector<std::string> args = {"--json", "read",   "--address=7", "--timeout",
                                         "1500",   "--port", "/dev/ttyUSB0"};
  const ParsedArguments parsed = parseArguments(args);
  // Stops here on a parse error, so that the error text is reported by itself and not followed by
  // a mismatch for each field.
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.command.action, Action::Read);
  EXPECT_EQ(parsed.command.port, "/dev/ttyUSB0");
  // One digit is padded to two, "7" to "07", because the device command carries the address as two
  // digits.
  EXPECT_EQ(parsed.command.address, "07");
  EXPECT_EQ(parsed.command.timeout, 1500ms);
  EXPECT_TRUE(parsed.command.json);

  const std::vector<std::string> scan = {"scan", "--port", "COM12"};
  EXPECT_EQ(parseArguments(scan).command.timeout, kDefaultReplyTimeout);
}

TEST(CliExitCodes, PortReportsMapByKindAndErrno) {
  using Kind = serial::SerialReport::Kind;
  // For OpenFailed the errno decides the exit code: missing rights, a busy port and a missing or
  // unsuitable node each have their own, and EIO falls to the I/O error. ENOTTY counts as no such
  // port, since a node that is no terminal is no serial port. PortBusy is listed with both errno
  // values because a held flock gives EWOULDBLOCK, while an exclusively opened terminal gives
  // EBUSY.
  const std::tuple<Kind, int, ExitCode> cases[] = {
      {Kind::NameNotMappable, ENOENT, ExitCode::NoSuchPort},
      {Kind::PortBusy, EBUSY, ExitCode::PortBusy},
      {Kind::PortBusy, EWOULDBLOCK, ExitCode::PortBusy},
      {Kind::OpenFailed, EACCES, ExitCode::NoRights},
      {Kind::OpenFailed, EPERM, ExitCode::NoRights},
      {Kind::OpenFailed, EBUSY, ExitCode::PortBusy},
      {Kind::OpenFailed, ENOENT, ExitCode::NoSuchPort},
      {Kind::OpenFailed, ENODEV, ExitCode::NoSuchPort},
      {Kind::OpenFailed, ENXIO, ExitCode::NoSuchPort},
      {Kind::OpenFailed, ENOTTY, ExitCode::NoSuchPort},
      {Kind::OpenFailed, EIO, ExitCode::IoError},
      {Kind::SettingsRefused, EINVAL, ExitCode::IoError},
      {Kind::WriteTimedOut, ETIMEDOUT, ExitCode::IoError},
      {Kind::HangUp, EIO, ExitCode::IoError},
      {Kind::ReadFailed, EIO, ExitCode::IoError},
  };
  for (const auto& [kind, error, code] : cases) {
    // Kind and errno are what varies; the port name, the device path and the text are the same in
    // each row and must not affect the code.
    const serial::SerialReport report{kind, "COM1", "/dev/ttyS0", error, "x"};
    EXPECT_EQ(exitCodeFor(report), code) << static_cast<int>(kind) << " errno " << error;
  }
}

// ---- the commands against the simulated device ----

class CliDeviceTest : public ::testing::Test {
 protected:
  // COM1 in the fake /dev leads to `sim`.
  serial::PortRoots rootsFor(const sim::Simulator& sim) {
    // CommandsAgainstTheSimulator calls this once per case on the same m_roots, so the link made
    // here has to replace the COM1 left by the case before, whose simulator is gone.
    m_roots.link("COM1", sim.path());
    return m_roots.roots();
  }

  // gtest constructs a new fixture for each test, so a link made in one test is not seen by the
  // next.
  TempRoots m_roots;
};

TEST_F(CliDeviceTest, CommandsAgainstTheSimulator) {
  struct Case {
    std::string name;
    sim::SimOptions sim;
    std::vector<std::string> args;  // "PTY" stands for the simulator's own path
    int code;
    std::string out;  // stdout starts with this
    std::string err;  // stderr contains this (empty: stderr stays empty)
  };
  // The literal is split after \xbc because a hex escape takes in every hex digit that follows:
  // joined, the "c" of "ckgesetzt" would make it \xbcc, which does not fit a char. The two escaped
  // bytes are the UTF-8 form of the u with two dots.
  const std::string confirmed =
      "\nErfolgreich zur\xc3\xbc"
      "ckgesetzt\n";
  // Expected stdout is a prefix wherever the rest can vary. After a reset the counter runs on from
  // zero, so "0000 Tage 00:00:0" leaves the last digit of the seconds open, and the JSON row stops
  // before the device path, which differs from run to run. Silence ends in code 6 and a line that
  // goes down in code 7. The scan of the silent line takes a timeout of 1 to stay short, since it
  // has to wait out every address.
  const Case cases[] = {
      {"read by COM name",
       {.addresses = {"03", "17"}},
       {"read", "--port", "COM1", "--address", "17"},
       0,
       "0123 Tage 04:05:06 Stunden\n",
       ""},
      {"read by device path",
       {.addresses = {"03", "17"}},
       {"read", "--port", "PTY", "--address", "3"},
       0,
       "0123 Tage 04:05:06 Stunden\n",
       ""},
      {"read as JSON",
       {.addresses = {"03"}},
       {"read", "--port", "COM1", "--address", "03", "--json"},
       0,
       R"({"port":"COM1","device":")",
       ""},
      {"read of a silent address",
       {.addresses = {"03", "17"}},
       {"read", "--port", "COM1", "--address", "04"},
       6,
       "",
       "no answer from address 04 on COM1 ("},
      {"reset without an answer to the reset",
       {.addresses = {"03", "17"}},
       {"reset", "--port", "COM1", "--address", "17"},
       0,
       "0000 Tage 00:00:0",
       ""},
      {"reset answered at once",
       {.addresses = {"17"}, .resetReplyDelayMs = 0},
       {"reset", "--port", "PTY", "--address", "17"},
       0,
       "0000 Tage 00:00:0",
       ""},
      {"reset on a silent line",
       {.silent = true},
       {"reset", "--port", "COM1", "--address", "00"},
       6,
       "",
       "no answer from address 00"},
      {"line hangs up after the reset",
       {.hangUpAfter = 1},
       {"reset", "--port", "COM1", "--address", "00"},
       7,
       "",
       "hung up"},
      {"scan of a silent line",
       {.silent = true},
       {"scan", "--port", "COM1", "--timeout", "1"},
       6,
       "",
       "no address answered on COM1 ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a simulator of its own, destroyed at the end of the round, so counters and
    // received commands do not carry over.
    sim::Simulator sim(c.sim);
    // Works on a copy, because the table is const and the path that replaces "PTY" is known only
    // once the simulator is running.
    auto args = c.args;
    for (auto& arg : args) {
      if (arg == "PTY") arg = sim.path();
    }
    const Result result = runCliWith(args, rootsFor(sim));
    EXPECT_EQ(result.code, c.code) << result.err;
    EXPECT_TRUE(result.out.starts_with(c.out)) << result.out;
    if (c.err.empty()) {
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
    }
    // The confirmation has to be the last thing on stdout, after the reading that was read back,
    // and is expected just for resets that exit with 0.
    if (args[0] == "reset" && c.code == 0) {
      EXPECT_TRUE(result.out.ends_with(confirmed)) << result.out;
    }
  }
}

TEST_F(CliDeviceTest, ReadAsJsonCarriesTheRawReply) {
  sim::Simulator sim({.addresses = {"03"}});
  const Result result = runCliWith({"read", "--port", sim.path(), "--address", "03", "--json"}, rootsFor(sim));
  ASSERT_EQ(result.code, 0) << result.err;
  // Compares the whole line, so a renamed, added or reordered field fails here. The reply
  // "DRC:0123:04:05:06,03\r" is split into days "0123" and time "04:05:06", the display is built
  // from those two, and the raw reply follows with its CR escaped. Opened by path, the port has no
  // COM name, so "port" and "device" are the same.
  EXPECT_EQ(result.out, "{\"port\":\"" + sim.path() + "\",\"device\":\"" + sim.path() +
                            "\",\"address\":\"03\",\"display\":\"0123 Tage 04:05:06 Stunden\",\"days\":\"0123\","
                            "\"time\":\"04:05:06\",\"success_marker\":false,\"reply\":\"DRC:0123:04:05:06,03\\r\"}\n");
  EXPECT_EQ(sim.received(), device::readCommand("03"));
}

// A device that confirms the reset itself but reads back an unchanged
// counter: only the read-back's own reply may decide, so this is exit 1.
TEST_F(CliDeviceTest, ResetIsConfirmedOnlyByTheReadBack) {
  // With silent set the simulator answers nothing by itself, which leaves both answers to the
  // thread below.
  sim::Simulator sim({.addresses = {"17"}, .silent = true});
  const std::string reset = device::resetCommand("17");
  const std::string read = device::readCommand("17");
  // The waits count all bytes received so far, so the second one takes the length of both
  // commands. That way the zero is sent once the whole reset has come in, and the unchanged
  // counter once the whole read-back has.
  std::thread device([&] {
    if (sim.waitForReceived(reset.size(), 5s)) sim.sendRaw("DRC:0000:00:00:00,17\r", true);
    if (sim.waitForReceived(reset.size() + read.size(), 5s)) sim.sendRaw("DRC:0123:04:05:06,17\r", true);
  });
  const Result result = runCliWith({"reset", "--port", "COM1", "--address", "17", "--json"}, rootsFor(sim));
  // Joined ahead of the checks: the thread uses sim and both command strings by reference, and
  // destroying a std::thread that is still joinable ends the program.
  device.join();
  EXPECT_EQ(result.code, 1) << result.err;
  // The zero that answered the reset is reported under its own key, yet "confirmed" stays false,
  // because the read-back showed day count 0123.
  EXPECT_NE(result.out.find("\"reset_answer\":\"DRC:0000:00:00:00,17\\r\",\"confirmed\":false"), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("\"reply\":\"DRC:0123:04:05:06,17\\r\""), std::string::npos) << result.out;
  EXPECT_NE(result.err.find("reset of address 17 on COM1 ("), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("not confirmed"), std::string::npos) << result.err;
  // Exactly one reset followed by one read: neither command is repeated when the confirmation
  // fails.
  EXPECT_EQ(sim.received(), reset + read);
}

// A serial console on the line (a pty stands for it in the fake sysfs): by
// path or by COM link, nothing is opened and nothing is written onto it.
TEST_F(CliDeviceTest, TheSystemConsoleIsRefused) {
  sim::Simulator sim;
  // An ASSERT, because without the console entry in the fake sysfs there would be nothing to
  // refuse and the commands below would reach the simulator.
  ASSERT_TRUE(test::makeSystemConsole(m_roots.roots().sysClassTty, sim.path()));
  const auto roots = rootsFor(sim);
  // The wording depends on how the port was named. A path that is the console is called so
  // directly, while a COM name also shows its link and the terminal the link leads to.
  const std::pair<std::string, std::string> cases[] = {
      {sim.path(), "cannot open " + sim.path() + ": it is the system console"},
      {"COM1", "cannot open COM1 (" + m_roots.devPath("COM1") + "): it leads to " + sim.path() +
                   ", which is the system console"},
  };
  for (const auto& [port, message] : cases) {
    // The loop variable is a std::string made from each literal, so that it can be joined with +
    // in the trace below.
    for (const std::string command : {"read", "reset"}) {
      SCOPED_TRACE(command + " " + port);
      const Result result = runCliWith({command, "--port", port, "--address", "00"}, roots);
      EXPECT_EQ(result.code, 3);
      EXPECT_EQ(result.err, "battery-age-cli: " + message + "\n");
    }
  }
  const Result scan = runCliWith({"scan", "--port", "COM1"}, roots);
  EXPECT_EQ(scan.code, 3);
  EXPECT_NE(scan.err.find("is the system console"), std::string::npos) << scan.err;
  // Covers all five runs above, two commands by two names and the scan: not a single byte went
  // out.
  EXPECT_EQ(sim.received(), "");
}

TEST_F(CliDeviceTest, ABusyPortIsRefused) {
  sim::Simulator sim;
  // O_NOCTTY keeps the simulator's terminal from becoming the controlling terminal of the test
  // process.
  const int holder = ::open(sim.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  // flock locks belong to the open file and not to the process, so this lock stands in the way of
  // the CLI although both run in the same process. The descriptor has to stay open until the CLI
  // has returned, as closing it drops the lock.
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  const Result result = runCliWith({"read", "--port", "COM1", "--address", "00"}, rootsFor(sim));
  ::close(holder);
  EXPECT_EQ(result.code, 4);
  EXPECT_NE(result.err.find("port busy"), std::string::npos) << result.err;
}

TEST_F(CliDeviceTest, ScanListsExactlyTheAnsweringAddresses) {
  sim::Simulator sim({.addresses = {"03", "17"}});
  const Result result = runCliWith({"scan", "--port", "COM1"}, rootsFor(sim));
  EXPECT_EQ(result.code, 0) << result.err;
  // The counters run: 17 is read some seconds after 03, so only the minutes are fixed.
  std::istringstream lines(result.out);
  const std::string expected[] = {"address  battery age", "03       0123 Tage 04:05:", "17       0123 Tage 04:05:"};
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) got.push_back(line);
  // Has to stop on a mismatch, because the loop below indexes expected by the number of lines
  // received.
  ASSERT_EQ(got.size(), std::size(expected)) << result.out;
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i].starts_with(expected[i])) << got[i];
  // One command for each address from 00 to 31, including those that stay silent: nobody is
  // skipped and nobody is asked twice.
  EXPECT_EQ(sim.commands().size(), 32u);
}

TEST(CliOutput, ScanAsJson) {
  std::ostringstream out;
  // The second reply is too short to hold any field, so days and time come out empty and the
  // display keeps just its fixed words and spaces. Its byte 0x84 is no valid UTF-8 by itself and
  // is printed as the low opening quotation mark, which is what that byte means in Windows-1252.
  // printScan prints the entries it is given without judging whether they are readings.
  printScan(out, "COM1", "/dev/ttyUSB0", {{"03", "DRC:0000:00:00:00,03\r"}, {"17", "DR\x84"}});
  EXPECT_EQ(out.str(),
            "{\"port\":\"COM1\",\"device\":\"/dev/ttyUSB0\",\"devices\":["
            "{\"address\":\"03\",\"display\":\"0000 Tage 00:00:00 Stunden\",\"days\":\"0000\",\"time\":\"00:00:00\","
            "\"success_marker\":true,\"reply\":\"DRC:0000:00:00:00,03\\r\"},"
            "{\"address\":\"17\",\"display\":\" Tage  Stunden\",\"days\":\"\",\"time\":\"\","
            "\"success_marker\":false,\"reply\":\"DR\xe2\x80\x9e\"}]}\n");
}

TEST(CliOutput, JsonStrings) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {std::string("\r\n\t\0\x1f", 5), "\"\\r\\n\\t\\u0000\\u001f\""},
      {"z\xc3\xbc", "\"z\xc3\xbc\""},
  };
  for (const auto& [text, json] : cases) EXPECT_EQ(jsonString(text), json);
}

// ---- ports on a fake sysfs and /dev ----

class CliPortsTest : public ::testing::Test {
 protected:
  // Lays out three ports the way Linux does: an entry in the class directory links to a directory
  // below the device, and links at the device lead to its driver and subsystem. The tests expect a
  // driver to be named after the last part of its link, such as ftdi_sio.
  void SetUp() override {
    m_roots.sysClassTty = (root() / "sys/class/tty").string();
    m_roots.dev = (root() / "dev").string();
    fs::create_directories(m_roots.sysClassTty);
    fs::create_directories(root() / "dev/serial/by-id");
    fs::create_directories(root() / "sys/bus/serial-base/drivers/port");
    fs::create_directories(root() / "sys/bus/serial-base/drivers/ctrl");
    fs::create_directories(root() / "sys/bus/pnp/drivers/serial");
    fs::create_directories(root() / "sys/bus/usb-serial/drivers/ftdi_sio");
    fs::create_directories(root() / "sys/bus/usb/drivers/cdc_acm");

    // An on-board UART behind serial-core's controller and port devices; a slot without a UART.
    const fs::path uart = root() / "sys/devices/pnp0/00:00";
    const fs::path portDevice = uart / "00:00:0/00:00:0.0";
    fs::create_directories(portDevice);
    driver(uart, "pnp/drivers/serial", "pnp");
    driver(uart / "00:00:0", "serial-base/drivers/ctrl", "serial-base");
    // The device directly behind ttyS0 is bound to "port" and its parent to "ctrl", but the tests
    // expect the driver "serial". The listing therefore has to climb past the serial-base devices
    // up to the pnp device.
    driver(portDevice, "serial-base/drivers/port", "serial-base");
    addTty("ttyS0", portDevice, "4\n");
    // This slot has type 0 and no driver, and the listings expected below leave it out. It takes
    // no number either: COM2 is ttyACM0.
    addTty("ttyS1", root() / "sys/devices/platform/serial8250", "0\n");
    // A USB serial adapter (port device under the interface) and a CDC-ACM one (the interface itself).
    const fs::path ftdi = root() / "sys/devices/usb1/1-1";
    usbDevice(ftdi, "0403", "6001", "FTDI", "FT232R USB UART", "A1B2C3");
    driver(ftdi / "1-1:1.0/ttyUSB0", "usb-serial/drivers/ftdi_sio", "usb-serial");
    addTty("ttyUSB0", ftdi / "1-1:1.0/ttyUSB0");
    const fs::path acm = root() / "sys/devices/usb1/1-2";
    // The empty serial number means that no serial file is written, which the JSON listing has to
    // show as null.
    usbDevice(acm, "2341", "0043", "Arduino", "Uno", "");
    driver(acm / "1-2:1.0", "usb/drivers/cdc_acm", "usb");
    addTty("ttyACM0", acm / "1-2:1.0");
    // Stable names.
    fs::create_symlink("../../ttyUSB0", root() / "dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0");
    // The target is relative to the link's own directory, so two steps up from dev/serial/by-id
    // lead to dev/ttyACM0.
    fs::create_symlink("../../ttyACM0", root() / "dev/serial/by-id/usb-Arduino_Uno-if00");
  }

  // An administrator's links: one to the adapter, one dangling.
  void addLinks() const {
    // Tests call this after SetUp when they want link numbering: as soon as such links exist,
    // numbers are no longer counted. The second link may point at a missing node because creating
    // a symlink does not check its target.
    fs::create_symlink(m_roots.dev + "/ttyUSB0", root() / "dev/COM5");
    fs::create_symlink(m_roots.dev + "/ttyUSB9", root() / "dev/COM7");
  }

  const fs::path& root() const { return m_dir.path(); }

  // Call it once per device, since creating a link that already exists throws.
  void driver(const fs::path& device, const std::string& driverPath, const std::string& subsystem) {
    fs::create_directories(device);
    fs::create_directory_symlink(root() / "sys/bus" / driverPath, device / "driver");
    fs::create_directory_symlink(root() / "sys/bus" / subsystem, device / "subsystem");
  }

  // The class directory under the device, linked from /sys/class/tty, with a /dev node.
  void addTty(const std::string& name, const fs::path& device, const std::string& type = {}) {
    // For ttyUSB0 this gives <device>/tty/ttyUSB0, so the "../.." link below leads from there back
    // to the device.
    const fs::path classDir = device / "tty" / name;
    fs::create_directories(classDir);
    fs::create_directory_symlink("../..", classDir / "device");
    // The USB ports pass no type and get no such file, so the listing must accept a port without
    // one.
    if (!type.empty()) std::ofstream(classDir / "type") << type;
    fs::create_directory_symlink(classDir, fs::path(m_roots.sysClassTty) / name);
    // A regular file stands in for the device node. The listing must call it present and allowed,
    // so it cannot depend on the node being a terminal.
    std::ofstream(fs::path(m_roots.dev) / name).put('\0');
  }

  static void usbDevice(const fs::path& dir, const std::string& vendor, const std::string& product,
                        const std::string& manufacturer, const std::string& name, const std::string& serial) {
    fs::create_directories(dir);
    // The attributes end in a newline, as they do in sysfs; the expected values have none, so
    // whoever reads them has to strip it.
    std::ofstream(dir / "idVendor") << vendor << "\n";
    std::ofstream(dir / "idProduct") << product << "\n";
    std::ofstream(dir / "manufacturer") << manufacturer << "\n";
    std::ofstream(dir / "product") << name << "\n";
    if (!serial.empty()) std::ofstream(dir / "serial") << serial << "\n";
  }

  std::string dev(const std::string& name) const { return m_roots.dev + "/" + name; }

  TempDir m_dir;
  serial::PortRoots m_roots;
};

// An empty vendor stands for a port without USB details and an empty byId for one without a stable
// name. The field present also gives the expected access, as each node that exists here may be
// opened.
struct ExpectedPort {
  int number;
  std::string device, node, driver, vendor, byId;
  bool present;
};

void expectPorts(const std::vector<PortDetails>& ports, serial::ComMapping mapping,
                 const std::vector<ExpectedPort>& expected) {
  // Checked first because the loop uses the same index for both lists. ASSERT leaves just this
  // helper, not the test that called it.
  ASSERT_EQ(ports.size(), expected.size());
  for (std::size_t i = 0; i < ports.size(); ++i) {
    const auto& port = ports[i];
    const auto& want = expected[i];
    SCOPED_TRACE("COM" + std::to_string(want.number));
    EXPECT_EQ(port.number, want.number);
    EXPECT_EQ(port.mapping, mapping);
    EXPECT_EQ(port.device, want.device);
    EXPECT_EQ(port.node, want.node);
    EXPECT_EQ(port.present, want.present);
    EXPECT_EQ(port.driver, want.driver);
    EXPECT_EQ(port.usb ? port.usb->vendorId : "", want.vendor);
    EXPECT_EQ(port.byId.empty() ? "" : port.byId.front(), want.byId);
    EXPECT_EQ(port.access.allowed, want.present);
    EXPECT_FALSE(port.systemConsole);
  }
}

TEST_F(CliPortsTest, WithoutLinksListsEveryCountedNumberWithItsDetails) {
  // Counting gives the on-board port first, then ttyACM0, then ttyUSB0, with no gap for the unused
  // ttyS1.
  expectPorts(
      listPorts(serial::linuxPortOptions(m_roots).get()), serial::ComMapping::Counted,
      {
          {1, dev("ttyS0"), dev("ttyS0"), "serial", "", "", true},
          {2, dev("ttyACM0"), dev("ttyACM0"), "cdc_acm", "2341", dev("serial/by-id/usb-Arduino_Uno-if00"), true},
          {3, dev("ttyUSB0"), dev("ttyUSB0"), "ftdi_sio", "0403",
           dev("serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0"), true},
      });
}

TEST_F(CliPortsTest, WithLinksListsTheLinkedNumbersOnly) {
  addLinks();
  // With a link, device is the link and node is what it leads to. The dangling COM7 stays in the
  // list with its target's name, but has no driver, no stable name and no access. ttyS0 and
  // ttyACM0 have no link and so drop out.
  expectPorts(listPorts(serial::linuxPortOptions(m_roots).get()), serial::ComMapping::Link,
              {
                  {5, dev("COM5"), dev("ttyUSB0"), "ftdi_sio", "0403",
                   dev("serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0"), true},
                  {7, dev("COM7"), dev("ttyUSB9"), "", "", "", false},
              });
}

// The console keeps its number, so the numbers of the ports after it do not move.
TEST_F(CliPortsTest, TheSystemConsoleIsMarkedAndKeepsItsNumber) {
  fs::create_directories(fs::path(m_roots.sysClassTty) / "console");
  // The file can name several consoles separated by spaces. ttyS0 stands second here, so looking
  // at the first name alone would miss it.
  std::ofstream(fs::path(m_roots.sysClassTty) / "console" / "active") << "tty0 ttyS0\n";
  const auto ports = listPorts(serial::linuxPortOptions(m_roots).get());
  // Guards the indexing below, and also shows that the new "console" directory is not itself taken
  // for a port.
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_TRUE(ports[0].systemConsole);
  EXPECT_EQ(ports[0].device, dev("ttyS0"));
  EXPECT_FALSE(ports[1].systemConsole);
  EXPECT_EQ(ports[1].device, dev("ttyACM0"));

  const Result text = runCliWith({"ports"}, m_roots);
  EXPECT_NE(text.out.find("COM1  " + dev("ttyS0") + " (the system console: never opened)\n"), std::string::npos)
      << text.out;
  const Result json = runCliWith({"ports", "--json"}, m_roots);
  EXPECT_NE(json.out.find("\"device\":\"" + dev("ttyS0") + "\",\"node\":\"" + dev("ttyS0") +
                          "\",\"present\":true,\"mapped_by\":\"count\",\"system_console\":true"),
            std::string::npos)
      << json.out;
  const Result read = runCliWith({"read", "--port", "COM1", "--address", "00"}, m_roots);
  EXPECT_EQ(read.code, 3);
  EXPECT_NE(read.err.find("cannot open COM1 (" + dev("ttyS0") + "): it is the system console"), std::string::npos)
      << read.err;
}

TEST_F(CliPortsTest, PrintsPortsAsTextAndJson) {
  // Runs before addLinks, while numbers are still counted; once the links exist, the heading and
  // the numbers are different.
  const Result counted = runCliWith({"ports"}, m_roots);
  EXPECT_TRUE(
      counted.out.starts_with("COM numbers count the serial ports present (there are no /dev/COM<n> links)\n"
                              "COM1  " +
                              dev("ttyS0") + "\n"))
      << counted.out;
  const Result json = runCliWith({"ports", "--json"}, m_roots);
  EXPECT_EQ(json.code, 0);
  // Searches for the start of the COM2 entry up to its stable names, so other ports and any fields
  // after that are left open.
  EXPECT_NE(json.out.find("{\"port\":\"COM2\",\"device\":\"" + dev("ttyACM0") + "\",\"node\":\"" + dev("ttyACM0") +
                          "\",\"present\":true,\"mapped_by\":\"count\",\"system_console\":false,\"tty\":\"ttyACM0\","
                          "\"driver\":\"cdc_acm\",\"usb\":{\"vendor_id\":"
                          "\"2341\",\"product_id\":\"0043\",\"manufacturer\":\"Arduino\",\"product\":\"Uno\","
                          "\"serial\":null},\"by_id\":[\"" +
                          dev("serial/by-id/usb-Arduino_Uno-if00") + "\"]"),
            std::string::npos)
      << json.out;

  addLinks();
  const Result text = runCliWith({"ports"}, m_roots);
  EXPECT_EQ(text.code, 0);
  EXPECT_TRUE(
      text.out.starts_with("COM numbers follow the /dev/COM<n> links only; a number without a link names no port\n"))
      << text.out;
  EXPECT_NE(runCliWith({"ports", "--json"}, m_roots).out.find("\"mapped_by\":\"link\""), std::string::npos);
  // One unbroken block, so the order of the detail lines and their indentation are checked as
  // well.
  const std::string com5 = "COM5  " + dev("COM5") + " -> " + dev("ttyUSB0") +
                           "\n"
                           "      driver  ftdi_sio\n"
                           "      usb     0403:6001 FTDI FT232R USB UART, serial A1B2C3\n"
                           "      by-id   " +
                           dev("serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0") + "\n";
  EXPECT_NE(text.out.find(com5), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("COM7  " + dev("COM7") + " -> " + dev("ttyUSB9") +
                          " (missing)\n"
                          "      access  no (No such file or directory)\n"),
            std::string::npos)
      << text.out;
  // By counting, COM3 was ttyUSB0 a moment ago. Falling back to that number now would open a port
  // the links do not name, so the lookup must fail instead.
  const Result read = runCliWith({"read", "--port", "COM3", "--address", "00"}, m_roots);
  EXPECT_EQ(read.code, 3) << "COM3 has no link: not the third port present";
  EXPECT_NE(read.err.find("cannot open COM3: no serial port has this name; COM numbers follow the " + m_roots.dev +
                          "/COM<n> links here, and there is no such link for it (see 'battery-age-cli ports')"),
            std::string::npos)
      << read.err;
}

TEST(CliAccess, HintNamesTheGroupThatMayOpen) {
  // A hint appears when the error is EACCES and the group is not root. Joining a group cannot help
  // with a missing node, and nobody is told to join root. With groupListsUser set, the membership
  // exists but the running login does not have it yet, so the advice is to log in again and not to
  // run usermod.
  const std::pair<AccessDetails, std::string> cases[] = {
      {{.allowed = true}, ""},
      {{.error = EACCES, .group = "dialout"},
       "members of group dialout may open it: sudo usermod -aG dialout \"$USER\", then log in again"},
      {{.error = EACCES, .group = "dialout", .groupListsUser = true},
       "you are in group dialout but this login predates it: log in again"},
      {{.error = EACCES, .group = "root"}, ""},
      {{.error = ENOENT, .group = "dialout"}, ""},
  };
  for (const auto& [access, hint] : cases) EXPECT_EQ(accessHint(access), hint);
}

// Root may open anything, so as root the check runs in a child that drops to nobody.
TEST(CliAccess, RefusalReportsTheOwningGroup) {
  TempDir dir;
  const fs::path node = dir.path() / "ttyX";
  std::ofstream(node).put('\0');
  fs::permissions(node, fs::perms::none);
  // The account nobody must be able to pass through the directory, so that the refusal comes from
  // the node itself and its group can still be looked up.
  fs::permissions(dir.path(), fs::perms::all);

  // The outcome comes back as a number, because a gtest check that fails in a child process would
  // not be reported in this one. Each way to fail has its own value.
  const int result = test::runAsNobody([&] {
    const AccessDetails access = accessOf(node.string());
    if (access.allowed) return 11;
    if (access.error != EACCES) return 12;
    return access.group.empty() ? 13 : 0;
  });
  EXPECT_EQ(result, 0) << "100: could not drop rights, 11: allowed, 12: not EACCES, 13: no group named";
}

}  // namespace
}  // namespace battery::cli
