// COM-name mapping: a strict parse of "COM<n>", then an explicit <dev>/COM<n>
// link if there is one, else the n-th port of a sysfs enumeration.
//
// Enumeration lists <sysClassTty>: serial-core ports (they have a `type` file)
// whose type is not 0 (PORT_UNKNOWN, i.e. a ttyS slot with no UART behind it)
// come first, USB and CDC-ACM adapters second, each group in natural order.
// Only names with a node under <dev> count. Every filesystem call uses the
// error_code overloads: a missing or unreadable tree just yields fewer ports.
#include "platform/serial/posix/port_names.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "device/line_settings.h"

namespace battery::serial {

namespace fs = std::filesystem;

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool isUsbOrAcm(std::string_view name) { return startsWith(name, "ttyUSB") || startsWith(name, "ttyACM"); }

// Three-way natural comparison: digit runs compare by value, the rest bytewise.
int naturalCompare(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      std::size_t endA = i;
      while (endA < a.size() && isDigit(a[endA])) ++endA;
      std::size_t endB = j;
      while (endB < b.size() && isDigit(b[endB])) ++endB;
      // Leading zeros do not change the value.
      while (i + 1 < endA && a[i] == '0') ++i;
      while (j + 1 < endB && b[j] == '0') ++j;
      const std::string_view runA = a.substr(i, endA - i);
      const std::string_view runB = b.substr(j, endB - j);
      if (runA.size() != runB.size()) return runA.size() < runB.size() ? -1 : 1;
      if (const int c = runA.compare(runB); c != 0) return c;
      i = endA;
      j = endB;
      continue;
    }
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[j]);
    if (ca != cb) return ca < cb ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

bool naturalLess(const std::string& a, const std::string& b) {
  const int c = naturalCompare(a, b);
  // Ties such as "ttyS01" / "ttyS1" fall back to bytes to keep a strict order.
  return c != 0 ? c < 0 : a < b;
}

// The serial-core port type from a sysfs `type` file, or nothing when there
// is no such file or it does not hold an integer.
std::optional<long> portType(const fs::path& typeFile) {
  std::ifstream in(typeFile);
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);
  std::string_view text = line;
  const auto isBlank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  const char* end = text.data() + text.size();
  long value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

bool existsNoThrow(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

}  // namespace

std::vector<std::string> enumerateSerialPorts(const PortRoots& roots) {
  std::vector<std::string> onBoard;
  std::vector<std::string> adapters;
  std::error_code ec;
  fs::directory_iterator it(roots.sysClassTty, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    // Sysfs entries are symlinks to the device directories; the path below
    // goes through them, so plain directories work the same way.
    if (isUsbOrAcm(name)) {
      adapters.push_back(std::move(name));
    } else if (const auto type = portType(it->path() / "type"); type && *type != 0) {
      onBoard.push_back(std::move(name));
    }
  }
  std::sort(onBoard.begin(), onBoard.end(), naturalLess);
  std::sort(adapters.begin(), adapters.end(), naturalLess);

  std::vector<std::string> ports;
  for (const auto* group : {&onBoard, &adapters}) {
    for (const auto& name : *group) {
      const fs::path node = fs::path(roots.dev) / name;
      if (existsNoThrow(node)) ports.push_back(node.string());
    }
  }
  return ports;
}

std::optional<std::string> resolvePortName(std::string_view name, const PortRoots& roots) {
  const auto number = comNumber(name.substr(0, device::kOpenedPortNameLength));
  if (!number) return std::nullopt;

  // An explicit link wins, even a dangling one: opening it then fails and is
  // reported, rather than silently reaching some other port.
  const fs::path link = fs::path(roots.dev) / device::comPortName(std::to_string(*number));
  std::error_code ec;
  if (fs::exists(fs::symlink_status(link, ec))) return link.string();

  const auto ports = enumerateSerialPorts(roots);
  const auto index = static_cast<std::size_t>(*number - 1);
  if (index >= ports.size()) return std::nullopt;
  return ports[index];
}

std::optional<std::string> whyNotASerialPort(const std::string& path, const PortRoots& roots) {
  const fs::path given(path);
  std::error_code ec;
  const auto status = fs::status(given, ec);
  // Missing: opening says so with the system's own words.
  if (ec || !fs::exists(status)) return std::nullopt;
  if (fs::is_directory(status)) return "a directory, not a serial port";
  const bool comLink = comNumber(given.filename().string()) &&
                       (given.parent_path() == fs::path(roots.dev) || given.parent_path() == fs::path("/dev"));
  if (comLink) return std::nullopt;
  const fs::path node = fs::weakly_canonical(given, ec);
  if (ec) return std::nullopt;
  const std::string nodeText = node.string();
  if (startsWith(nodeText, "/dev/pts/") && nodeText.size() > 9 &&
      std::all_of(nodeText.begin() + 9, nodeText.end(), isDigit)) {
    return std::nullopt;
  }
  // Serial ports have a device behind them; consoles, /dev/tty and ptmx do not.
  if (existsNoThrow(fs::path(roots.sysClassTty) / node.filename() / "device")) return std::nullopt;
  return "not a serial port";
}

}  // namespace battery::serial
