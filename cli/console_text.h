// ConsoleText: the stream buffer behind battery-age-cli's standard output and
// error on Windows; writeText, the same for one piece of text (the window's
// --help).
//
// A console shows UTF-16: text for one is collected into whole lines, turned
// from UTF-8 into UTF-16 and handed over with one WriteConsoleW each, so no
// character is ever split between two writes (a console given UTF-8 bytes one
// at a time shows "zurÃ¼ckgesetzt"). Anything else (a file, a pipe) gets the
// UTF-8 bytes, lines ending in CR LF as a Windows program's text output does.
// An explicit flush also hands over a line not yet complete (the scan's
// progress on standard error), keeping back only a character not yet
// complete. Where the text goes is a seam (OutputTarget), so tests can see
// both paths without a console.
#pragma once

#include <memory>
#include <streambuf>
#include <string>
#include <string_view>

namespace battery::cli {

class OutputTarget {
 public:
  virtual ~OutputTarget() = default;
  virtual bool isConsole() const = 0;
  // All of `text` or false.
  virtual bool writeConsole(std::wstring_view text) = 0;
  virtual bool writeBytes(std::string_view bytes) = 0;
};

// A standard handle (STD_OUTPUT_HANDLE, STD_ERROR_HANDLE): a console when
// GetConsoleMode takes it.
std::unique_ptr<OutputTarget> standardHandleTarget(unsigned long which);
// The same for a handle of one's own (e.g. CONOUT$); the caller keeps it open.
std::unique_ptr<OutputTarget> handleTarget(void* handle);

// Writes UTF-8 `text` whole, lines ending in CR LF: UTF-16 to a console,
// the bytes to anything else. False when the target refused it.
bool writeText(OutputTarget& target, std::string_view text);

class ConsoleText final : public std::streambuf {
 public:
  explicit ConsoleText(std::unique_ptr<OutputTarget> target);
  ~ConsoleText() override;
  ConsoleText(const ConsoleText&) = delete;
  ConsoleText& operator=(const ConsoleText&) = delete;

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* text, std::streamsize count) override;
  int sync() override;

 private:
  // Hands over every complete line, or with `all` everything up to the last complete character.
  bool handOver(bool all);

  std::unique_ptr<OutputTarget> m_target;
  std::string m_pending;  // UTF-8 not handed over yet
};

// Where a piece of UTF-8 may be cut without splitting a character: the length
// of its longest prefix that ends on a character's boundary.
std::size_t completeUtf8Prefix(std::string_view utf8);

}  // namespace battery::cli
