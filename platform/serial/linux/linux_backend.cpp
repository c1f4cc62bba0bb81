// The Linux backend: termios on a tty opened non-blocking, ppoll() on the
// port and an eventfd the owner kicks.
//
// A name is mapped to a device (COM names through port_names), refused when
// it is the system console or no serial port, opened with O_NONBLOCK, locked with
// flock() and TIOCEXCL so no other program shares it, set to raw 2400 8N1
// with no flow control, checked, and DTR and RTS raised. The settings found
// at opening are put back at closing, and kept in the held-port registry
// meanwhile so a signal can have them put back too. Line errors come from the driver's
// counters (TIOCGICOUNT), compared from one read to the next.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/serial/linux/held_ports.h"
#include "platform/serial/linux/linux_port_options.h"
#include "platform/serial/port_backend.h"
#include "platform/serial/system_error.h"

namespace battery::serial {

namespace {

constexpr std::size_t kReadChunk = 4096;

int retryOnEintr(auto call) {
  int result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

// A setting that this kind of tty cannot take (a pseudo-terminal has no modem lines).
bool isUnsupported(int error) { return error == ENOTTY || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

// termios' code for each of kSupportedBaudRates, in its order; B0 for any other speed.
speed_t speedFor(int baud) {
  constexpr auto kCodes =
      std::to_array<speed_t>({B300, B600, B1200, B2400, B4800, B9600, B19200, B38400, B57600, B115200});
  static_assert(kCodes.size() == kSupportedBaudRates.size());
  const auto* found = std::find(kSupportedBaudRates.begin(), kSupportedBaudRates.end(), baud);
  return found == kSupportedBaudRates.end() ? B0
                                            : kCodes[static_cast<std::size_t>(found - kSupportedBaudRates.begin())];
}

void applyRawLineSettings(termios& tio, speed_t speed) {
  cfmakeraw(&tio);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  // NUL and 0xFF pass untouched: no parity marking or checking, breaks read as NUL.
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | PARMRK | INPCK | ISTRIP | IGNBRK | BRKINT | IGNPAR |
                                        ICRNL | INLCR | IGNCR);
  // Non-blocking descriptor: VMIN 1 makes an empty read EAGAIN, so 0 means hang-up.
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  cfsetispeed(&tio, speed);
  cfsetospeed(&tio, speed);
}

bool lineSettingsHold(const termios& want, const termios& got) {
  constexpr tcflag_t cflagMask = CSIZE | PARENB | CSTOPB | CRTSCTS | CLOCAL | CREAD;
  constexpr tcflag_t iflagMask = IXON | IXOFF | IXANY | PARMRK | INPCK | ISTRIP | IGNBRK | BRKINT | ICRNL;
  constexpr tcflag_t lflagMask = ICANON | ECHO | ISIG | IEXTEN;
  return (want.c_cflag & cflagMask) == (got.c_cflag & cflagMask) &&
         (want.c_iflag & iflagMask) == (got.c_iflag & iflagMask) &&
         (want.c_lflag & lflagMask) == (got.c_lflag & lflagMask) && (want.c_oflag & OPOST) == (got.c_oflag & OPOST) &&
         cfgetispeed(&got) == cfgetispeed(&want) && cfgetospeed(&got) == cfgetospeed(&want);
}

class LinuxBackend final : public PortBackend {
 public:
  explicit LinuxBackend(const SystemOptions& options)
      : m_roots(options.roots),
        m_errorCounters(options.errorCounters ? options.errorCounters : makeDriverErrorCounters()),
        m_wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
        m_wakeError(m_wakeFd < 0 ? errno : 0) {}
  ~LinuxBackend() override {
    if (m_fd >= 0) close();
    if (m_wakeFd >= 0) ::close(m_wakeFd);
  }
  LinuxBackend(const LinuxBackend&) = delete;
  LinuxBackend& operator=(const LinuxBackend&) = delete;

  bool ready(Failure& why) const override {
    if (m_wakeFd >= 0) return true;
    why = {SerialReport::Kind::OpenFailed,
           m_wakeError,
           "cannot create the receiver's wake-up channel: " + errorText(m_wakeError),
           {}};
    return false;
  }

  std::optional<Opened> open(const OpenRequest& request, Failure& failure) override;

  void close() override {
    if (m_fd < 0) return;
    const auto held = lockHeldPorts();
    const int fd = std::exchange(m_fd, -1);
    // Leave the port as we found it, as a well-behaved terminal program does.
    givePortBack(fd, m_saved ? &*m_saved : nullptr);
    m_saved.reset();
    leaveHeldPort(held, fd);
    ::close(fd);  // never retried: the descriptor is gone whatever close() says
  }

  void discard() override {
    if (m_fd >= 0) ::tcflush(m_fd, TCIOFLUSH);
  }

  bool isOpen() const override { return m_fd >= 0; }

  Events wait(bool deviceOpen, bool reading, bool writing,
              std::optional<std::chrono::steady_clock::time_point> deadline) override {
    Events events;
    const int fd = deviceOpen ? m_fd : -1;
    std::array<pollfd, 2> fds{{{m_wakeFd, POLLIN, 0}, {fd, 0, 0}}};
    if (reading) fds[1].events |= POLLIN;
    if (writing) fds[1].events |= POLLOUT;
    timespec timeout{};
    const timespec* timeoutPtr = nullptr;
    if (deadline) {
      const auto left =
          std::max(std::chrono::steady_clock::duration::zero(), *deadline - std::chrono::steady_clock::now());
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      timeout = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
      timeoutPtr = &timeout;
    }
    const int ready = ::ppoll(fds.data(), fd >= 0 ? 2 : 1, timeoutPtr, nullptr);
    if (ready < 0 && errno != EINTR) events.waitError = errno;
    if (fds[0].revents & POLLIN) {
      std::uint64_t count;
      [[maybe_unused]] auto drained = ::read(m_wakeFd, &count, sizeof count);
      events.woken = true;
    }
    if (fd >= 0) {
      if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) events.hangUpError = EIO;
      events.readable = (fds[1].revents & POLLIN) != 0;
      events.writable = (fds[1].revents & POLLOUT) != 0;
    }
    return events;
  }

  Read read(std::string& into, std::size_t limit) override {
    Read result;
    const std::size_t start = into.size();
    while (into.size() - start < limit) {
      const std::size_t old = into.size();
      into.resize(old + kReadChunk);
      const ssize_t n = ::read(m_fd, into.data() + old, kReadChunk);
      const int error = errno;
      into.resize(old + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
      if (n > 0) continue;
      if (n == 0) {
        result.hangUpError = EIO;
      } else if (error == EINTR) {
        continue;
      } else if (deviceGone(error)) {
        result.hangUpError = error;
      } else if (error != EAGAIN) {
        result.otherError = error;
      }
      break;
    }
    if (auto counts = m_errorCounters->read(m_fd)) {
      if (m_lastCounts) result.errorFlags = errorFlagsBetween(*m_lastCounts, *counts);
      m_lastCounts = counts;
    }
    return result;
  }

  Written write(const char* bytes, std::size_t size) override {
    Written result;
    while (result.bytes < size) {
      const ssize_t n = ::write(m_fd, bytes + result.bytes, size - result.bytes);
      if (n > 0) {
        result.bytes += static_cast<std::size_t>(n);
        continue;
      }
      const int error = n < 0 ? errno : EAGAIN;
      if (error == EINTR) continue;
      if (deviceGone(error)) {
        result.hangUpError = error;
      } else if (error != EAGAIN) {
        result.otherError = error;
      }
      break;  // EAGAIN: the driver is full
    }
    return result;
  }

  // Unsent bytes were never handed over: nothing is in flight.
  std::size_t abandonWrite() override { return 0; }

  void wake() override {
    if (m_wakeFd < 0) return;
    const std::uint64_t one = 1;
    // A full counter already means "wake up"; nothing else can fail here.
    [[maybe_unused]] auto written = ::write(m_wakeFd, &one, sizeof one);
  }

  std::string errorText(int error) const override { return serial::errorText(error); }
  int timedOutErrorNumber() const override { return ETIMEDOUT; }

 private:
  const PortRoots m_roots;
  const std::shared_ptr<ErrorCounterSource> m_errorCounters;
  const int m_wakeFd;
  const int m_wakeError;
  int m_fd = -1;
  std::optional<termios> m_saved;
  std::optional<ErrorCounts> m_lastCounts;
};

}  // namespace

std::optional<PortBackend::Opened> LinuxBackend::open(const OpenRequest& request, Failure& failure) {
  using Kind = SerialReport::Kind;
  const std::string& name = request.name;
  const std::string& shown = request.displayName;
  const bool asPath = request.acceptDevicePaths && name.starts_with(kDevicePathPrefix);
  const auto path = asPath ? std::optional<std::string>(name) : resolvePortName(name, m_roots);
  if (!path) {
    std::string why = "cannot open " + shown + ": no serial port has this name";
    if (comRule(m_roots) == ComRule::LinksOnly) {
      why += "; COM numbers follow the " + m_roots.dev + "/COM<n> links here, and there is no such link for it";
    }
    failure = {Kind::NameNotMappable, ENOENT, std::move(why), {}};
    return std::nullopt;
  }
  const std::string place = asPath ? *path : shown + " (" + *path + ")";
  // Paths, links and counted ports alike: the console and non-serial nodes are never touched.
  if (const auto refusal = whyNotASerialPort(*path, m_roots)) {
    failure = {Kind::NotASerialPort, ENOTTY, "cannot open " + place + ": " + *refusal, *path};
    return std::nullopt;
  }
  // A signal that ends the process meanwhile waits for this lock, so it
  // never meets the port between two steps of setting it up.
  const auto held = lockHeldPorts();
  bool exclusive = false;
  auto fail = [&](Kind kind, int error, std::string what, int fd) -> std::optional<Opened> {
    failure = {kind, error, std::move(what), *path};
    // Only our own exclusive flag is cleared (root may open a port another program made exclusive).
    if (exclusive) ::ioctl(fd, TIOCNXCL);
    if (fd >= 0) ::close(fd);  // closing releases our flock
    return std::nullopt;
  };

  const int fd = retryOnEintr([&] { return ::open(path->c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
  auto refused = [&](std::string_view attempt, int fdToClose) {
    const Failure why = refusedOpening(errno, attempt, place);
    return fail(why.kind, why.errorNumber, why.message, fdToClose);
  };
  if (fd < 0) return refused("open", -1);
  if (!::isatty(fd)) return fail(Kind::OpenFailed, ENOTTY, "cannot open " + place + ": not a serial port", fd);
  // What was opened, not what the name said a moment ago: a link may have changed in between.
  if (struct stat info{}; ::fstat(fd, &info) == 0 && isSystemConsoleDevice(info.st_rdev, m_roots)) {
    return fail(Kind::NotASerialPort, ENOTTY, "cannot open " + place + ": it is the system console", fd);
  }
  if (retryOnEintr([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) < 0) return refused("lock", fd);
  // The kernel's exclusive mode keeps other programs out, including ones that do not flock.
  if (::ioctl(fd, TIOCEXCL) == 0) {
    exclusive = true;
  } else if (!isUnsupported(errno)) {
    const int error = errno;
    return fail(Kind::OpenFailed, error, "cannot get exclusive use of " + place + ": " + errorText(error), fd);
  }

  const speed_t speed = speedFor(request.settings->BaudRate);
  termios want{};
  if (speed == B0) {
    return fail(Kind::SettingsRefused, EINVAL, unsupportedSpeedText(place, request.settings->BaudRate), fd);
  }
  if (::tcgetattr(fd, &want) < 0) {
    const int error = errno;
    return fail(Kind::SettingsRefused, error, "cannot read the settings of " + place + ": " + errorText(error), fd);
  }
  const termios before = want;
  // From here on a failure puts the port's own settings back before closing it.
  auto failSetUp = [&](int error, std::string what) {
    ::tcsetattr(fd, TCSANOW, &before);
    return fail(Kind::SettingsRefused, error, std::move(what), fd);
  };
  applyRawLineSettings(want, speed);
  if (retryOnEintr([&] { return ::tcsetattr(fd, TCSANOW, &want); }) < 0) {
    const int error = errno;
    return failSetUp(error, "cannot set up " + place + ": " + errorText(error));
  }
  termios got{};
  if (::tcgetattr(fd, &got) < 0 || !lineSettingsHold(want, got)) {
    return failSetUp(EINVAL, settingsNotTakenText(place, request.settings->BaudRate));
  }
  int lines = TIOCM_DTR | TIOCM_RTS;
  if (::ioctl(fd, TIOCMBIS, &lines) < 0 && !isUnsupported(errno)) {
    const int error = errno;
    return failSetUp(error, "cannot raise DTR and RTS on " + place + ": " + errorText(error));
  }
  // Bytes from before this opening belong to nobody.
  ::tcflush(fd, TCIOFLUSH);

  // Errors counted from here on belong to this opening.
  m_lastCounts = m_errorCounters->read(fd);
  m_saved = before;
  m_fd = fd;
  enterHeldPort(held, fd, *path, before);
  return Opened{*path};
}

std::unique_ptr<PortBackend> makePortBackend(const std::shared_ptr<const SystemOptions>& system) {
  return std::make_unique<LinuxBackend>(system ? *system : SystemOptions{});
}

std::string_view devicePathPrefix() { return kDevicePathPrefix; }

void nameThisThread(const char* name) { ::pthread_setname_np(::pthread_self(), name); }

void reportWithoutHandler(const std::string& message) { std::fprintf(stderr, "battery-age: %s\n", message.c_str()); }

}  // namespace battery::serial
