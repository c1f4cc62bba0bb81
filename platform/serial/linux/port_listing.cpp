// Port listing on Linux: every COM number the mapping answers for (those of
// the <dev>/COM<n> links when there are any, else 1..N for the N ports
// counted), each resolved with the window's own mapping, then described from
// sysfs: the tty's driver, and for USB adapters the vendor, product and
// serial number of the USB device above it; the /dev/serial/by-id names that
// point at the same node; and whether this user may open it (access(), with
// the owning group when it is refused).
//
// Sysfs layout relied on: <sysClassTty>/<tty>/device is the tty's parent
// device and its `driver` link names the driver; newer kernels put serial-core
// "port" and "ctrl" devices (subsystem serial-base) in between, which are
// skipped for the UART driver above them. For USB the first ancestor with an
// idVendor file is the USB device. Every filesystem call uses
// the error_code overloads, so a missing attribute only leaves a field empty.
#include "platform/serial/port_details.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/serial/com_name.h"
#include "platform/serial/linux/linux_port_options.h"

namespace battery::serial {

namespace fs = std::filesystem;

namespace {

// How far up from a tty's device to look for its driver or its USB device
// (usually one or two levels: port, interface, device).
constexpr int kAncestorSearchDepth = 6;

std::string firstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (in) std::getline(in, line);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
  return line;
}

// The links' numbers where there are links, else 1..N for the N ports counted.
std::vector<int> knownComNumbers(const PortRoots& roots) {
  std::vector<int> numbers = comLinkNumbers(roots);
  if (!numbers.empty()) return numbers;
  const auto count = static_cast<int>(enumerateSerialPorts(roots).size());
  for (int n = 1; n <= count; ++n) numbers.push_back(n);
  return numbers;
}

// The driver of the tty's device, looking past serial-core's own layers.
std::string driverOf(const fs::path& device) {
  std::error_code ec;
  fs::path dir = fs::canonical(device, ec);
  if (ec) return {};
  for (int level = 0; level < kAncestorSearchDepth && dir.has_relative_path(); ++level, dir = dir.parent_path()) {
    if (fs::read_symlink(dir / "subsystem", ec).filename() == "serial-base") continue;
    const fs::path driver = fs::read_symlink(dir / "driver", ec);
    return ec ? std::string() : driver.filename().string();
  }
  return {};
}

std::optional<UsbDetails> usbDetailsAbove(const fs::path& device) {
  std::error_code ec;
  fs::path dir = fs::canonical(device, ec);
  if (ec) return std::nullopt;
  for (int level = 0; level < kAncestorSearchDepth && dir.has_relative_path(); ++level, dir = dir.parent_path()) {
    if (!fs::exists(dir / "idVendor", ec)) continue;
    return UsbDetails{firstLine(dir / "idVendor"), firstLine(dir / "idProduct"), firstLine(dir / "manufacturer"),
                      firstLine(dir / "product"), firstLine(dir / "serial")};
  }
  return std::nullopt;
}

std::vector<std::string> byIdLinks(const PortRoots& roots, const fs::path& node) {
  std::vector<std::string> links;
  std::error_code ec;
  fs::directory_iterator it(fs::path(roots.dev) / "serial" / "by-id", ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code linkError;
    if (fs::canonical(it->path(), linkError) == node && !linkError) links.push_back(it->path().string());
  }
  std::sort(links.begin(), links.end());
  return links;
}

std::optional<std::string> groupName(gid_t gid, bool& listsUser) {
  std::vector<char> buffer(16384);
  group entry{};
  group* found = nullptr;
  if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
  std::string name = found->gr_name;

  std::vector<char> userBuffer(16384);
  passwd user{};
  passwd* me = nullptr;
  if (::getpwuid_r(::geteuid(), &user, userBuffer.data(), userBuffer.size(), &me) == 0 && me) {
    for (char** member = found->gr_mem; member && *member; ++member) {
      if (std::strcmp(*member, me->pw_name) == 0) listsUser = true;
    }
  }
  return name;
}

}  // namespace

AccessDetails accessOf(const std::string& path) {
  AccessDetails details;
  if (::access(path.c_str(), R_OK | W_OK) == 0) {
    details.allowed = true;
    return details;
  }
  details.error = errno;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    bool listsUser = false;
    if (auto name = groupName(info.st_gid, listsUser)) {
      details.group = std::move(*name);
      details.groupListsUser = listsUser;
    }
  }
  return details;
}

std::string accessHint(const AccessDetails& access) {
  if (access.allowed || access.error != EACCES || access.group.empty() || access.group == "root") return {};
  if (access.groupListsUser) {
    return "you are in group " + access.group + " but this login predates it: log in again";
  }
  return "members of group " + access.group + " may open it: sudo usermod -aG " + access.group +
         " \"$USER\", then log in again";
}

std::vector<PortDetails> listPorts(const SystemOptions* system) {
  const PortRoots roots = system ? system->roots : PortRoots{};
  std::vector<PortDetails> ports;
  const ComMapping mapping = comRule(roots) == ComRule::LinksOnly ? ComMapping::Link : ComMapping::Counted;
  for (const int number : knownComNumbers(roots)) {
    const auto device = resolvePortName(comName(number), roots);
    if (!device) continue;
    PortDetails port;
    port.number = number;
    port.mapping = mapping;
    port.device = *device;
    port.access = accessOf(*device);

    std::error_code ec;
    const fs::path node = fs::canonical(*device, ec);
    if (ec) {
      const fs::path target = fs::read_symlink(*device, ec);
      if (!ec) port.node = target.string();
      ports.push_back(std::move(port));
      continue;
    }
    port.node = node.string();
    port.present = true;
    port.systemConsole = isSystemConsole(*device, roots);
    port.tty = node.filename().string();
    const fs::path sysDevice = fs::path(roots.sysClassTty) / port.tty / "device";
    port.driver = driverOf(sysDevice);
    port.usb = usbDetailsAbove(sysDevice);
    port.byId = byIdLinks(roots, node);
    ports.push_back(std::move(port));
  }
  return ports;
}

}  // namespace battery::serial
