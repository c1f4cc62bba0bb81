// ConsoleText with a recording target: what a console gets (UTF-16, whole
// lines) and what a file or pipe gets (UTF-8 bytes), however the text is
// handed in.
#include "cli/console_text.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace battery::cli {
namespace {

struct Recorded {
  std::vector<std::wstring> console;  // one entry per WriteConsoleW
  std::vector<std::string> bytes;     // one entry per WriteFile
};

class RecordingTarget final : public OutputTarget {
 public:
  RecordingTarget(bool console, Recorded& into, bool fails = false)
      : m_console(console), m_into(into), m_fails(fails) {}
  bool isConsole() const override { return m_console; }
  bool writeConsole(std::wstring_view text) override {
    m_into.console.emplace_back(text);
    return !m_fails;
  }
  bool writeBytes(std::string_view bytes) override {
    m_into.bytes.emplace_back(bytes);
    return !m_fails;
  }

 private:
  bool m_console;
  Recorded& m_into;
  bool m_fails;
};

// How the text reaches the stream, as the program's code writes it.
enum class Feed { Whole, ByteByByte, InPieces };

void feed(std::ostream& stream, const std::string& text, Feed how) {
  switch (how) {
    case Feed::Whole:
      stream << text;
      break;
    case Feed::ByteByByte:
      for (const char c : text) stream.put(c);
      break;
    case Feed::InPieces:
      // Cut inside the two-byte "ü" and between the line's parts.
      for (std::size_t at = 0; at < text.size(); at += 3) stream << text.substr(at, 3);
      break;
  }
}

const std::string kSuccess =
    "Erfolgreich zur\xc3\xbc"
    "ckgesetzt\n";

TEST(ConsoleText, AConsoleGetsEachLineOnceAsUtf16) {
  for (const Feed how : {Feed::Whole, Feed::ByteByByte, Feed::InPieces}) {
    SCOPED_TRACE(static_cast<int>(how));
    Recorded recorded;
    {
      ConsoleText buffer(std::make_unique<RecordingTarget>(true, recorded));
      std::ostream stream(&buffer);
      feed(stream, "0000 Tage 00:00:00 Stunden\n" + kSuccess, how);
      // Nothing is held back once a line has ended, before any flush.
      EXPECT_EQ(recorded.console.size(), how == Feed::Whole ? 1u : 2u);
    }
    std::wstring all;
    for (const auto& write : recorded.console) {
      // Every write ends a line: no character is split between two.
      ASSERT_FALSE(write.empty());
      EXPECT_EQ(write.back(), L'\n');
      all += write;
    }
    EXPECT_EQ(all, L"0000 Tage 00:00:00 Stunden\r\nErfolgreich zur\u00fcckgesetzt\r\n");
    EXPECT_TRUE(recorded.bytes.empty());
  }
}

TEST(ConsoleText, AFileOrPipeGetsUtf8Bytes) {
  for (const Feed how : {Feed::Whole, Feed::ByteByByte, Feed::InPieces}) {
    SCOPED_TRACE(static_cast<int>(how));
    Recorded recorded;
    {
      ConsoleText buffer(std::make_unique<RecordingTarget>(false, recorded));
      std::ostream stream(&buffer);
      feed(stream, kSuccess, how);
    }
    ASSERT_EQ(recorded.bytes.size(), 1u);
    EXPECT_EQ(recorded.bytes[0],
              "Erfolgreich zur\xc3\xbc"
              "ckgesetzt\r\n");
    EXPECT_TRUE(recorded.console.empty());
  }
}

// The scan's progress line has no line end: a flush hands it over, but never half a character.
TEST(ConsoleText, AFlushHandsOverAPartLineUpToItsLastWholeCharacter) {
  Recorded recorded;
  ConsoleText buffer(std::make_unique<RecordingTarget>(true, recorded));
  std::ostream stream(&buffer);
  stream << "\rscanning: zur\xc3" << std::flush;
  ASSERT_EQ(recorded.console.size(), 1u);
  EXPECT_EQ(recorded.console[0], L"\rscanning: zur");
  stream << "\xbc" << std::flush;
  ASSERT_EQ(recorded.console.size(), 2u);
  EXPECT_EQ(recorded.console[1], L"\u00fc");
}

TEST(ConsoleText, AFailedWriteFailsTheStream) {
  for (const bool console : {true, false}) {
    Recorded recorded;
    ConsoleText buffer(std::make_unique<RecordingTarget>(console, recorded, true));
    std::ostream stream(&buffer);
    stream << kSuccess;
    EXPECT_TRUE(stream.bad()) << console;
  }
}

TEST(ConsoleText, CompleteUtf8Prefix) {
  const struct {
    std::string text;
    std::size_t complete;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"a\xc3", 1},             // lead byte of a 2-byte character alone
      {"a\xc3\xbc", 3},         // ü complete
      {"a\xe2\x82", 1},         // two of €'s three bytes
      {"a\xe2\x82\xac", 4},     // €
      {"\xf0\x9f\x94", 0},      // three of four
      {"\xf0\x9f\x94\x8b", 4},  // a four-byte character
      {"a\xbc", 2},             // a stray continuation byte waits for nothing
      {"\xff", 1},              // not UTF-8 at all: passed on
  };
  for (const auto& c : cases) EXPECT_EQ(completeUtf8Prefix(c.text), c.complete) << c.text.size();
}

}  // namespace
}  // namespace battery::cli
