// The held-port registry: a list under one mutex, made once and never
// destroyed, so a signal that comes while static objects are being torn down
// still finds it.
#include "platform/serial/linux/held_ports.h"

#include <sys/file.h>
#include <sys/ioctl.h>

#include <algorithm>

namespace battery::serial {

namespace {

struct Held {
  int fd = -1;
  std::string path;
  termios found{};
};

struct Registry {
  std::mutex mutex;
  std::vector<Held> ports;
};

Registry& registry() {
  static auto* const instance = new Registry();  // never destroyed, on purpose
  return *instance;
}

}  // namespace

std::unique_lock<std::mutex> lockHeldPorts() { return std::unique_lock(registry().mutex); }

void enterHeldPort(const std::unique_lock<std::mutex>& /*lock*/, int fd, const std::string& path,
                   const termios& found) {
  registry().ports.push_back({fd, path, found});
}

void leaveHeldPort(const std::unique_lock<std::mutex>& /*lock*/, int fd) {
  auto& ports = registry().ports;
  ports.erase(std::remove_if(ports.begin(), ports.end(), [&](const Held& held) { return held.fd == fd; }), ports.end());
}

void givePortBack(int fd, const termios* found) {
  // A port that is gone refuses each of these; there is nothing else to do for it.
  if (found) ::tcsetattr(fd, TCSANOW, found);
  ::ioctl(fd, TIOCNXCL);
  ::flock(fd, LOCK_UN);
}

std::vector<std::string> giveBackHeldPorts() {
  Registry& r = registry();
  r.mutex.lock();  // never unlocked: no port may be opened or changed after this
  std::vector<std::string> paths;
  for (const Held& held : r.ports) {
    givePortBack(held.fd, &held.found);
    paths.push_back(held.path);
  }
  return paths;
}

}  // namespace battery::serial
