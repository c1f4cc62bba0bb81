// COM-name mapping: a strict parse of "COM<n>", then the <dev>/COM<n> link
// when the machine uses such links, else the n-th port of a sysfs enumeration.
//
// Enumeration lists <sysClassTty>: serial-core ports (they have a `type` file)
// whose type is not 0 (PORT_UNKNOWN, i.e. a ttyS slot with no UART behind it)
// come first, USB and CDC-ACM adapters second, each group in natural order.
// Only names with a node under <dev> count. Every filesystem call uses the
// error_code overloads: a missing or unreadable tree just yields fewer ports.
//
// The console check reads <sysClassTty>/console/active (e.g. "tty0 ttyS0")
// each time, so a console moved at run time is seen at the next opening.
#include "platform/serial/linux/port_names.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <system_error>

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

// The whitespace-separated words of a small sysfs file; none when it cannot be read.
std::vector<std::string> wordsOf(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(std::move(word));
  return words;
}

// The device number in a sysfs `dev` file ("4:64"), or nothing.
std::optional<dev_t> deviceNumberOf(const fs::path& devFile) {
  const auto words = wordsOf(devFile);
  if (words.size() != 1) return std::nullopt;
  const std::string& text = words.front();
  const auto colon = text.find(':');
  if (colon == std::string::npos) return std::nullopt;
  unsigned major = 0;
  unsigned minor = 0;
  const char* end = text.data() + text.size();
  const auto first = std::from_chars(text.data(), text.data() + colon, major);
  const auto second = std::from_chars(text.data() + colon + 1, end, minor);
  if (first.ec != std::errc() || first.ptr != text.data() + colon || second.ec != std::errc() || second.ptr != end) {
    return std::nullopt;
  }
  return makedev(major, minor);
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

std::vector<int> comLinkNumbers(const PortRoots& roots) {
  std::vector<int> numbers;
  std::error_code ec;
  fs::directory_iterator it(roots.dev, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (const auto n = comNumber(it->path().filename().string())) numbers.push_back(*n);
  }
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

ComRule comRule(const PortRoots& roots) {
  return comLinkNumbers(roots).empty() ? ComRule::Counted : ComRule::LinksOnly;
}

std::optional<std::string> resolvePortName(std::string_view name, const PortRoots& roots) {
  const auto number = comNumber(name.substr(0, kOpenedPortNameLength));
  if (!number) return std::nullopt;

  // The link, even a dangling one: opening it then fails and is reported,
  // rather than silently reaching some other port.
  const fs::path link = fs::path(roots.dev) / comName(*number);
  std::error_code ec;
  if (fs::exists(fs::symlink_status(link, ec))) return link.string();
  // Where links name the ports, counting would give an unplugged adapter's
  // number to whatever port happens to be n-th: another device.
  if (comRule(roots) == ComRule::LinksOnly) return std::nullopt;

  const auto ports = enumerateSerialPorts(roots);
  const auto index = static_cast<std::size_t>(*number - 1);
  if (index >= ports.size()) return std::nullopt;
  return ports[index];
}

std::vector<std::string> systemConsoles(const PortRoots& roots) {
  std::vector<std::string> names = {"console"};
  for (auto& name : wordsOf(fs::path(roots.sysClassTty) / "console" / "active")) {
    // tty0 is "the virtual terminal in front": the one it stands for now is the console too.
    if (name == "tty0") {
      for (auto& terminal : wordsOf(fs::path(roots.sysClassTty) / "tty0" / "active")) names.push_back(terminal);
    }
    names.push_back(std::move(name));
  }
  return names;
}

bool isSystemConsoleDevice(dev_t deviceNumber, const PortRoots& roots) {
  const auto consoles = systemConsoles(roots);
  return std::any_of(consoles.begin(), consoles.end(), [&](const std::string& name) {
    return deviceNumberOf(fs::path(roots.sysClassTty) / name / "dev") == deviceNumber;
  });
}

bool isSystemConsole(const std::string& path, const PortRoots& roots) {
  std::error_code ec;
  const fs::path node = fs::weakly_canonical(path, ec);
  const auto consoles = systemConsoles(roots);
  if (!ec && std::find(consoles.begin(), consoles.end(), node.filename().string()) != consoles.end()) return true;
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode) && isSystemConsoleDevice(info.st_rdev, roots);
}

std::optional<std::string> whyNotASerialPort(const std::string& path, const PortRoots& roots) {
  const fs::path given(path);
  std::error_code ec;
  const auto status = fs::status(given, ec);
  // Missing: opening says so with the system's own words.
  if (ec || !fs::exists(status)) return std::nullopt;
  const fs::path node = fs::weakly_canonical(given, ec);
  if (ec) return std::nullopt;
  // A link is judged by what it leads to, and the message names that.
  const bool link = fs::is_symlink(fs::symlink_status(given, ec));
  const std::string it = link ? "it leads to " + node.string() + ", which" : std::string("it");
  if (fs::is_directory(status)) return link ? it + " is a directory" : "a directory, not a serial port";
  if (isSystemConsole(path, roots)) return it + " is the system console";
  const std::string nodeText = node.string();
  if (startsWith(nodeText, "/dev/pts/") && nodeText.size() > 9 &&
      std::all_of(nodeText.begin() + 9, nodeText.end(), isDigit)) {
    return std::nullopt;
  }
  // Serial ports have a device behind them; consoles, /dev/tty and ptmx do not.
  if (existsNoThrow(fs::path(roots.sysClassTty) / node.filename() / "device")) return std::nullopt;
  return link ? it + " is not a serial port" : std::string("not a serial port");
}

}  // namespace battery::serial
