// The Windows backend: a COM port opened for overlapped I/O, one event per
// direction and a stop event the owner sets.
//
// Only COM1-COM999 are opened, as \\.\COM<n>, exclusively; any other text
// maps to nothing. The port is set to 2400 8N1 with no flow control of any
// kind and DTR and RTS raised, checked by reading the state back; the state
// and time-outs found at opening are put back at closing.
//
// Receiving: all-zero COMMTIMEOUTS make a read end only when its buffer is
// full, so one overlapped read of a single byte is kept pending while the
// line is quiet, and wait() sleeps on its event. When that byte arrives,
// read() takes it, asks ClearCommError how many more are waiting (and which
// line errors came with them) and reads exactly those, which completes at
// once; then the next one-byte read goes out. This wakes only for bytes, and
// works the same on Windows and under Wine, where WaitCommEvent and the
// interval time-outs do not.
//
// The reply window's deadline: a high-resolution waitable timer (Windows 10
// 1803 and later) in the same wait, so a cut comes on time rather than up to
// a 15.6 ms timer tick late. Where there is none, the wait's millisecond
// time-out with the timer resolution raised to 1 ms (timeBeginPeriod), only
// while a deadline is pending: a raised resolution costs power system-wide.
//
// Writing: one overlapped WriteFile of the text at a time. While it is in
// flight write() reports no progress; once its event fires, the count.
//
// A failure that means the device is gone (a USB adapter pulled, the other
// end of a pseudo-terminal closed under Wine) is a hang-up: the core closes
// the port once and says so. The next opening starts afresh.
#include <windows.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

#include "platform/serial/com_name.h"
#include "platform/serial/port_backend.h"
#include "platform/serial/system_error.h"
#include "platform/serial/win32/line_settings_dcb.h"
#include "platform/serial/win32/wide_text.h"
#include "platform/serial/win32/win32_port_options.h"

namespace battery::serial {

namespace {

using Kind = SerialReport::Kind;

// How long a read of bytes the driver already holds, or a cancelled
// operation, may take before we stop waiting for it: never in practice.
constexpr DWORD kSettleMs = 2000;

// What decides whether bytes pass as they are, as the driver reports it back.
bool lineSettingsHold(const DCB& want, const DCB& got) {
  return got.BaudRate == want.BaudRate && got.ByteSize == want.ByteSize && got.Parity == want.Parity &&
         got.StopBits == want.StopBits && !got.fParity && !got.fOutxCtsFlow && !got.fOutxDsrFlow &&
         !got.fDsrSensitivity && !got.fOutX && !got.fInX && !got.fNull && !got.fErrorChar && !got.fAbortOnError &&
         got.fDtrControl != DTR_CONTROL_HANDSHAKE && got.fRtsControl != RTS_CONTROL_HANDSHAKE &&
         got.fRtsControl != RTS_CONTROL_TOGGLE;
}

// An event that stays set until reset, for one overlapped operation.
HANDLE makeEvent() { return ::CreateEventW(nullptr, TRUE, FALSE, nullptr); }

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

// nullptr where the system has no high-resolution timer (it refuses the flag).
HANDLE makeDeadlineTimer() {
  return ::CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
}

// timeBeginPeriod/timeEndPeriod, looked up at run time: winmm.dll is loaded only where needed.
using TimePeriodFn = UINT(WINAPI*)(UINT);
struct TimePeriod {
  TimePeriodFn begin = nullptr;
  TimePeriodFn end = nullptr;
};
TimePeriod timePeriodFunctions() {
  const HMODULE winmm = ::LoadLibraryW(L"winmm.dll");
  if (!winmm) return {};
  return {reinterpret_cast<TimePeriodFn>(reinterpret_cast<void*>(::GetProcAddress(winmm, "timeBeginPeriod"))),
          reinterpret_cast<TimePeriodFn>(reinterpret_cast<void*>(::GetProcAddress(winmm, "timeEndPeriod")))};
}

class Win32Backend final : public PortBackend {
 public:
  explicit Win32Backend(const SystemOptions& options)
      : m_lineErrors(options.lineErrors ? options.lineErrors : makeDriverLineErrors()),
        m_openGate(options.openGate),
        m_stopEvent(::CreateEventW(nullptr, FALSE, FALSE, nullptr)),
        m_readEvent(makeEvent()),
        m_writeEvent(makeEvent()),
        m_setupError(m_stopEvent && m_readEvent && m_writeEvent ? 0 : ::GetLastError()),
        m_deadlineTimer(makeDeadlineTimer()) {}
  ~Win32Backend() override {
    if (m_handle != INVALID_HANDLE_VALUE) close();
    raiseTimerResolution(false);
    for (HANDLE event : {m_stopEvent, m_readEvent, m_writeEvent, m_deadlineTimer}) {
      if (event) ::CloseHandle(event);
    }
  }
  Win32Backend(const Win32Backend&) = delete;
  Win32Backend& operator=(const Win32Backend&) = delete;

  bool ready(Failure& why) const override {
    if (m_setupError == 0) return true;
    why = {Kind::OpenFailed,
           static_cast<int>(m_setupError),
           "cannot create the receiver's events: " + errorText(static_cast<int>(m_setupError)),
           {}};
    return false;
  }

  std::optional<Opened> open(const OpenRequest& request, Failure& failure) override;
  void close() override;

  void discard() override {
    // No *ABORT flags: the pending one-byte read stays ours.
    if (m_handle != INVALID_HANDLE_VALUE) ::PurgeComm(m_handle, PURGE_RXCLEAR | PURGE_TXCLEAR);
  }

  bool isOpen() const override { return m_handle != INVALID_HANDLE_VALUE; }

  Events wait(bool deviceOpen, bool reading, bool writing,
              std::optional<std::chrono::steady_clock::time_point> deadline) override;
  Read read(std::string& into, std::size_t limit) override;
  Written write(const char* bytes, std::size_t size) override;
  std::size_t abandonWrite() override;

  void wake() override {
    if (m_stopEvent) ::SetEvent(m_stopEvent);
  }

  std::string errorText(int error) const override { return serial::errorText(error); }
  int timedOutErrorNumber() const override { return ERROR_TIMEOUT; }

 private:
  enum class ReadState { Idle, Pending, Done };

  // Starts the one-byte read that waits for the line; 0 or the error that stopped it.
  DWORD startByteRead();
  // Reads `count` bytes the driver already holds; 0 or the error.
  DWORD readWaiting(std::string& into, DWORD count);
  // Cancels `ov` if it is still running and waits until it has ended; the bytes it moved.
  DWORD cancelAndCollect(OVERLAPPED& ov, HANDLE event);
  // The 1 ms timer resolution, for a deadline without the high-resolution timer.
  void raiseTimerResolution(bool raise);

  const std::shared_ptr<LineErrorSource> m_lineErrors;
  const std::shared_ptr<OpenGate> m_openGate;
  const HANDLE m_stopEvent;
  const HANDLE m_readEvent;
  const HANDLE m_writeEvent;
  const DWORD m_setupError;
  const HANDLE m_deadlineTimer;  // high-resolution, or nullptr
  bool m_resolutionRaised = false;

  HANDLE m_handle = INVALID_HANDLE_VALUE;
  std::optional<DCB> m_savedState;
  std::optional<COMMTIMEOUTS> m_savedTimeouts;

  OVERLAPPED m_readOv{};
  ReadState m_readState = ReadState::Idle;
  char m_byte = 0;
  // Reads that failed one after the other: a second such failure is taken as a hang-up, so nothing spins.
  int m_readFailures = 0;

  OVERLAPPED m_writeOv{};
  bool m_writeInFlight = false;
};

std::optional<PortBackend::Opened> Win32Backend::open(const OpenRequest& request, Failure& failure) {
  const std::string& shown = request.displayName;
  const auto number = comNumber(request.name);
  if (!number) {
    failure = {
        Kind::NameNotMappable, ERROR_FILE_NOT_FOUND, "cannot open " + shown + ": no serial port has this name", {}};
    return std::nullopt;
  }
  const std::string path = win32DevicePath(*number);
  const std::string place = shown + " (" + path + ")";
  auto fail = [&](Kind kind, DWORD error, std::string what) -> std::optional<Opened> {
    failure = {kind, static_cast<int>(error), std::move(what), path};
    return std::nullopt;
  };

  DWORD refusal = m_openGate ? m_openGate->refusal(path) : 0;
  HANDLE handle = INVALID_HANDLE_VALUE;
  if (refusal == 0) {
    handle = ::CreateFileW(win32::toWide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0 /* exclusive */, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) refusal = ::GetLastError();
  }
  if (refusal != 0) {
    const Failure why = refusedOpening(static_cast<int>(refusal), "open", place);
    return fail(why.kind, refusal, why.message);
  }
  auto failClosing = [&](Kind kind, DWORD error, std::string what) {
    ::CloseHandle(handle);
    return fail(kind, error, std::move(what));
  };

  if (!isSupportedBaudRate(request.settings->BaudRate)) {
    return failClosing(Kind::SettingsRefused, ERROR_INVALID_PARAMETER,
                       unsupportedSpeedText(place, request.settings->BaudRate));
  }
  DCB found{};
  found.DCBlength = sizeof found;
  COMMTIMEOUTS foundTimeouts{};
  if (!::GetCommState(handle, &found) || !::GetCommTimeouts(handle, &foundTimeouts)) {
    const DWORD error = ::GetLastError();
    // Opened, but its driver knows no serial requests: a COM name that stands for another kind of device.
    if (error == ERROR_INVALID_FUNCTION) {
      return failClosing(Kind::NotASerialPort, error, "cannot open " + place + ": not a serial port");
    }
    return failClosing(Kind::SettingsRefused, error,
                       "cannot read the settings of " + place + ": " + errorText(static_cast<int>(error)));
  }
  // From here on a failure puts the port's own settings back before closing it.
  auto failSetUp = [&](DWORD error, std::string what) {
    ::SetCommState(handle, &found);
    ::SetCommTimeouts(handle, &foundTimeouts);
    return failClosing(Kind::SettingsRefused, error, std::move(what));
  };

  // Some drivers keep fixed buffers and refuse to be asked; their own sizes do as well.
  if (!::SetupComm(handle, static_cast<DWORD>(request.settings->RxQueueSize),
                   static_cast<DWORD>(request.settings->TxQueueSize))) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_INVALID_FUNCTION && error != ERROR_NOT_SUPPORTED && error != ERROR_INVALID_PARAMETER) {
      return failSetUp(error, "cannot set the buffers of " + place + ": " + errorText(static_cast<int>(error)));
    }
  }
  DCB want = lineSettings(found, static_cast<DWORD>(request.settings->BaudRate));
  if (!::SetCommState(handle, &want)) {
    const DWORD error = ::GetLastError();
    return failSetUp(error, "cannot set up " + place + ": " + errorText(static_cast<int>(error)));
  }
  DCB got{};
  got.DCBlength = sizeof got;
  if (!::GetCommState(handle, &got) || !lineSettingsHold(want, got)) {
    return failSetUp(ERROR_INVALID_PARAMETER, settingsNotTakenText(place, request.settings->BaudRate));
  }
  // All zero: a read ends only when it has all the bytes it asked for, so a
  // one-byte read waits for the line without a clock.
  COMMTIMEOUTS timeouts{};
  if (!::SetCommTimeouts(handle, &timeouts)) {
    const DWORD error = ::GetLastError();
    return failSetUp(error, "cannot set the time-outs of " + place + ": " + errorText(static_cast<int>(error)));
  }
  // Bytes and errors from before this opening belong to nobody.
  ::PurgeComm(handle, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
  DWORD stale = 0;
  ::ClearCommError(handle, &stale, nullptr);

  m_handle = handle;
  m_savedState = found;
  m_savedTimeouts = foundTimeouts;
  m_readState = ReadState::Idle;
  m_readFailures = 0;
  m_writeInFlight = false;
  if (const DWORD error = startByteRead(); error != 0) {
    m_handle = INVALID_HANDLE_VALUE;
    m_savedState.reset();
    m_savedTimeouts.reset();
    return failSetUp(error, "cannot read from " + place + ": " + errorText(static_cast<int>(error)));
  }
  return Opened{path};
}

void Win32Backend::close() {
  if (m_handle == INVALID_HANDLE_VALUE) return;
  if (m_readState == ReadState::Pending) cancelAndCollect(m_readOv, m_readEvent);
  m_readState = ReadState::Idle;
  if (m_writeInFlight) cancelAndCollect(m_writeOv, m_writeEvent);
  m_writeInFlight = false;
  // Leave the port as we found it, as a well-behaved terminal program does
  // (a port that is gone refuses, which is fine).
  if (m_savedState) ::SetCommState(m_handle, &*m_savedState);
  if (m_savedTimeouts) ::SetCommTimeouts(m_handle, &*m_savedTimeouts);
  m_savedState.reset();
  m_savedTimeouts.reset();
  ::CloseHandle(std::exchange(m_handle, INVALID_HANDLE_VALUE));  // never retried
}

DWORD Win32Backend::cancelAndCollect(OVERLAPPED& ov, HANDLE event) {
  DWORD moved = 0;
  if (!HasOverlappedIoCompleted(&ov)) ::CancelIoEx(m_handle, &ov);
  // The operation's buffer must outlive it, so wait for its end; a driver
  // that never ends a cancelled operation gets a bounded wait, then the
  // handle's closing ends it.
  if (::WaitForSingleObject(event, kSettleMs) == WAIT_OBJECT_0) ::GetOverlappedResult(m_handle, &ov, &moved, FALSE);
  return moved;
}

DWORD Win32Backend::startByteRead() {
  ::ResetEvent(m_readEvent);
  m_readOv = OVERLAPPED{};
  m_readOv.hEvent = m_readEvent;
  if (::ReadFile(m_handle, &m_byte, 1, nullptr, &m_readOv)) {
    m_readState = ReadState::Done;
    return 0;
  }
  const DWORD error = ::GetLastError();
  if (error == ERROR_IO_PENDING) {
    m_readState = ReadState::Pending;
    return 0;
  }
  m_readState = ReadState::Idle;
  return error;
}

DWORD Win32Backend::readWaiting(std::string& into, DWORD count) {
  const std::size_t old = into.size();
  into.resize(old + count);
  ::ResetEvent(m_readEvent);
  m_readOv = OVERLAPPED{};
  m_readOv.hEvent = m_readEvent;
  DWORD got = 0;
  DWORD error = 0;
  if (!::ReadFile(m_handle, into.data() + old, count, nullptr, &m_readOv)) {
    error = ::GetLastError();
    if (error == ERROR_IO_PENDING) {
      // The driver holds these bytes already, so this ends at once; a bound keeps a bad driver from holding us.
      error = 0;
      if (::WaitForSingleObject(m_readEvent, kSettleMs) != WAIT_OBJECT_0) {
        ::CancelIoEx(m_handle, &m_readOv);
        ::WaitForSingleObject(m_readEvent, kSettleMs);
      }
    }
  }
  if (error == 0 && !::GetOverlappedResult(m_handle, &m_readOv, &got, FALSE)) {
    error = ::GetLastError();
    // Our own bounded wait gave up: what came is kept, and the line stays open.
    if (error == ERROR_OPERATION_ABORTED) error = 0;
  }
  into.resize(old + got);
  return error;
}

PortBackend::Events Win32Backend::wait(bool deviceOpen, bool reading, bool writing,
                                       std::optional<std::chrono::steady_clock::time_point> deadline) {
  Events events;
  std::array<HANDLE, 4> handles{m_stopEvent};
  DWORD count = 1;
  bool ready = false;  // something can go on without waiting
  // A closed port is the owner's to open meanwhile: its handle is not ours to look at.
  const bool watching = deviceOpen && m_handle != INVALID_HANDLE_VALUE;
  if (watching) {
    if (reading) {
      if (m_readState == ReadState::Pending) {
        handles[count++] = m_readEvent;
      } else {
        ready = true;  // a byte is in hand, or the next read is still to be started
      }
    }
    if (writing) {
      if (m_writeInFlight) {
        handles[count++] = m_writeEvent;
      } else {
        ready = true;  // nothing handed over yet
      }
    }
  }
  DWORD timeout = INFINITE;
  const auto left = deadline ? *deadline - std::chrono::steady_clock::now() : std::chrono::nanoseconds::zero();
  // In whole milliseconds, rounded up: waking before the deadline would only mean another wait.
  const auto coarse = [&] {
    return static_cast<DWORD>(
        std::clamp<long long>(std::chrono::ceil<std::chrono::milliseconds>(left).count(), 0, INFINITE - 1));
  };
  bool timerSet = false;
  if (ready || (deadline && left <= std::chrono::nanoseconds::zero())) {
    timeout = 0;
  } else if (deadline) {
    // Relative, in 100 ns units, rounded up.
    LARGE_INTEGER due{};
    due.QuadPart = -((std::chrono::duration_cast<std::chrono::nanoseconds>(left).count() + 99) / 100);
    timerSet = m_deadlineTimer && ::SetWaitableTimer(m_deadlineTimer, &due, 0, nullptr, nullptr, FALSE);
    if (timerSet) {
      handles[count++] = m_deadlineTimer;
    } else {
      timeout = coarse();
    }
  }
  // Raised only while a deadline waits on the coarse tick; idle, the system keeps its own.
  raiseTimerResolution(deadline.has_value() && !m_deadlineTimer);
  const DWORD result = ::WaitForMultipleObjects(count, handles.data(), FALSE, timeout);
  if (result == WAIT_FAILED) events.waitError = static_cast<int>(::GetLastError());
  events.woken = result == WAIT_OBJECT_0;
  if (watching) {
    if (reading) {
      events.readable = m_readState != ReadState::Pending || ::WaitForSingleObject(m_readEvent, 0) == WAIT_OBJECT_0;
    }
    if (writing) {
      events.writable = !m_writeInFlight || ::WaitForSingleObject(m_writeEvent, 0) == WAIT_OBJECT_0;
    }
  }
  return events;
}

void Win32Backend::raiseTimerResolution(bool raise) {
  if (raise == m_resolutionRaised) return;
  static const TimePeriod period = timePeriodFunctions();
  if (!period.begin || !period.end) return;
  if (raise) {
    m_resolutionRaised = period.begin(1) == 0;  // TIMERR_NOERROR
  } else {
    period.end(1);
    m_resolutionRaised = false;
  }
}

PortBackend::Read Win32Backend::read(std::string& into, std::size_t limit) {
  Read result;
  auto failed = [&](DWORD error) {
    // The same failure twice in a row, with no byte between, will not go away by itself.
    if (deviceGone(static_cast<int>(error)) || ++m_readFailures > 1) {
      result.hangUpError = static_cast<int>(error);
    } else {
      result.otherError = static_cast<int>(error);
    }
  };
  const std::size_t start = into.size();
  while (into.size() - start < limit) {
    if (m_readState == ReadState::Idle) {
      if (const DWORD error = startByteRead(); error != 0) {
        failed(error);
        break;
      }
    }
    if (m_readState == ReadState::Pending) {
      if (::WaitForSingleObject(m_readEvent, 0) != WAIT_OBJECT_0) break;  // the line is quiet
      m_readState = ReadState::Done;
    }
    DWORD got = 0;
    const bool ok = ::GetOverlappedResult(m_handle, &m_readOv, &got, FALSE);
    const DWORD error = ok ? 0 : ::GetLastError();
    m_readState = ReadState::Idle;
    if (!ok) {
      failed(error);
      break;
    }
    if (got == 0) {  // all-zero time-outs never end a read empty: the line is gone
      failed(ERROR_HANDLE_EOF);
      break;
    }
    into.push_back(m_byte);
    m_readFailures = 0;

    // The rest of what arrived, and the line errors that came with it.
    DWORD commErrors = 0;
    COMSTAT status{};
    if (!::ClearCommError(m_handle, &commErrors, &status)) {
      failed(::GetLastError());
      break;
    }
    result.errorFlags |= m_lineErrors->lineErrors(static_cast<std::uint32_t>(commErrors));
    const std::size_t room = limit - std::min(limit, into.size() - start);
    const auto more = static_cast<DWORD>(std::min<std::size_t>(status.cbInQue, room));
    if (more > 0) {
      if (const DWORD readError = readWaiting(into, more); readError != 0) {
        failed(readError);
        break;
      }
    }
    if (const DWORD startError = startByteRead(); startError != 0) {
      failed(startError);
      break;
    }
    // A read that ended at once found more bytes: take them in this same call.
    if (m_readState != ReadState::Done) break;
  }
  // Line errors are reported with the bytes they came with; a quiet look still asks, so none waits long.
  if (into.size() == start && result.hangUpError == 0 && m_handle != INVALID_HANDLE_VALUE) {
    DWORD commErrors = 0;
    if (::ClearCommError(m_handle, &commErrors, nullptr)) {
      result.errorFlags |= m_lineErrors->lineErrors(static_cast<std::uint32_t>(commErrors));
    }
  }
  return result;
}

PortBackend::Written Win32Backend::write(const char* bytes, std::size_t size) {
  Written result;
  auto failed = [&](DWORD error) {
    if (deviceGone(static_cast<int>(error))) {
      result.hangUpError = static_cast<int>(error);
    } else {
      result.otherError = static_cast<int>(error);
    }
  };
  if (!m_writeInFlight) {
    ::ResetEvent(m_writeEvent);
    m_writeOv = OVERLAPPED{};
    m_writeOv.hEvent = m_writeEvent;
    const auto count = static_cast<DWORD>(std::min<std::size_t>(size, MAXDWORD));
    if (!::WriteFile(m_handle, bytes, count, nullptr, &m_writeOv)) {
      const DWORD error = ::GetLastError();
      if (error != ERROR_IO_PENDING) {
        failed(error);
        return result;
      }
    }
    m_writeInFlight = true;
  }
  DWORD written = 0;
  if (::GetOverlappedResult(m_handle, &m_writeOv, &written, FALSE)) {
    m_writeInFlight = false;
    result.bytes = written;
    return result;
  }
  const DWORD error = ::GetLastError();
  if (error == ERROR_IO_INCOMPLETE) return result;  // still going: the same bytes come back
  m_writeInFlight = false;
  result.bytes = written;
  failed(error);
  return result;
}

std::size_t Win32Backend::abandonWrite() {
  if (!m_writeInFlight) return 0;
  m_writeInFlight = false;
  return cancelAndCollect(m_writeOv, m_writeEvent);
}

}  // namespace

std::unique_ptr<PortBackend> makePortBackend(const std::shared_ptr<const SystemOptions>& system) {
  return std::make_unique<Win32Backend>(system ? *system : SystemOptions{});
}

// Only COM names are opened here.
std::string_view devicePathPrefix() { return {}; }

void nameThisThread(const char* name) {
  // Windows 10 1607 and later; on older systems threads stay unnamed.
  using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  if (!kernel) return;
  const auto setDescription = reinterpret_cast<SetThreadDescriptionFn>(
      reinterpret_cast<void*>(::GetProcAddress(kernel, "SetThreadDescription")));
  if (setDescription) setDescription(::GetCurrentThread(), win32::toWide(name).c_str());
}

void reportWithoutHandler(const std::string& message) {
  const HANDLE stderrHandle = ::GetStdHandle(STD_ERROR_HANDLE);
  if (::GetConsoleWindow() != nullptr || (stderrHandle != nullptr && stderrHandle != INVALID_HANDLE_VALUE)) {
    std::fprintf(stderr, "battery-age: %s\n", message.c_str());
    std::fflush(stderr);
    return;
  }
  // A program without a console: a debugger or DebugView shows the line.
  ::OutputDebugStringW(win32::toWide("battery-age: " + message + "\n").c_str());
}

}  // namespace battery::serial
