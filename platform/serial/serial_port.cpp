// SerialPort: the part every system shares, on top of a PortBackend.
//
// The I/O thread owns every read and write on the open device. It sleeps in
// the backend's wait(); the owner's calls change shared state under m_mutex
// and wake it. Closing is a two-step hand-shake: the owner sets
// m_stopWatching, wakes the thread and waits until it has left the wait
// (m_ioBusy false) before the device is closed, so the thread never touches a
// closed or reused handle. Reports are collected under the lock and delivered
// after it is released, so a report handler may call back in.
#include "platform/serial/serial_port.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "device/cp1252.h"
#include "platform/serial/com_name.h"
#include "platform/serial/port_backend.h"

namespace battery::serial {

namespace {

using namespace std::chrono_literals;

// How long closing waits for the receiver to go idle; it is woken the moment the receiver is.
constexpr auto kIdleWait = 20 * 75ms;

}  // namespace

// One hand-off of a cluster to the owner's thread. Shared with the posted
// function, which may run after the port is gone.
struct SerialPort::Announcement {
  std::mutex mutex;
  bool cancelled = false;
};

SerialPort::SerialPort(Dispatcher dispatcher) : SerialPort(std::move(dispatcher), Options{}) {}

SerialPort::SerialPort(Dispatcher dispatcher, const Options& options)
    : m_settings(options.settings),
      m_acceptDevicePaths(options.acceptDevicePaths),
      m_cutAtCarriageReturn(options.cutAtCarriageReturn),
      m_dispatcher(std::move(dispatcher)),
      m_backend(makePortBackend(options.system)) {
  PortBackend::Failure why;
  if (!m_backend->ready(why)) {
    // Without a wake-up channel the thread could not be stopped: run none and keep the port closed.
    deliver({makeReport(why.kind, why.errorNumber, why.message)});
    return;
  }
  m_backendReady = true;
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
  if (m_backend->isOpen()) m_backend->close();
}

void SerialPort::setCommPort(const std::string& name) {
  std::vector<SerialReport> reports;
  {
    std::unique_lock lock(m_mutex);
    std::string stored = name.substr(0, kMaxPortNameLength);
    if (stored == m_commPort) return;
    m_commPort = std::move(stored);
    m_closedReported = false;  // whatever was said was about the old name
    if (m_open) {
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
    if (active && !m_open && !m_quit && m_backendReady) openLocked(reports);
    if (!active && m_open) closeLocked(lock, reports);
    if (!active) m_closedReported = false;
  }
  deliver(reports);
}

bool SerialPort::Active() const {
  std::lock_guard lock(m_mutex);
  return m_open;
}

std::string SerialPort::devicePath() const {
  std::lock_guard lock(m_mutex);
  return m_open ? m_devicePath : std::string();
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
    if (!m_open) {
      // A failed opening or a hang-up has said why already; one line per failure is enough.
      if (!m_closedReported) {
        reports.push_back(
            makeReport(SerialReport::Kind::WriteFailed, 0, "cannot write to " + where({}) + ": port not open"));
      }
    } else {
      m_writes.push_back(WriteJob{text});
      m_lastTextOutAt.reset();
    }
  }
  if (reports.empty()) wake();
  deliver(reports);
}

std::optional<Clock::time_point> SerialPort::lastTextOutAt() const {
  std::lock_guard lock(m_mutex);
  return m_lastTextOutAt;
}

long long SerialPort::FirstClusterSize() const {
  std::lock_guard lock(m_mutex);
  return m_queue.empty() ? -1 : static_cast<long long>(m_queue.front().bytes.size());
}

long long SerialPort::FirstClusterError() const {
  std::lock_guard lock(m_mutex);
  return m_queue.empty() ? -1 : static_cast<long long>(m_queue.front().errorFlags);
}

Clock::time_point SerialPort::FirstClusterBegan() const {
  std::lock_guard lock(m_mutex);
  return m_queue.empty() ? Clock::time_point{} : m_queue.front().began;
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
  m_closedReported = true;  // until the opening succeeds
  PortBackend::OpenRequest request;
  request.name = m_commPort.substr(0, kOpenedPortNameLength);
  request.displayName = where({});
  request.acceptDevicePaths = m_acceptDevicePaths;
  request.settings = &m_settings;
  PortBackend::Failure failure;
  const auto opened = m_backend->open(request, failure);
  if (!opened) {
    SerialReport report = makeReport(failure.kind, failure.errorNumber, std::move(failure.message));
    report.devicePath = std::move(failure.devicePath);
    reports.push_back(std::move(report));
    return false;
  }
  m_closedReported = false;
  m_open = true;
  m_devicePath = opened->devicePath;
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
  if (m_open) {  // the I/O thread may have closed it after a hang-up meanwhile
    m_backend->discard();
    m_backend->close();
    m_open = false;
    ++m_generation;
  }
  m_writes.clear();
  m_stopWatching = false;
  m_cv.notify_all();
}

void SerialPort::closeAfterHangUp(int error, std::vector<SerialReport>& reports) {
  m_backend->close();
  m_open = false;
  ++m_generation;
  m_writes.clear();
  m_bytesWaiting = 0;
  m_closedReported = true;
  reports.push_back(makeReport(SerialReport::Kind::HangUp, error,
                               where(m_devicePath) + " hung up: " + m_backend->errorText(error) + "; port closed",
                               m_devicePath));
}

// ---- the I/O thread ----

void SerialPort::wake() { m_backend->wake(); }

std::string SerialPort::where(const std::string& path) const {
  std::string name = device::cp1252ToUtf8(m_commPort, device::ControlBytes::MakeVisible);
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
      reportWithoutHandler(r.message);
    }
  }
}

void SerialPort::ioThread() {
  nameThisThread("serial-io");
  ClusterTiming timing = m_settings.clusterTiming();
  timing.cutAtCarriageReturn = m_cutAtCarriageReturn;
  ClusterCutter cutter(timing);
  std::string arrived;
  std::uint64_t seenGeneration = ~std::uint64_t{0};
  bool wasReading = false;
  std::vector<SerialReport> reports;
  std::shared_ptr<Announcement> toPost;
  // A text went to the driver at this time while bytes may have lain unread
  // there (reading held back by an announcement, or a read stopped at the
  // cluster size): what is read until the driver is next found empty may have
  // come before it, so it is stamped no later. The clock's end: no such text.
  Clock::time_point unreadAtHandOver = Clock::time_point::max();

  std::unique_lock lock(m_mutex);
  while (true) {
    m_cv.wait(lock, [this] { return m_quit || !m_stopWatching; });
    if (m_quit) break;
    if (seenGeneration != m_generation) {
      seenGeneration = m_generation;
      cutter.restart(m_openedAt);
      m_bytesWaiting = 0;
      wasReading = false;
      unreadAtHandOver = Clock::time_point::max();
    }
    const bool open = m_open;
    const bool reading = open && !m_announcement;
    // Right after an opening or a hand-off, look once at once; afterwards sleep until something happens.
    const bool firstLook = reading && !wasReading;
    wasReading = reading;
    const bool writing = open && !m_writes.empty();
    if (writing) startWrite(m_writes.front(), Clock::now());

    std::optional<Clock::time_point> deadline;
    if (reading && cutter.waiting() > 0) deadline = cutter.deadline();
    if (writing && (!deadline || m_writes.front().deadline < *deadline)) deadline = m_writes.front().deadline;
    if (firstLook) deadline = Clock::now();
    const bool quiet = reading && cutter.waiting() == 0 && !firstLook;

    m_ioBusy = open;
    lock.unlock();

    // The cluster goes out before the reports of the same look, so an owner
    // that stops at a hang-up has the reply that came before it in hand.
    if (toPost) {
      auto announcement = std::exchange(toPost, nullptr);
      m_dispatcher([this, announcement] { runAnnouncement(announcement); });
    }
    deliver(reports);
    reports.clear();

    const PortBackend::Events events = m_backend->wait(open, reading, writing, deadline);
    const Clock::time_point now = Clock::now();

    lock.lock();
    m_ioBusy = false;
    m_cv.notify_all();
    if (m_quit) break;
    if (events.waitError != 0) {
      reports.push_back(makeReport(SerialReport::Kind::ReadFailed, events.waitError,
                                   "waiting for " + where(m_devicePath) + ": " + m_backend->errorText(events.waitError),
                                   m_devicePath));
    }
    // Closed or reopened while we slept: the device we waited on is not ours any more.
    if (seenGeneration != m_generation || !open) continue;

    int hangUpError = events.hangUpError;

    // Read before writing: what is waiting already was on its way before
    // anything this look hands to the driver, and its stamp says so.
    if (reading) {
      // Nothing was waiting up to the moment the wait ended, so the window starts at the arrival.
      if (quiet) cutter.quietUntil(now);
      arrived.clear();
      // Reading stops at the cluster size so that memory stays bounded under a flood.
      const std::size_t room = timing.clusterSize > cutter.waiting() ? timing.clusterSize - cutter.waiting() : 0;
      PortBackend::Read got;
      if (room > 0) got = m_backend->read(arrived, room);
      // A read that stopped short of its room left nothing behind.
      const bool emptied = arrived.size() < room;
      if (got.otherError != 0) {
        reports.push_back(makeReport(
            SerialReport::Kind::ReadFailed, got.otherError,
            "cannot read from " + where(m_devicePath) + ": " + m_backend->errorText(got.otherError), m_devicePath));
      }
      if (!hangUpError) hangUpError = got.hangUpError;
      auto cluster = cutter.look(now, arrived, got.errorFlags);
      if (!arrived.empty()) {
        cutter.beganNoLaterThan(unreadAtHandOver);
        if (cluster) cluster->began = std::min(cluster->began, unreadAtHandOver);
      }
      if (emptied) unreadAtHandOver = Clock::time_point::max();
      std::optional<Clock::time_point> handedOverAt;
      if (!hangUpError && writing) hangUpError = writePending(now, reports, handedOverAt);
      if (!emptied && handedOverAt) unreadAtHandOver = std::min(unreadAtHandOver, *handedOverAt);
      // On a hang-up the bytes that did arrive are still a reply.
      if (!cluster && hangUpError) cluster = cutter.flush(now);
      m_bytesWaiting = cutter.waiting();
      if (cluster) {
        m_queue.push_back(std::move(*cluster));
        m_announcement = std::make_shared<Announcement>();
        toPost = m_announcement;
      }
    } else if (writing && !hangUpError) {
      std::optional<Clock::time_point> handedOverAt;
      hangUpError = writePending(now, reports, handedOverAt);
      if (handedOverAt) unreadAtHandOver = std::min(unreadAtHandOver, *handedOverAt);
    }

    if (hangUpError) closeAfterHangUp(hangUpError, reports);
  }
}

// A text's write time limit runs from when its writing starts, not from when it was queued.
void SerialPort::startWrite(WriteJob& job, Clock::time_point now) const {
  if (job.started) return;
  job.started = true;
  job.deadline = now + std::chrono::milliseconds(device::writeTimeLimitMs(job.bytes.size(), m_settings.WTOCharDelayTime,
                                                                          m_settings.WTOExtraDelayTime));
}

int SerialPort::writePending(Clock::time_point now, std::vector<SerialReport>& reports,
                             std::optional<Clock::time_point>& handedOverAt) {
  while (!m_writes.empty()) {
    WriteJob& job = m_writes.front();
    startWrite(job, now);
    const Clock::time_point handedAt = Clock::now();
    const PortBackend::Written done = m_backend->write(job.bytes.data() + job.written, job.bytes.size() - job.written);
    job.written += done.bytes;
    // Handed over once a write of it was taken up (Windows may still have it in flight).
    if (!job.handedOver && !done.hangUpError && !done.otherError) {
      job.handedOver = true;
      if (!handedOverAt) handedOverAt = handedAt;
      if (&job == &m_writes.back()) m_lastTextOutAt = handedAt;
    }
    if (done.hangUpError) return done.hangUpError;
    if (job.written == job.bytes.size()) {
      m_writes.pop_front();
      continue;
    }
    if (done.otherError) {
      reports.push_back(makeReport(
          SerialReport::Kind::WriteFailed, done.otherError,
          "cannot write to " + where(m_devicePath) + ": " + m_backend->errorText(done.otherError), m_devicePath));
      m_writes.pop_front();
      continue;
    }
    if (done.bytes > 0) continue;
    if (now >= job.deadline) {
      job.written += m_backend->abandonWrite();
      reports.push_back(makeReport(SerialReport::Kind::WriteTimedOut, m_backend->timedOutErrorNumber(),
                                   "write to " + where(m_devicePath) + " timed out; " +
                                       std::to_string(job.bytes.size() - job.written) + " of " +
                                       std::to_string(job.bytes.size()) + " bytes dropped",
                                   m_devicePath));
      m_writes.pop_front();
      continue;
    }
    break;  // the driver is full: wait until it takes more, or the deadline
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
