// PortBackend: what one operating system does for SerialPort.
//
// SerialPort keeps everything that does not depend on the system (the name,
// the receive queue and its announcements, write jobs and their time limits,
// the cutting rule, reports) and runs one I/O thread. The thread asks its
// backend to open and close the device, to sleep until the line or the owner
// has something for it, and to move bytes without blocking. Every call but
// wake() comes either from the owner with the port's lock held and the I/O
// thread out of wait(), or from the I/O thread: the backend needs no lock of
// its own for its handle.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/serial/serial_port.h"

namespace battery::serial {

class PortBackend {
 public:
  struct OpenRequest {
    std::string name;         // as stored, at most the opened length
    std::string displayName;  // the name as printable UTF-8, for messages
    bool acceptDevicePaths = false;
    const SerialSettings* settings = nullptr;
  };
  struct Failure {
    SerialReport::Kind kind = SerialReport::Kind::OpenFailed;
    int errorNumber = 0;     // the system's own error number
    std::string message;     // one line
    std::string devicePath;  // what the name reached, when it got that far
  };
  struct Opened {
    std::string devicePath;  // what the name reached, e.g. /dev/ttyUSB0 or \\.\COM3
  };

  // What wait() saw.
  struct Events {
    bool woken = false;     // the owner called wake()
    bool readable = false;  // bytes (or a failure) are waiting to be read
    bool writable = false;  // a write can make progress
    int hangUpError = 0;    // the line is gone (0: it is not)
    int waitError = 0;      // the wait itself failed
  };

  // What read() moved.
  struct Read {
    std::uint32_t errorFlags = 0;  // LineError flags seen since the last read
    int hangUpError = 0;
    int otherError = 0;  // a failure that leaves the port open
  };

  // What write() did.
  struct Written {
    std::size_t bytes = 0;  // handed to the driver, or known to be sent
    int hangUpError = 0;
    int otherError = 0;  // the text is lost; the port stays open
  };

  virtual ~PortBackend() = default;

  // False when the backend cannot run at all (e.g. no wake-up channel); `why` says so.
  virtual bool ready(Failure& why) const = 0;

  // Maps the name, opens the device exclusively, applies and checks the line
  // settings and raises DTR and RTS; discards what the driver held before.
  virtual std::optional<Opened> open(const OpenRequest& request, Failure& failure) = 0;
  // Restores what the port had before open() and closes it; never retried.
  virtual void close() = 0;
  // Drops what the driver holds in both directions.
  virtual void discard() = 0;
  virtual bool isOpen() const = 0;

  // Sleeps until the owner wakes us, the line has bytes (when `reading`), a
  // write can progress (when `writing`), or `deadline` passes. No deadline:
  // sleep as long as it takes. An immediate look: a deadline in the past.
  // With `deviceOpen` false the device is not to be touched at all: the owner
  // may be opening it meanwhile, and only wake() ends the wait.
  virtual Events wait(bool deviceOpen, bool reading, bool writing,
                      std::optional<std::chrono::steady_clock::time_point> deadline) = 0;
  // Appends waiting bytes to `into` without blocking, in chunks, until it
  // holds at least `limit` bytes or nothing more is waiting.
  virtual Read read(std::string& into, std::size_t limit) = 0;
  // Writes what it can of `bytes` without blocking. The same bytes come back
  // until they are taken, so a backend may keep a write of them in flight.
  virtual Written write(const char* bytes, std::size_t size) = 0;
  // Gives up the write in flight, if any; returns how many of its bytes went out.
  virtual std::size_t abandonWrite() = 0;

  // Ends a wait() early; safe from any thread.
  virtual void wake() = 0;

  // The system's text for one of its error numbers.
  virtual std::string errorText(int error) const = 0;
  // The system's error number for "timed out", for reports.
  virtual int timedOutErrorNumber() const = 0;
};

// The speeds every backend offers, so a setting means the same everywhere.
inline constexpr std::array<int, 10> kSupportedBaudRates{300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
bool isSupportedBaudRate(int baud);

// Failures every backend words the same way; `place` is what the reports
// name, e.g. "COM3 (/dev/ttyUSB0)".
// An `attempt` ("open", "lock") at the port refused with the system's `error`:
// PortBusy when the system's classifier says another program holds the port,
// else OpenFailed in the system's words.
PortBackend::Failure refusedOpening(int error, std::string_view attempt, const std::string& place);
// Settings that ask for a speed not in kSupportedBaudRates.
std::string unsupportedSpeedText(const std::string& place, int baud);
// Line settings that the driver reports back otherwise than asked.
std::string settingsNotTakenText(const std::string& place, int baud);

// The backend for the system being built, with its own options (null: the system's own).
std::unique_ptr<PortBackend> makePortBackend(const std::shared_ptr<const SystemOptions>& system);

// Names the calling thread where the system shows thread names.
void nameThisThread(const char* name);

// Where a report goes when the program set no handler: standard error, or
// wherever the system's programs without a console send such lines.
void reportWithoutHandler(const std::string& message);

}  // namespace battery::serial
