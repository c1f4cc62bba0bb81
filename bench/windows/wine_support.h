// Shared pieces of the Windows benchmark programs that scripts/bench --wine
// runs under Wine: COM ports opened directly (for the side that plays the
// device), byte-paced writing, order statistics and result rows.
//
// bench/support.h holds the same for Linux, on pseudo-terminals and /proc;
// a Windows program reaches a pseudo-terminal only as a COM port, and its
// process counters are read from outside by the Linux side
// (bench/windows/wine-bench), so little of it would carry over.
//
// Every program prints its results as Markdown table rows
// ("| metric | value | goal |") on standard output and its details on
// standard error.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "bench/results.h"

namespace battery::bench::wine {

// The statistics and rows every benchmark shares.
using bench::fixed;
using bench::formatSummary;
using bench::row;
using bench::summarize;
using bench::Summary;
using bench::toMs;

// The clock SerialPort time-stamps with (QueryPerformanceCounter underneath).
using bench::Clock;

// A COM port opened exclusively at 2400 8N1 with no flow control, as the
// device's end of the line. Synchronous unless `overlapped`; all-zero
// time-outs, so a read ends only when it has every byte it asked for.
class RawComPort {
 public:
  RawComPort(const std::string& name, bool overlapped);
  ~RawComPort();
  RawComPort(const RawComPort&) = delete;
  RawComPort& operator=(const RawComPort&) = delete;

  HANDLE handle() const { return m_handle; }
  bool isOpen() const { return m_handle != INVALID_HANDLE_VALUE; }

 private:
  HANDLE m_handle = INVALID_HANDLE_VALUE;
};

// Sleeps until `when`; Wine's Sleep is exact to the millisecond, so at most
// one millisecond late.
void sleepUntil(Clock::time_point when);

// Writes one byte on a synchronous port; false on failure (reported).
bool writeByte(HANDLE port, char byte);

// When the first byte of a paced write went out: the byte entered the line
// somewhere between the call and the return of its WriteFile.
struct FirstByte {
  Clock::time_point called;
  Clock::time_point returned;
};

// Writes `bytes` one WriteFile each at line pace: byte i at first + i byte
// times (counted from the first WriteFile's return), on absolute deadlines
// so late wake-ups do not add up.
FirstByte writePaced(HANDLE port, std::string_view bytes);

// Names the calling thread (Wine 8 passes the name on to Linux, where the
// measuring side reads it from /proc/<pid>/task/<tid>/comm).
void nameThisThread(const wchar_t* name);

// Creates `path` with `text` in it in one step (written aside, then renamed),
// so a reader polling for it never sees it half written.
bool writeMarker(const std::string& path, const std::string& text);

}  // namespace battery::bench::wine
