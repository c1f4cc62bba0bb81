// ConsoleText's stream buffer, apart from the plain text writer: a program that
// only writes one piece of text (the window's --help) then links no iostream
// locale machinery, which would make its image some 600 KiB larger, and a
// larger image is slower to start under Wine.
#include <string>
#include <string_view>

#include "cli/console_text.h"

namespace battery::cli {

ConsoleText::ConsoleText(std::unique_ptr<OutputTarget> target) : m_target(std::move(target)) {}

ConsoleText::~ConsoleText() { handOver(true); }

ConsoleText::int_type ConsoleText::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char ch = traits_type::to_char_type(c);
  m_pending.push_back(ch);
  if (ch == '\n' && !handOver(false)) return traits_type::eof();
  return c;
}

std::streamsize ConsoleText::xsputn(const char* text, std::streamsize count) {
  const std::string_view piece(text, static_cast<std::size_t>(count));
  m_pending.append(piece);
  if (piece.find('\n') != std::string_view::npos && !handOver(false)) return 0;
  return count;
}

int ConsoleText::sync() { return handOver(true) ? 0 : -1; }

bool ConsoleText::handOver(bool all) {
  std::size_t end = m_pending.rfind('\n');
  end = end == std::string::npos ? 0 : end + 1;
  if (all) end = completeUtf8Prefix(m_pending);
  if (end == 0) return true;
  const bool ok = writeText(*m_target, std::string_view(m_pending).substr(0, end));
  // What could not be written is dropped: a stream that failed once stays failed.
  m_pending.erase(0, end);
  return ok;
}

}  // namespace battery::cli
