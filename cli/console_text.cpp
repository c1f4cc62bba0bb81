// Where text goes on Windows: a console or a handle (OutputTarget), and
// writeText for one piece of text. ConsoleText, the stream buffer on top, is in
// console_stream.cpp.
#include "cli/console_text.h"

#include <windows.h>

#include <algorithm>

#include "platform/serial/win32/wide_text.h"

namespace battery::cli {

namespace {

// WriteConsoleW takes at most about 64 KiB at once on older systems.
constexpr std::size_t kConsoleChunk = 8192;

class HandleTarget final : public OutputTarget {
 public:
  explicit HandleTarget(HANDLE handle) : m_handle(handle) {
    DWORD mode = 0;
    m_console = m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(m_handle, &mode) != 0;
  }

  bool isConsole() const override { return m_console; }

  bool writeConsole(std::wstring_view text) override {
    while (!text.empty()) {
      std::size_t size = std::min(text.size(), kConsoleChunk);
      // Never split a surrogate pair between two calls.
      if (size < text.size() && size > 1 && IS_HIGH_SURROGATE(text[size - 1])) --size;
      DWORD written = 0;
      if (!::WriteConsoleW(m_handle, text.data(), static_cast<DWORD>(size), &written, nullptr) || written == 0) {
        return false;
      }
      text.remove_prefix(written);
    }
    return true;
  }

  bool writeBytes(std::string_view bytes) override {
    if (m_handle == nullptr || m_handle == INVALID_HANDLE_VALUE) return false;
    while (!bytes.empty()) {
      DWORD written = 0;
      const auto size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
      if (!::WriteFile(m_handle, bytes.data(), size, &written, nullptr) || written == 0) return false;
      bytes.remove_prefix(written);
    }
    return true;
  }

 private:
  HANDLE m_handle;
  bool m_console = false;
};

}  // namespace

std::unique_ptr<OutputTarget> standardHandleTarget(unsigned long which) {
  return handleTarget(::GetStdHandle(static_cast<DWORD>(which)));
}

std::unique_ptr<OutputTarget> handleTarget(void* handle) { return std::make_unique<HandleTarget>(handle); }

bool writeText(OutputTarget& target, std::string_view text) {
  // LF becomes CR LF, as text written by a Windows program ends its lines.
  std::string crLf;
  crLf.reserve(text.size() + 8);
  for (const char c : text) {
    if (c == '\n' && (crLf.empty() || crLf.back() != '\r')) crLf.push_back('\r');
    crLf.push_back(c);
  }
  return target.isConsole() ? target.writeConsole(serial::win32::toWide(crLf)) : target.writeBytes(crLf);
}

std::size_t completeUtf8Prefix(std::string_view utf8) {
  // Look back at most three bytes for the lead byte of the last character.
  const std::size_t size = utf8.size();
  for (std::size_t back = 1; back <= std::min<std::size_t>(size, 4); ++back) {
    const auto byte = static_cast<unsigned char>(utf8[size - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
    std::size_t length = 1;
    if ((byte & 0xE0) == 0xC0) {
      length = 2;
    } else if ((byte & 0xF0) == 0xE0) {
      length = 3;
    } else if ((byte & 0xF8) == 0xF0) {
      length = 4;
    }
    return back < length ? size - back : size;
  }
  return size;  // only continuation bytes: nothing to wait for
}

}  // namespace battery::cli
