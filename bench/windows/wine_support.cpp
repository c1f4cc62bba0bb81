/*
 * Opens COM ports for the benchmark side that plays the device, writes bytes to them at line pace
 * and leaves marker files for a watching process. A RawComPort sets up its handle in the
 * constructor and gives it back in the destructor. writePaced takes a synchronous handle, sends
 * through writeByte and waits in sleepUntil between bytes. Failures are printed to standard error
 * where they occur.
 */
#include "bench/windows/wine_support.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "device/line_settings.h"
#include "platform/serial/port_backend.h"
#include "platform/serial/win32/line_settings_dcb.h"
#include "platform/serial/win32/wide_text.h"

namespace battery::bench::wine {

using serial::win32::toWide;

RawComPort::RawComPort(const std::string& name, bool overlapped) {
  // Names above COM9 open only through this device prefix, which works for the lower ones too.
  const std::wstring path = toWide("\\\\.\\" + name);
  m_handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
  if (m_handle == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "cannot open %s: error %lu\n", name.c_str(), ::GetLastError());
    return;
  }
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  COMMTIMEOUTS timeouts{};
  if (!::GetCommState(m_handle, &dcb)) {
    std::fprintf(stderr, "GetCommState %s: error %lu\n", name.c_str(), ::GetLastError());
  }
  dcb = serial::lineSettings(dcb, device::kBaudRate);
  if (!::SetCommState(m_handle, &dcb) || !::SetCommTimeouts(m_handle, &timeouts)) {
    // The error code is read before CloseHandle, which may replace it. Resetting the handle then
    // makes isOpen() false and keeps the destructor from closing it twice.
    std::fprintf(stderr, "cannot set up %s: error %lu\n", name.c_str(), ::GetLastError());
    ::CloseHandle(m_handle);
    m_handle = INVALID_HANDLE_VALUE;
    return;
  }
  ::PurgeComm(m_handle, PURGE_RXCLEAR | PURGE_TXCLEAR);
}

RawComPort::~RawComPort() {
  if (m_handle != INVALID_HANDLE_VALUE) ::CloseHandle(m_handle);
}

void sleepUntil(Clock::time_point when) {
  for (;;) {
    // Measured anew on each turn, so a Sleep that ends early leads to another. With 3.2 ms left it
    // sleeps 4 ms.
    const auto left = when - Clock::now();
    if (left <= Clock::duration::zero()) return;
    // Rounded up: early by a fraction would only mean another turn.
    ::Sleep(static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
  }
}

bool writeByte(HANDLE port, char byte) {
  DWORD written = 0;
  if (!::WriteFile(port, &byte, 1, &written, nullptr) || written != 1) {
    std::fprintf(stderr, "WriteFile: error %lu, %lu written\n", ::GetLastError(), written);
    return false;
  }
  return true;
}

FirstByte writePaced(HANDLE port, std::string_view bytes) {
  FirstByte first;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Ten bits at 2400 baud take about 4.17 ms, so byte 3 is due about 12.5 ms after the first
    // WriteFile returned, however late byte 2 was.
    if (i > 0) sleepUntil(first.returned + device::lineTime(i));
    if (i == 0) first.called = Clock::now();
    writeByte(port, bytes[i]);
    if (i == 0) first.returned = Clock::now();
  }
  return first;
}

// The serial layer's own, so the bench's threads show as its do.
void nameThisThread(const wchar_t* name) { serial::nameThisThread(serial::win32::toUtf8(name).c_str()); }

bool writeMarker(const std::string& path, const std::string& text) {
  const std::wstring aside = toWide(path + ".tmp");
  const HANDLE file = ::CreateFileW(aside.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "cannot create %s.tmp: error %lu\n", path.c_str(), ::GetLastError());
    return false;
  }
  DWORD written = 0;
  const bool ok =
      ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
  ::CloseHandle(file);
  // The rename has to follow CloseHandle: the file was opened without sharing, so an open handle
  // would block it.
  if (!ok || !::MoveFileExW(aside.c_str(), toWide(path).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    std::fprintf(stderr, "cannot write %s: error %lu\n", path.c_str(), ::GetLastError());
    return false;
  }
  return true;
}

}  // namespace battery::bench::wine
