// Shared by the serial, fault and window tests: a throw-away /dev and sysfs
// root in which COM names are linked to simulators' pseudo-terminals, and
// line-error counters a test can bump in place of the driver's.
#pragma once

#include <stdlib.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/serial/error_counters.h"
#include "platform/serial/port_names.h"

namespace battery::test {

// A default simulator's reply to "DRC,00": its counter runs, so the seconds may have moved on.
inline constexpr const char* kFreshReply = "DRC:0123:04:05:[0-9][0-9],00\r";

class TempRoots {
 public:
  TempRoots() {
    char pattern[] = "/tmp/battery-age-test-XXXXXX";
    m_dir = ::mkdtemp(pattern);
    std::filesystem::create_directories(m_dir / "dev");
    std::filesystem::create_directories(m_dir / "sys");
  }
  ~TempRoots() {
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
  }
  TempRoots(const TempRoots&) = delete;
  TempRoots& operator=(const TempRoots&) = delete;

  // Makes <dev>/name point at target, replacing an earlier link of that name.
  void link(const std::string& name, const std::string& target) const {
    std::error_code ec;
    std::filesystem::remove(devPath(name), ec);
    std::filesystem::create_symlink(target, devPath(name));
  }
  std::string devPath(const std::string& name) const { return (m_dir / "dev" / name).string(); }
  serial::PortRoots roots() const { return {(m_dir / "sys").string(), (m_dir / "dev").string()}; }
  const std::filesystem::path& dir() const { return m_dir; }

 private:
  std::filesystem::path m_dir;
};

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
