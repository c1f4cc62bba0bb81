// Argument parsing: options may come before or after the command word and
// take their value as the next argument or after "=".
#include "cli/arguments.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "device/commands.h"
#include "device/line_settings.h"
#include "platform/serial/com_name.h"
#include "platform/serial/serial_port.h"

namespace battery::cli {

namespace {

// Ten minutes. The usage text and the --timeout message in parseArguments spell this number out,
// and no assertion ties them to it, so change all three together.
constexpr long kLongestTimeoutMs = 600000;
static_assert(kDefaultReplyTimeout == std::chrono::milliseconds(200), "the usage text states the default");

// Holds the placeholder @PORT@, which usageText replaces. It must stay in the text: without it
// find gives npos and replace throws std::out_of_range.
constexpr std::string_view kUsage =
    "Usage: battery-age-cli COMMAND [options]\n"
    "Reads and resets the battery-age counter of devices on a serial line (2400 baud, addresses 00-31).\n"
    "\n"
    "Commands:\n"
    "  ports                            list the serial ports by COM number, with device, driver,\n"
    "                                   USB details and whether you may open them\n"
    "  read  --port PORT --address NN   print the battery age: day count and time part\n"
    "  reset --port PORT --address NN   set the counter to 0 and read it back; exit 0 only when\n"
    "                                   the read-back confirms it\n"
    "  scan  --port PORT                read addresses 00 to 31 and list those that answer\n"
    "\n"
    "Options:\n"
    "  --port PORT      @PORT@\n"
    "  --address NN     device address, 00 to 31 (a single digit means 0N)\n"
    "  --timeout MS     how long the device may take to start its answer once the command is\n"
    "                   on the line, 1 to 600000 ms (default 200); a reply under way then gets\n"
    "                   one reply window (about 0.3 s) to finish\n"
    "  --json           print one JSON object (ports: an array) instead of text\n"
    "  --help, -h       this text\n"
    "  --version        the program's version\n"
    "\n"
    "Exit codes:\n"
    "  0  done (reset: confirmed by the read-back)\n"
    "  1  reset not confirmed: no lone read-back shows day count 0000 and a time part\n"
    "     within the seconds begun since the reset\n"
    "  2  bad arguments\n"
    "  3  no such port\n"
    "  4  port busy: another program holds it\n"
    "  5  no rights to open the port (see the group in 'ports')\n"
    "  6  no answer within the timeout (scan: no address answered)\n"
    "  7  other I/O error (also: standard output did not take the result)\n"
    "  8  the answer is not a reading (positions 5-17 are not DDDD:hh:mm:ss) or names\n"
    "     another address\n"
    "  130  interrupted by Ctrl+C, Ctrl+Break or the closed console (Windows); the port is\n"
    "       given back (on Linux a signal n ends the program with 128+n)\n";

struct OptionSpec {
  std::string_view name;
  bool takesValue;
};

// Help and version are missing because parseArguments answers them before it looks here. A new
// option also needs an entry in allowedOptions and a branch in the second half of parseArguments.
constexpr OptionSpec kOptions[] = {{"--port", true}, {"--address", true}, {"--timeout", true}, {"--json", false}};

// Options each command accepts, by name.
std::set<std::string_view> allowedOptions(Action action) {
  switch (action) {
    case Action::Ports:
      return {"--json"};
    case Action::Read:
    case Action::Reset:
      return {"--port", "--address", "--timeout", "--json"};
    case Action::Scan:
      return {"--port", "--timeout", "--json"};
    // Help and Version return from parseArguments before it asks for their options.
    default:
      return {};
  }
}

std::optional<Action> actionNamed(std::string_view word) {
  if (word == "ports") return Action::Ports;
  if (word == "read") return Action::Read;
  if (word == "reset") return Action::Reset;
  if (word == "scan") return Action::Scan;
  if (word == "help") return Action::Help;
  return std::nullopt;
}

// False for empty text and for a sign, which from_chars alone would let through as a minus.
bool allDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// Returns an empty string when the port is acceptable, otherwise the finished error message.
std::string checkPort(std::string_view value) {
  if (serial::comNumber(value)) return {};
  // The prefix is empty where devices have no paths. That has to be tested first, because every
  // string starts with an empty prefix and any name would then pass as a path.
  const bool devicePath = !serial::devicePathPrefix().empty() && value.starts_with(serial::devicePathPrefix());
  // Longer names would be cut when the port is opened and could then name another device.
  if (devicePath && value.size() <= serial::kOpenedPortNameLength) return {};
  if (serial::devicePathPrefix().empty()) return "--port: expected COM<n> (1-999), got " + quoted(value);
  return "--port: expected COM<n> (1-999) or a " + std::string(serial::devicePathPrefix()) + " path, got " +
         quoted(value);
}

// "3" and "03" both give "03": the device expects two digits.
std::optional<std::string> normalizedAddress(std::string_view value) {
  if (!allDigits(value) || value.size() > device::kAddressDigits) return std::nullopt;
  int number = 0;
  // The result needs no check: the text is known to be all digits and no longer than an address,
  // so it can neither fail to parse nor overflow. "7" gives 7 and then "07", while "32" falls to
  // the range test below.
  std::from_chars(value.data(), value.data() + value.size(), number);
  if (number < device::kFirstAddress || number > device::kLastAddress) return std::nullopt;
  return device::addressText(number);
}

std::optional<std::chrono::milliseconds> timeoutFrom(std::string_view value) {
  long number = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  // Each test catches something different: "-5" parses but is not all digits, "200ms" stops at the
  // "m", and a number too large for long sets error. Leading zeros are fine, so "0200" is 200 ms.
  if (!allDigits(value) || error != std::errc() || end != value.data() + value.size()) return std::nullopt;
  if (number < 1 || number > kLongestTimeoutMs) return std::nullopt;
  return std::chrono::milliseconds(number);
}

// The reverse of actionNamed, used to name the command in error messages.
std::string_view actionWord(Action action) {
  switch (action) {
    case Action::Ports:
      return "ports";
    case Action::Read:
      return "read";
    case Action::Reset:
      return "reset";
    case Action::Scan:
      return "scan";
    default:
      return "help";
  }
}

}  // namespace

std::string usageText() {
  // Where devices have paths, a program may be given one.
  const std::string_view port = serial::devicePathPrefix().empty()
                                    ? "COM<n> (1-999)"
                                    : "COM<n> (1-999, mapped as in the window) or a device path such as /dev/ttyUSB0";
  std::string text(kUsage);
  const std::string_view marker = "@PORT@";
  text.replace(text.find(marker), marker.size(), port);
  return text;
}

// Works in two stages because options may precede the command word. The first loop collects the
// command and the raw option values; only then can each option be checked against what that
// command allows. For "--json read --port=COM3 --address 7" it returns Read with port COM3,
// address "07" and json set, and leaves the timeout as Command initialises it. The first problem
// found ends parsing with result.error set, and command may then be partly filled, so callers must
// look at error first.
ParsedArguments parseArguments(std::span<const std::string> args) {
  ParsedArguments result;
  auto fail = [&result](std::string message) {
    result.error = std::move(message);
    return result;
  };

  // Help and version win over everything else, so "read --help" helps.
  for (const auto& arg : args) {
    // Returns the command untouched, as the word "help" does further down. Option values are
    // scanned too, so "--port -h" also gives help.
    if (arg == "--help" || arg == "-h") return result;
  }
  for (const auto& arg : args) {
    // A separate loop after the one for help, so that "--version --help" gives help whatever the
    // order.
    if (arg == "--version") {
      result.command.action = Action::Version;
      return result;
    }
  }

  std::optional<Action> action;
  // The names are views into kOptions, which lives as long as the program; the values are copies
  // of their own.
  std::vector<std::pair<std::string_view, std::string>> options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (!arg.starts_with("-")) {
      if (action) return fail("unexpected argument " + quoted(arg));
      action = actionNamed(arg);
      if (!action) return fail("unknown command " + quoted(arg) + " (commands: ports, read, reset, scan)");
      continue;
    }
    // Without "=" find gives npos and the whole argument is the name. "--port=COM3" splits into
    // "--port" and, from index 7, "COM3"; later "=" signs stay in the value.
    const std::string_view name = arg.substr(0, arg.find('='));
    const auto spec =
        std::find_if(std::begin(kOptions), std::end(kOptions), [&](const OptionSpec& s) { return s.name == name; });
    if (spec == std::end(kOptions)) return fail("unknown option " + quoted(name));
    std::string value;
    // A shorter name means there was an "=", even with nothing after it, so "--json=" is refused
    // as well.
    if (name.size() < arg.size()) {
      if (!spec->takesValue) return fail(std::string(name) + " takes no value");
      value = arg.substr(name.size() + 1);
    } else if (spec->takesValue) {
      if (i + 1 >= args.size()) return fail(std::string(name) + " needs a value");
      // Takes the next argument whatever it looks like and steps past it, so it is not read as a
      // command word. "--address --json" therefore fails later with '--json' as the bad address.
      value = args[++i];
    }
    // Both spellings count as the same option: "--port=COM3 --port COM4" is an error, and neither
    // value wins.
    const bool repeated = std::any_of(options.begin(), options.end(), [&](const auto& o) { return o.first == name; });
    if (repeated) return fail(std::string(name) + " given twice");
    options.emplace_back(spec->name, std::move(value));
  }
  if (!action) return fail("no command given (commands: ports, read, reset, scan)");
  // Options given with "help" are dropped unchecked, but the loop above has already refused
  // unknown or repeated ones.
  if (*action == Action::Help) return result;

  Command& command = result.command;
  command.action = *action;
  const auto allowed = allowedOptions(*action);
  for (const auto& [name, value] : options) {
    // Comes before the value checks, so "scan --address 99" complains about the option and not
    // about the number.
    if (!allowed.contains(name)) return fail(std::string(actionWord(*action)) + " takes no " + std::string(name));
    if (name == "--port") {
      if (auto problem = checkPort(value); !problem.empty()) return fail(problem);
      command.port = value;
    } else if (name == "--address") {
      const auto address = normalizedAddress(value);
      if (!address) return fail("--address: expected 00 to 31, got " + quoted(value));
      command.address = *address;
    } else if (name == "--timeout") {
      const auto timeout = timeoutFrom(value);
      if (!timeout) return fail("--timeout: expected 1 to 600000 (milliseconds), got " + quoted(value));
      command.timeout = *timeout;
    } else if (name == "--json") {
      command.json = true;
    }
  }
  // An empty field means the option was not given. Being allowed also means being required for
  // --port and --address, so a command that lists either in allowedOptions cannot run without it;
  // --timeout and --json stay optional.
  if (allowed.contains("--port") && command.port.empty())
    return fail(std::string(actionWord(*action)) + " needs --port");
  if (allowed.contains("--address") && command.address.empty()) {
    return fail(std::string(actionWord(*action)) + " needs --address");
  }
  return result;
}

}  // namespace battery::cli
