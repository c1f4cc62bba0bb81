// SerialPort: one serial port, opened by its "COM" name, with a receiver
// thread that cuts incoming bytes into clusters.
//
// Threads. The owner (the user-interface thread) calls every public member.
// One I/O thread lives from construction to destruction; it sleeps in the
// system's wait for the port and a wake-up signal, so a quiet line costs no
// wake-ups. It moves arriving bytes into its own pending buffer, cuts them by
// the cluster rule, appends each cluster to the queue and posts an
// announcement through the dispatcher it was given (which runs it on the
// owner's thread). Until the handler has returned it reads nothing more, so a
// slow owner pushes back on the line; it still writes queued commands
// meanwhile.
//
// What the system does (opening by name, waiting, reading, writing) is a
// backend chosen when the program is built; Options may carry that system's
// own choices (SystemOptions), which only code that sets up ports for one
// system fills in.
//
// Writes. SendText queues the text and returns; the I/O thread writes texts in
// order, each within its write time limit counted from when its writing
// starts. A text that misses its limit is abandoned (unsent bytes dropped) and
// reported. Nothing is dropped for being sent while an earlier write runs.
//
// Failures never throw: each is one SerialReport to OnProcessError, which may
// be called on the I/O thread; with no handler, one line to standard error (a
// Windows program without a console: OutputDebugString). An ErrorNoise of 0
// keeps them all quiet.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "device/line_settings.h"
#include "platform/serial/cluster_rule.h"

namespace battery::serial {

class PortBackend;

// One system's own choices for its ports (where devices are looked up, seams
// for tests), defined in linux/linux_port_options.h and
// win32/win32_port_options.h. Null wherever it is asked for: the system's own.
struct SystemOptions;

// Programs whose job is naming a device may open it by a path that starts so
// ("/dev/" on Linux); empty where only COM names are opened (Windows).
std::string_view devicePathPrefix();

struct SerialReport {
  enum class Kind {
    NameNotMappable,  // the name maps to no device
    NotASerialPort,   // what the name or path leads to is no serial port (a file, ptmx, ...) or is the system console
    OpenFailed,       // the system refused to open or lock the device; see errorNumber
    PortBusy,         // another program holds the port
    SettingsRefused,  // the driver did not take the line settings
    WriteTimedOut,    // a text missed its write time limit
    WriteFailed,      // a write failed, or the port is not open
    HangUp,           // the device went away; the port was closed
    ReadFailed,
    ReceiverNotIdle,  // closing did not see the receiver idle in time
  };
  Kind kind;
  std::string portName;
  std::string devicePath;  // empty when the name maps to nothing
  int errorNumber = 0;     // the system's own (errno, GetLastError), 0 when none applies
  std::string message;     // one line, e.g. "cannot open COM3 (/dev/ttyUSB0): Permission denied"
};

// Values that shape the port; defaults are the device's line settings.
struct SerialSettings {
  int BaudRate = device::kBaudRate;
  std::int64_t RTOCharDelayTime = device::RTOCharDelayTime;
  std::int64_t RTOExtraDelayTime = device::RTOExtraDelayTime;
  std::size_t ClusterSize = device::ClusterSize;
  std::int64_t WTOCharDelayTime = device::WTOCharDelayTime;
  std::int64_t WTOExtraDelayTime = device::WTOExtraDelayTime;
  int ErrorNoise = device::ErrorNoise;
  // Driver buffer sizes for systems that let a program set them; Linux has no
  // per-port sizes to set, so its tty layer's own buffers are used there.
  std::size_t RxQueueSize = device::RxQueueSize;
  std::size_t TxQueueSize = device::TxQueueSize;

  // The receiver's cutting rule under these settings.
  ClusterTiming clusterTiming() const { return {RTOCharDelayTime, RTOExtraDelayTime, ClusterSize}; }
};

class SerialPort {
 public:
  // Posts a function to run on the owner's thread and returns at once.
  using Dispatcher = std::function<void(std::function<void()>)>;

  struct Options {
    SerialSettings settings;
    // Null: the system's own places, no test seams.
    std::shared_ptr<const SystemOptions> system;
    // Also open names that are device paths ("/dev/ttyUSB0") as given, when
    // they name a serial port. For programs whose job is to name a device;
    // the window keeps COM names only.
    bool acceptDevicePaths = false;
    // Cut a cluster as soon as a carriage return arrives, for programs that
    // wait on each reply; the window keeps the plain reply window.
    bool cutAtCarriageReturn = false;
  };

  explicit SerialPort(Dispatcher dispatcher);
  SerialPort(Dispatcher dispatcher, const Options& options);
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // A different name (exact comparison) is stored, at most 255 characters;
  // an open port is closed and reopened under it. The same name does nothing.
  void setCommPort(const std::string& name);
  std::string CommPort() const;

  // true opens a closed port (failure: stays closed, reported); false closes an
  // open one, discarding what the driver holds both ways. Queued clusters stay.
  void setActive(bool active);
  bool Active() const;

  // The device path of the open port, or empty.
  std::string devicePath() const;

  // Bytes received and not yet cut into a cluster: a reply on its way.
  std::size_t bytesWaiting() const;

  // Queues `text` for writing and returns at once. Empty text does nothing;
  // on a closed port it is reported and nothing is written.
  void SendText(const std::string& text);
  // When the text queued last had its first byte handed to the driver, or
  // nothing while it waits. A cluster that began no later was on its way
  // before that text went out, so it cannot answer it; one that began later
  // was not (but for bytes landing between a look's read and its write).
  std::optional<Clock::time_point> lastTextOutAt() const;

  // Raised on the owner's thread once for every cluster appended to the queue.
  std::function<void(SerialPort& sender)> OnRxClusterEvent;
  // Every failure; may be called on the I/O thread.
  std::function<void(const SerialReport&)> OnProcessError;

  // Byte count of the oldest queued cluster, or -1 when the queue is empty.
  long long FirstClusterSize() const;
  // Error flags of the oldest queued cluster (0 when none), or -1 when empty.
  long long FirstClusterError() const;
  // When the receiver read the oldest cluster's first byte; the clock's epoch
  // when the queue is empty. Bytes that may have lain unread in the driver
  // when a text was handed over (reading held back by an announcement, or a
  // read stopped at the cluster size) count as begun no later than that text.
  Clock::time_point FirstClusterBegan() const;
  // The oldest cluster's bytes, removed from the queue; empty when the queue is.
  std::string TakeFirstCluster();

  const SerialSettings& settings() const { return m_settings; }

 private:
  struct Announcement;
  struct WriteJob {
    std::string bytes;
    std::size_t written = 0;
    bool started = false;
    Clock::time_point deadline{};
    bool handedOver = false;  // its first byte reached the driver
  };

  bool openLocked(std::vector<SerialReport>& reports);
  void closeLocked(std::unique_lock<std::mutex>& lock, std::vector<SerialReport>& reports);
  // Closes the device after a hang-up the I/O thread saw (m_mutex held).
  void closeAfterHangUp(int error, std::vector<SerialReport>& reports);
  // "COM3 (/dev/ttyUSB0)", or the name alone when it is the path; printable UTF-8.
  std::string where(const std::string& path) const;
  void ioThread();
  void startWrite(WriteJob& job, Clock::time_point now) const;
  // Writes what it can; `handedOverAt` gets when the first text it started went to the driver.
  int writePending(Clock::time_point now, std::vector<SerialReport>& reports,
                   std::optional<Clock::time_point>& handedOverAt);
  void runAnnouncement(const std::shared_ptr<Announcement>& announcement);
  void wake();
  SerialReport makeReport(SerialReport::Kind kind, int errorNumber, std::string message,
                          std::string devicePath = {}) const;
  void deliver(const std::vector<SerialReport>& reports);

  const SerialSettings m_settings;
  const bool m_acceptDevicePaths;
  const bool m_cutAtCarriageReturn;
  const Dispatcher m_dispatcher;
  const std::unique_ptr<PortBackend> m_backend;
  bool m_backendReady = false;

  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  std::string m_commPort = "COM2";
  std::string m_devicePath;
  bool m_open = false;
  bool m_quit = false;
  // The owner is closing: the I/O thread stays out of poll until it is done.
  bool m_stopWatching = false;
  // The I/O thread is waiting on or moving bytes through the device; closing waits for it to leave.
  bool m_ioBusy = false;
  // Bumped at every open and close so the I/O thread notices a new port.
  std::uint64_t m_generation = 0;
  Clock::time_point m_openedAt{};
  std::size_t m_bytesWaiting = 0;
  std::optional<Clock::time_point> m_lastTextOutAt;  // see lastTextOutAt()
  // Why the port is closed has been reported already (a failed opening, a hang-up).
  bool m_closedReported = false;
  std::deque<SerialCluster> m_queue;
  std::deque<WriteJob> m_writes;
  std::shared_ptr<Announcement> m_announcement;  // pending or running hand-off
  std::thread m_thread;
};

}  // namespace battery::serial
