// A bare pseudo-terminal for tests that need a line with nobody on the other
// end, or one whose other end the test drives itself. It starts no thread, so
// a test may still fork while it holds one.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

namespace battery::test {

// The most a pseudo-terminal's slave end holds ready to read (its line
// discipline's buffer less one); more written to the master waits behind it.
inline constexpr std::size_t kPtyReadableAtMost = 4095;

// Writes `bytes` to the master end `master` and waits (at most 2 s) until the
// slave descriptor `slave` has them ready to read, or as many as it holds;
// false when the write failed or they did not arrive.
inline bool putOnLine(int master, int slave, const std::string& bytes) {
  if (::write(master, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return false;
  const int expected = static_cast<int>(std::min(bytes.size(), kPtyReadableAtMost));
  // Bytes pass between the ends a moment after the write.
  for (int i = 0; i < 2000; ++i) {
    int readable = 0;
    if (::ioctl(slave, FIONREAD, &readable) != 0) return false;
    if (readable >= expected) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

class BarePty {
 public:
  // Throws when the system gives no pseudo-terminal.
  BarePty() : m_master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    if (m_master < 0) throw std::system_error(errno, std::generic_category(), "posix_openpt");
    char name[128];
    if (::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0 || ::ptsname_r(m_master, name, sizeof name) != 0) {
      const int error = errno;
      ::close(m_master);
      throw std::system_error(error, std::generic_category(), "setting up a pseudo-terminal");
    }
    m_slavePath = name;
  }
  ~BarePty() {
    if (m_slave >= 0) ::close(m_slave);
    if (m_master >= 0) ::close(m_master);
  }
  BarePty(const BarePty&) = delete;
  BarePty& operator=(const BarePty&) = delete;

  int master() const { return m_master; }
  // What the code under test opens, as it would open a serial device.
  const std::string& slavePath() const { return m_slavePath; }

  // Opens the slave end here as well (closed with the pty); -1 on failure.
  int openSlave() {
    if (m_slave < 0) m_slave = ::open(m_slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    return m_slave;
  }

  // The slave descriptor openSlave() opened, or -1.
  int slave() const { return m_slave; }

  // Waits (at most 2 s) until whoever reads the slave has what was written to
  // the master: bytes pass a moment after the write, so nothing unread at two
  // looks in a row means they are taken. Closing the master would drop them.
  // Needs openSlave().
  void waitUntilSlaveRead() const {
    int quietLooks = 0;
    for (int i = 0; i < 200 && quietLooks < 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      int unread = 0;
      if (::ioctl(m_slave, FIONREAD, &unread) != 0) return;
      quietLooks = unread == 0 ? quietLooks + 1 : 0;
    }
  }

  // Closes the master end: whoever has the slave open sees the line hang up.
  void hangUp() {
    if (m_master >= 0) ::close(m_master);
    m_master = -1;
  }

  // Reads from the master end, appending to `bytes`, until `done(bytes)` holds
  // or `timeout` has passed; true if done.
  bool readUntil(std::string& bytes, const std::function<bool(const std::string&)>& done,
                 std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done(bytes)) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd fds{m_master, POLLIN, 0};
      const int ready = ::poll(&fds, 1, static_cast<int>(left.count()) + 1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0 || !(fds.revents & POLLIN)) return done(bytes);
      char buffer[4096];
      const ssize_t got = ::read(m_master, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return done(bytes);
      bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
  }

 private:
  int m_master;
  int m_slave = -1;
  std::string m_slavePath;
};

}  // namespace battery::test
