// Shared by the serial, fault, command-line and window tests: throw-away
// directories, a /dev and sysfs root in one of them where COM names are linked
// to simulators' pseudo-terminals, and line-error counters a test can bump in
// place of the driver's.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "platform/serial/linux/error_counters.h"
#include "platform/serial/linux/linux_port_options.h"
#include "platform/serial/linux/port_names.h"

namespace battery::test {

// A default simulator's reply to "DRC,00": its counter runs, so the seconds may have moved on.
inline constexpr const char* kFreshReply = "DRC:0123:04:05:[0-9][0-9],00\r";

// A new empty directory under the system's temporary directory, removed with
// everything in it. Its path is canonical, so paths the code resolves
// compare equal to ours. Throws when no directory can be made: a test must
// never go on to work in a path it does not own.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "battery-age-test") {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    }
    m_path = std::filesystem::canonical(pattern);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

// A temporary directory holding an empty "dev" and "sys", used as the roots
// in which COM names are looked up.
class TempRoots {
 public:
  TempRoots() {
    std::filesystem::create_directories(dir() / "dev");
    std::filesystem::create_directories(dir() / "sys");
  }

  // Makes <dev>/name point at target, replacing an earlier link of that name.
  void link(const std::string& name, const std::string& target) const {
    std::error_code ec;
    std::filesystem::remove(devPath(name), ec);
    std::filesystem::create_symlink(target, devPath(name));
  }
  std::string devPath(const std::string& name) const { return (dir() / "dev" / name).string(); }
  serial::PortRoots roots() const { return {(dir() / "sys").string(), (dir() / "dev").string()}; }
  const std::filesystem::path& dir() const { return m_dir.path(); }

 private:
  TempDir m_dir;
};

// Makes the fake sysfs `sysClassTty` name ttyS0 as the system console (after
// the virtual terminal, as a "console=tty0 console=ttyS0" boot has it), with
// the device number of `node`: a pty the test made stands for a serial
// console, so the machine's own console is never touched. False when `node`
// is not there.
inline bool makeSystemConsole(const std::string& sysClassTty, const std::string& node) {
  struct stat info {};
  if (::stat(node.c_str(), &info) != 0) return false;
  const std::filesystem::path sys(sysClassTty);
  std::filesystem::create_directories(sys / "console");
  std::filesystem::create_directories(sys / "ttyS0");
  std::ofstream(sys / "console" / "active") << "tty0 ttyS0\n";
  std::ofstream(sys / "ttyS0" / "dev") << major(info.st_rdev) << ':' << minor(info.st_rdev) << '\n';
  return true;
}

// Framing-error counter the test bumps; the port sees it grow at its next look.
class FakeCounters : public serial::ErrorCounterSource {
 public:
  explicit FakeCounters(std::shared_ptr<std::atomic<std::uint64_t>> framing) : m_framing(std::move(framing)) {}
  std::optional<serial::ErrorCounts> read(int) override {
    serial::ErrorCounts counts;
    counts.framing = m_framing->load();
    return counts;
  }

 private:
  std::shared_ptr<std::atomic<std::uint64_t>> m_framing;
};

}  // namespace battery::test
