// The simulator's command splitter and parser on arbitrary bytes.
//
// The input is the byte stream as the simulated device would receive it.
// parseCommand is compared with a restatement that reads the line from its
// end (a command must end the line, and its address is digits after the
// last comma). The stream is fed to a CommandSplitter in chunks whose sizes
// come from a hash of the input; its lines must be the tails of the text
// between carriage returns. Finally a well-formed command, also derived
// from the hash, is fed after the stream's unfinished line and must be
// recognized as it is.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "sim/command_parser.h"
#include "sim/counter.h"

namespace {

using battery::sim::Command;
using battery::sim::CommandKind;
using battery::sim::CommandSplitter;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "DDDD:HH:MM:SS" with HH < 24, MM < 60, SS < 60, in seconds.
std::optional<std::int64_t> counterSeconds(std::string_view text) {
  if (text.size() != 13 || text[4] != ':' || text[7] != ':' || text[10] != ':') return std::nullopt;
  const auto number = [&](std::size_t from, std::size_t count) -> std::optional<std::int64_t> {
    std::int64_t value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
      if (!isDigit(text[i])) return std::nullopt;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  const auto days = number(0, 4);
  const auto hours = number(5, 2);
  const auto minutes = number(8, 2);
  const auto seconds = number(11, 2);
  if (!days || !hours || !minutes || !seconds || *hours >= 24 || *minutes >= 60 || *seconds >= 60) {
    return std::nullopt;
  }
  return ((*days * 24 + *hours) * 60 + *minutes) * 60 + *seconds;
}

// The address is the text after the last comma; a read has "DRC" before
// that comma, a reset "SRC" and a counter value.
std::optional<Command> expectedCommand(std::string_view line) {
  const std::size_t comma = line.rfind(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const std::string_view address = line.substr(comma + 1);
  if (address.empty() || address.size() > battery::sim::kMaxAddressLength) return std::nullopt;
  for (const char c : address) {
    if (!isDigit(c)) return std::nullopt;
  }
  const std::string_view before = line.substr(0, comma);
  if (before.ends_with("DRC")) return Command{CommandKind::Read, std::string(address), 0};
  if (before.size() >= 16 && before.substr(before.size() - 16, 3) == "SRC") {
    if (const auto value = counterSeconds(before.substr(before.size() - 13))) {
      return Command{CommandKind::Reset, std::string(address), *value};
    }
  }
  return std::nullopt;
}

void checkParse(std::string_view line) {
  const auto command = battery::sim::parseCommand(line);
  FUZZ_CHECK(command == expectedCommand(line));
  if (command && command->kind == CommandKind::Reset) {
    FUZZ_CHECK(command->value >= 0 && command->value <= battery::sim::kCounterMaxSeconds);
  }
}

std::uint64_t fnv1a(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : bytes) {
    hash ^= static_cast<std::uint8_t>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::uint64_t next(std::uint64_t& state) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

// The tail that the splitter keeps of a line.
std::string_view tail(std::string_view line) {
  const std::size_t keep = CommandSplitter::kMaxLineLength;
  return line.size() > keep ? line.substr(line.size() - keep) : line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view stream(reinterpret_cast<const char*>(data), size);
  checkParse(stream);

  // What the splitter must produce: the text between carriage returns, cut to its tail.
  std::vector<std::string_view> expectedLines;
  std::size_t lineStart = 0;
  for (std::size_t cr = stream.find('\r'); cr != std::string_view::npos; cr = stream.find('\r', lineStart)) {
    expectedLines.push_back(tail(stream.substr(lineStart, cr - lineStart)));
    lineStart = cr + 1;
  }
  const std::string_view unfinished = stream.substr(lineStart);

  std::uint64_t random = fnv1a(stream) | 1;
  const std::size_t maxChunk = 1 + next(random) % 600;
  CommandSplitter splitter;
  std::vector<std::string> lines;
  std::string_view rest = stream;
  while (!rest.empty()) {
    const std::size_t chunk = 1 + next(random) % maxChunk;
    for (auto& line : splitter.feed(rest.substr(0, chunk))) lines.push_back(std::move(line));
    rest.remove_prefix(chunk < rest.size() ? chunk : rest.size());
    FUZZ_CHECK(splitter.pending() <= CommandSplitter::kMaxLineLength);
  }
  FUZZ_CHECK(lines.size() == expectedLines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    FUZZ_CHECK(lines[i].find('\r') == std::string::npos);
    FUZZ_CHECK(lines[i] == expectedLines[i]);
    checkParse(lines[i]);
  }
  FUZZ_CHECK(splitter.pending() == tail(unfinished).size());

  // A command at the end of a noisy line still counts.
  const std::uint64_t pick = next(random);
  const std::size_t digits = 1 + pick % battery::sim::kMaxAddressLength;
  std::string address;
  for (std::uint64_t value = pick >> 8; address.size() < digits; value /= 10) {
    address.push_back(static_cast<char>('0' + value % 10));
  }
  Command wanted{CommandKind::Read, address, 0};
  std::string text = "DRC," + address;
  if ((pick >> 4) & 1) {
    wanted.kind = CommandKind::Reset;
    wanted.value = static_cast<std::int64_t>(next(random) % (battery::sim::kCounterMaxSeconds + 1));
    text = "SRC" + battery::sim::counterText(wanted.value) + "," + address;
  }
  const auto last = splitter.feed(text + "\r");
  FUZZ_CHECK(last.size() == 1);
  FUZZ_CHECK(last[0] == tail(std::string(unfinished) + text));
  FUZZ_CHECK(battery::sim::parseCommand(last[0]) == wanted);
  FUZZ_CHECK(splitter.pending() == 0);

  // And on a line of its own, after noise that a carriage return ends.
  splitter.feed(stream.substr(0, 64));
  const auto own = splitter.feed("\r" + text + "\r");
  FUZZ_CHECK(!own.empty() && own.back() == text);
  FUZZ_CHECK(battery::sim::parseCommand(own.back()) == wanted);
  return 0;
}
