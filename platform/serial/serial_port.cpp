// SerialPort on Linux: termios on a tty opened non-blocking, one I/O thread.
//
// The I/O thread owns every read and write on the open descriptor. It sleeps
// in ppoll() on the port and an eventfd; the owner's calls change shared state
// under m_mutex and kick the eventfd. Closing is a two-step hand-shake: the
// owner sets m_stopWatching, wakes the thread and waits until it has left
// poll (m_ioBusy false) before the descriptor is closed, so the thread never
// touches a closed or reused descriptor. Reports are collected under the lock
// and delivered after it is released, so a report handler may call back in.
#include "platform/serial/serial_port.h"

#include "device/cp1252.h"
#include "platform/serial/system_error.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace battery::serial {

namespace {

using namespace std::chrono_literals;

// How long closing waits for the receiver to go idle: 20 checks 75 ms apart.
constexpr auto kIdleWait = 20 * 75ms;
constexpr std::size_t kReadChunk = 4096;

int retryOnEintr(auto call) {
  int result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

bool isHangUpErrno(int error) { return error == EIO || error == ENXIO || error == ENODEV; }

// A setting that this kind of tty cannot take (a pseudo-terminal has no modem lines).
bool isUnsupported(int error) { return error == ENOTTY || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

speed_t speedFor(int baud) {
  switch (baud) {
    case 300:
      return B300;
    case 600:
      return B600;
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    default:
      return B0;
  }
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

}  // namespace

struct SerialPort::SavedLine {
  termios settings{};
};

// One hand-off of a cluster to the owner's thread. Shared with the posted
// function, which may run after the port is gone.
struct SerialPort::Announcement {
  std::mutex mutex;
  bool cancelled = false;
};

SerialPort::SerialPort(Dispatcher dispatcher) : SerialPort(std::move(dispatcher), Options{}) {}

SerialPort::SerialPort(Dispatcher dispatcher, Options options)
    : m_settings(options.settings),
      m_roots(std::move(options.roots)),
      m_acceptDevicePaths(options.acceptDevicePaths),
      m_cutAtCarriageReturn(options.cutAtCarriageReturn),
      m_dispatcher(std::move(dispatcher)),
      m_errorCounters(options.errorCounters ? std::move(options.errorCounters) : makeDriverErrorCounters()) {
  m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (m_wakeFd < 0) {
    // Without a wake-up channel the thread could not be stopped: run none and keep the port closed.
    deliver({makeReport(SerialReport::Kind::OpenFailed, errno,
                        "cannot create the receiver's wake-up channel: " + errorText(errno))});
    return;
  }
  m_thread = std::thread([this] { ioThread(); });
}

SerialPort::~SerialPort() {
  {
    std::lock_guard lock(m_mutex);
    m_quit = true;
    if (m_announcement) {
      std::lock_guard announcementLock(m_announcement->mutex);
      m_announcement->cancelled = true;
    }
  }
  wake();
  if (m_thread.joinable()) m_thread.join();
  if (m_fd >= 0) closeFd(m_fd);
  if (m_wakeFd >= 0) ::close(m_wakeFd);
}

void SerialPort::setCommPort(const std::string& name) {
  std::vector<SerialReport> reports;
  {
    std::unique_lock lock(m_mutex);
    std::string stored = name.substr(0, device::kMaxPortNameLength);
    if (stored == m_commPort) return;
    m_commPort = std::move(stored);
    m_closedReported = false;  // whatever was said was about the old name
    if (m_fd >= 0) {
      closeLocked(lock, reports);
      openLocked(reports);
    }
  }
  deliver(reports);
}

std::string SerialPort::CommPort() const {
  std::lock_guard lock(m_mutex);
  return m_commPort;
}

void SerialPort::setActive(bool active) {
  std::vector<SerialReport> reports;
  {
    std::unique_lock lock(m_mutex);
    if (active && m_fd < 0 && !m_quit) openLocked(reports);
    if (!active && m_fd >= 0) closeLocked(lock, reports);
    if (!active) m_closedReported = false;
  }
  deliver(reports);
}

bool SerialPort::Active() const {
  std::lock_guard lock(m_mutex);
  return m_fd >= 0;
}

std::string SerialPort::devicePath() const {
  std::lock_guard lock(m_mutex);
  return m_fd >= 0 ? m_devicePath : std::string();
}

std::size_t SerialPort::bytesWaiting() const {
  std::lock_guard lock(m_mutex);
  return m_bytesWaiting;
}

void SerialPort::SendText(const std::string& text) {
  if (text.empty()) return;
  std::vector<SerialReport> reports;
  {
    std::lock_guard lock(m_mutex);
    if (m_fd < 0) {
      // A failed opening or a hang-up has said why already; one line per failure is enough.
      if (!m_closedReported) {
        reports.push_back(
            makeReport(SerialReport::Kind::WriteFailed, 0, "cannot write to " + where({}) + ": port not open"));
      }
    } else {
      m_writes.push_back(WriteJob{text});
    }
  }
  if (reports.empty()) wake();
  deliver(reports);
}

long long SerialPort::FirstClusterSize() const {
  std::lock_guard lock(m_mutex);
  return m_queue.empty() ? -1 : static_cast<long long>(m_queue.front().bytes.size());
}

long long SerialPort::FirstClusterError() const {
  std::lock_guard lock(m_mutex);
  return m_queue.empty() ? -1 : static_cast<long long>(m_queue.front().errorFlags);
}

std::string SerialPort::TakeFirstCluster() {
  std::lock_guard lock(m_mutex);
  if (m_queue.empty()) return {};
  std::string bytes = std::move(m_queue.front().bytes);
  m_queue.pop_front();
  return bytes;
}

// ---- opening and closing (owner's thread, m_mutex held) ----

bool SerialPort::openLocked(std::vector<SerialReport>& reports) {
  using Kind = SerialReport::Kind;
  const std::string name = m_commPort.substr(0, device::kOpenedPortNameLength);
  const bool asPath = m_acceptDevicePaths && name.starts_with("/dev/");
  const auto path = asPath ? std::optional<std::string>(name) : resolvePortName(name, m_roots);
  m_closedReported = true;  // until the opening succeeds
  if (!path) {
    reports.push_back(
        makeReport(Kind::NameNotMappable, ENOENT, "cannot open " + where({}) + ": no serial port has this name"));
    return false;
  }
  if (asPath) {
    if (const auto refusal = whyNotASerialPort(*path, m_roots)) {
      reports.push_back(
          makeReport(Kind::NotASerialPort, ENOTTY, "cannot open " + where(*path) + ": " + *refusal, *path));
      return false;
    }
  }
  const std::string place = where(*path);
  auto fail = [&](Kind kind, int error, const std::string& what, int fd) {
    reports.push_back(makeReport(kind, error, what, *path));
    if (fd >= 0) ::close(fd);
    return false;
  };

  const int fd = retryOnEintr([&] { return ::open(path->c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
  if (fd < 0) {
    const int error = errno;
    if (error == EBUSY)
      return fail(Kind::PortBusy, error, "cannot open " + place + ": port busy (in use by another program)", -1);
    return fail(Kind::OpenFailed, error, "cannot open " + place + ": " + errorText(error), -1);
  }
  if (!::isatty(fd)) return fail(Kind::OpenFailed, ENOTTY, "cannot open " + place + ": not a serial port", fd);
  if (retryOnEintr([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) < 0) {
    const int error = errno;
    if (error == EWOULDBLOCK)
      return fail(Kind::PortBusy, error, "cannot open " + place + ": port busy (locked by another program)", fd);
    return fail(Kind::OpenFailed, error, "cannot lock " + place + ": " + errorText(error), fd);
  }
  // The kernel's exclusive mode keeps other programs out, including ones that do not flock.
  if (::ioctl(fd, TIOCEXCL) < 0 && !isUnsupported(errno)) {
    const int error = errno;
    return fail(Kind::OpenFailed, error, "cannot get exclusive use of " + place + ": " + errorText(error), fd);
  }

  const speed_t speed = speedFor(m_settings.BaudRate);
  termios want{};
  if (speed == B0) return fail(Kind::SettingsRefused, EINVAL, "cannot set up " + place + ": unsupported speed", fd);
  if (::tcgetattr(fd, &want) < 0) {
    const int error = errno;
    return fail(Kind::SettingsRefused, error, "cannot read the settings of " + place + ": " + errorText(error), fd);
  }
  const termios before = want;
  // From here on a failure puts the port's own settings back before closing it.
  auto failSetUp = [&](int error, const std::string& what) {
    ::tcsetattr(fd, TCSANOW, &before);
    return fail(Kind::SettingsRefused, error, what, fd);
  };
  applyRawLineSettings(want, speed);
  if (retryOnEintr([&] { return ::tcsetattr(fd, TCSANOW, &want); }) < 0) {
    const int error = errno;
    return failSetUp(error, "cannot set up " + place + ": " + errorText(error));
  }
  termios got{};
  if (::tcgetattr(fd, &got) < 0 || !lineSettingsHold(want, got)) {
    return failSetUp(EINVAL, "cannot set up " + place + ": the driver did not take 2400 8N1 raw");
  }
  int lines = TIOCM_DTR | TIOCM_RTS;
  if (::ioctl(fd, TIOCMBIS, &lines) < 0 && !isUnsupported(errno)) {
    const int error = errno;
    return failSetUp(error, "cannot raise DTR and RTS on " + place + ": " + errorText(error));
  }
  // Bytes from before this opening belong to nobody.
  ::tcflush(fd, TCIOFLUSH);

  // Errors counted from here on belong to this opening.
  m_countsAtOpen = m_errorCounters->read(fd);
  m_savedLine = std::make_unique<SavedLine>(SavedLine{before});
  m_closedReported = false;
  m_fd = fd;
  m_devicePath = *path;
  m_openedAt = Clock::now();
  ++m_generation;
  wake();
  return true;
}

void SerialPort::closeLocked(std::unique_lock<std::mutex>& lock, std::vector<SerialReport>& reports) {
  m_stopWatching = true;
  wake();
  const bool idle = m_cv.wait_for(lock, kIdleWait, [this] { return !m_ioBusy; });
  if (!idle) {
    reports.push_back(makeReport(SerialReport::Kind::ReceiverNotIdle, 0,
                                 "closing " + where(m_devicePath) + ": the receiver did not go idle in time",
                                 m_devicePath));
  }
  if (m_fd >= 0) {  // the I/O thread may have closed it after a hang-up meanwhile
    const int fd = std::exchange(m_fd, -1);
    ::tcflush(fd, TCIOFLUSH);
    closeFd(fd);
    ++m_generation;
  }
  m_writes.clear();
  m_stopWatching = false;
  m_cv.notify_all();
}

void SerialPort::closeFd(int fd) {
  // Leave the port as we found it, as a well-behaved terminal program does (a
  // port that is gone refuses, which is fine).
  if (m_savedLine) ::tcsetattr(fd, TCSANOW, &m_savedLine->settings);
  m_savedLine.reset();
  ::ioctl(fd, TIOCNXCL);
  ::flock(fd, LOCK_UN);
  ::close(fd);  // never retried: the descriptor is gone whatever close() says
}

// ---- the I/O thread ----

void SerialPort::wake() {
  if (m_wakeFd < 0) return;
  const std::uint64_t one = 1;
  // A full counter already means "wake up"; nothing else can fail here.
  [[maybe_unused]] auto written = ::write(m_wakeFd, &one, sizeof one);
}

std::string SerialPort::where(const std::string& path) const {
  const std::string name = device::cp1252ToUtf8(m_commPort, device::ControlBytes::MakeVisible);
  if (path.empty() || path == m_commPort) return name;
  return name + " (" + path + ")";
}

SerialReport SerialPort::makeReport(SerialReport::Kind kind, int errorNumber, std::string message,
                                    std::string devicePath) const {
  return SerialReport{kind, m_commPort, std::move(devicePath), errorNumber, std::move(message)};
}

void SerialPort::deliver(const std::vector<SerialReport>& reports) {
  // Every report here is an error; only an ErrorNoise of 0 keeps them quiet.
  if (m_settings.ErrorNoise <= 0) return;
  for (const auto& r : reports) {
    if (OnProcessError) {
      OnProcessError(r);
    } else {
      std::fprintf(stderr, "battery-age: %s\n", r.message.c_str());
    }
  }
}

void SerialPort::ioThread() {
  ::pthread_setname_np(::pthread_self(), "serial-io");
  ClusterTiming timing = m_settings.clusterTiming();
  timing.cutAtCarriageReturn = m_cutAtCarriageReturn;
  ClusterCutter cutter(timing);
  std::string arrived;
  std::optional<ErrorCounts> lastCounts;
  std::uint64_t seenGeneration = ~std::uint64_t{0};
  bool wasReading = false;
  std::vector<SerialReport> reports;
  std::shared_ptr<Announcement> toPost;

  std::unique_lock lock(m_mutex);
  while (true) {
    m_cv.wait(lock, [this] { return m_quit || !m_stopWatching; });
    if (m_quit) break;
    if (seenGeneration != m_generation) {
      seenGeneration = m_generation;
      cutter.restart(m_openedAt);
      m_bytesWaiting = 0;
      wasReading = false;
      lastCounts = m_countsAtOpen;
    }
    const int fd = m_fd;
    const bool reading = fd >= 0 && !m_announcement;
    // Right after an opening or a hand-off, look once at once; afterwards sleep until something happens.
    const bool firstLook = reading && !wasReading;
    wasReading = reading;
    const bool writing = fd >= 0 && !m_writes.empty();
    if (writing) startWrite(m_writes.front(), Clock::now());

    std::optional<Clock::time_point> deadline;
    if (reading && cutter.waiting() > 0) deadline = cutter.deadline();
    if (writing && (!deadline || m_writes.front().deadline < *deadline)) deadline = m_writes.front().deadline;
    const bool quiet = reading && cutter.waiting() == 0 && !firstLook;

    m_ioBusy = fd >= 0;
    lock.unlock();

    // The cluster goes out before the reports of the same look, so an owner
    // that stops at a hang-up has the reply that came before it in hand.
    if (toPost) {
      auto announcement = std::exchange(toPost, nullptr);
      m_dispatcher([this, announcement] { runAnnouncement(announcement); });
    }
    deliver(reports);
    reports.clear();

    std::array<pollfd, 2> fds{{{m_wakeFd, POLLIN, 0}, {fd, 0, 0}}};
    if (reading) fds[1].events |= POLLIN;
    if (writing) fds[1].events |= POLLOUT;
    timespec timeout{};
    const timespec* timeoutPtr = nullptr;
    if (firstLook) {
      timeoutPtr = &timeout;
    } else if (deadline) {
      const auto left = std::max(Clock::duration::zero(), *deadline - Clock::now());
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      timeout = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
      timeoutPtr = &timeout;
    }
    const int ready = ::ppoll(fds.data(), fd >= 0 ? 2 : 1, timeoutPtr, nullptr);
    const int pollError = ready < 0 ? errno : 0;
    const Clock::time_point now = Clock::now();

    lock.lock();
    m_ioBusy = false;
    m_cv.notify_all();
    if (fds[0].revents & POLLIN) {
      std::uint64_t count;
      [[maybe_unused]] auto drained = ::read(m_wakeFd, &count, sizeof count);
    }
    if (m_quit) break;
    if (ready < 0 && pollError != EINTR) {
      reports.push_back(makeReport(SerialReport::Kind::ReadFailed, pollError,
                                   "waiting for " + where(m_devicePath) + ": " + errorText(pollError), m_devicePath));
    }
    // Closed or reopened while we slept: the descriptor we polled is not ours any more.
    if (seenGeneration != m_generation || fd < 0) continue;

    int hangUpError = 0;
    if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) hangUpError = EIO;

    if (writing) hangUpError = hangUpError ? hangUpError : writePending(fd, now, reports);

    if (reading) {
      // Nothing was waiting up to the moment poll returned, so the window starts at the arrival.
      if (quiet) cutter.quietUntil(now);
      arrived.clear();
      // Reading stops at the cluster size so that memory stays bounded under a flood.
      while (cutter.waiting() + arrived.size() < timing.clusterSize) {
        const std::size_t old = arrived.size();
        arrived.resize(old + kReadChunk);
        const ssize_t n = ::read(fd, arrived.data() + old, kReadChunk);
        const int error = errno;
        arrived.resize(old + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        if (n > 0) continue;
        if (n == 0) {
          hangUpError = hangUpError ? hangUpError : EIO;
        } else if (error == EINTR) {
          continue;
        } else if (isHangUpErrno(error)) {
          hangUpError = error;
        } else if (error != EAGAIN) {
          reports.push_back(makeReport(SerialReport::Kind::ReadFailed, error,
                                       "cannot read from " + where(m_devicePath) + ": " + errorText(error),
                                       m_devicePath));
        }
        break;
      }
      std::uint32_t errors = 0;
      if (auto counts = m_errorCounters->read(fd)) {
        if (lastCounts) errors = errorFlagsBetween(*lastCounts, *counts);
        lastCounts = counts;
      }
      auto cluster = cutter.look(now, arrived, errors);
      // On a hang-up the bytes that did arrive are still a reply.
      if (!cluster && hangUpError) cluster = cutter.flush(now);
      m_bytesWaiting = cutter.waiting();
      if (cluster) {
        m_queue.push_back(std::move(*cluster));
        m_announcement = std::make_shared<Announcement>();
        toPost = m_announcement;
      }
    }

    if (hangUpError) {
      const int dead = std::exchange(m_fd, -1);
      closeFd(dead);
      ++m_generation;
      m_writes.clear();
      m_bytesWaiting = 0;
      m_closedReported = true;
      reports.push_back(makeReport(SerialReport::Kind::HangUp, hangUpError,
                                   where(m_devicePath) + " hung up: " + errorText(hangUpError) + "; port closed",
                                   m_devicePath));
    }
  }
}

// A text's write time limit runs from when its writing starts, not from when it was queued.
void SerialPort::startWrite(WriteJob& job, Clock::time_point now) const {
  if (job.started) return;
  job.started = true;
  job.deadline = now + std::chrono::milliseconds(device::writeTimeLimitMs(job.bytes.size(), m_settings.WTOCharDelayTime,
                                                                          m_settings.WTOExtraDelayTime));
}

int SerialPort::writePending(int fd, Clock::time_point now, std::vector<SerialReport>& reports) {
  while (!m_writes.empty()) {
    WriteJob& job = m_writes.front();
    startWrite(job, now);
    const ssize_t n = ::write(fd, job.bytes.data() + job.written, job.bytes.size() - job.written);
    if (n > 0) {
      job.written += static_cast<std::size_t>(n);
      if (job.written == job.bytes.size()) m_writes.pop_front();
      continue;
    }
    const int error = n < 0 ? errno : EAGAIN;
    if (error == EINTR) continue;
    if (isHangUpErrno(error)) return error;
    if (error != EAGAIN) {
      reports.push_back(makeReport(SerialReport::Kind::WriteFailed, error,
                                   "cannot write to " + where(m_devicePath) + ": " + errorText(error), m_devicePath));
      m_writes.pop_front();
      continue;
    }
    if (now >= job.deadline) {
      reports.push_back(makeReport(SerialReport::Kind::WriteTimedOut, ETIMEDOUT,
                                   "write to " + where(m_devicePath) + " timed out; " +
                                       std::to_string(job.bytes.size() - job.written) + " of " +
                                       std::to_string(job.bytes.size()) + " bytes dropped",
                                   m_devicePath));
      m_writes.pop_front();
      continue;
    }
    break;  // the driver is full: wait for POLLOUT or the deadline
  }
  return 0;
}

void SerialPort::runAnnouncement(const std::shared_ptr<Announcement>& announcement) {
  {
    std::lock_guard lock(announcement->mutex);
    if (announcement->cancelled) return;
  }
  if (OnRxClusterEvent) OnRxClusterEvent(*this);
  {
    // The handler may have destroyed the port; then `this` is gone.
    std::lock_guard lock(announcement->mutex);
    if (announcement->cancelled) return;
  }
  {
    std::lock_guard lock(m_mutex);
    if (m_announcement == announcement) m_announcement.reset();
  }
  wake();
}

}  // namespace battery::serial
