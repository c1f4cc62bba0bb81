// Command parsing: scan every start position, first full match wins. Each
// position costs at most a fixed number of byte compares, so a line is
// parsed in linear time whatever it holds.
#include "sim/command_parser.h"

#include <algorithm>

#include "sim/counter.h"

namespace battery::sim {

namespace {

constexpr std::string_view kRead = "DRC,";
constexpr std::string_view kReset = "SRC";

bool isAddress(std::string_view text) {
  return !text.empty() && text.size() <= kMaxAddressLength &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<Command> commandAt(std::string_view rest) {
  if (rest.starts_with(kRead)) {
    const auto address = rest.substr(kRead.size());
    if (isAddress(address)) return Command{CommandKind::Read, std::string(address), 0};
    return std::nullopt;
  }
  if (rest.starts_with(kReset)) {
    const std::size_t comma = kReset.size() + kCounterTextLength;
    if (rest.size() <= comma || rest[comma] != ',') return std::nullopt;
    const auto address = rest.substr(comma + 1);
    if (!isAddress(address)) return std::nullopt;
    const auto value = parseCounter(rest.substr(kReset.size(), kCounterTextLength));
    if (!value) return std::nullopt;
    return Command{CommandKind::Reset, std::string(address), *value};
  }
  return std::nullopt;
}

}  // namespace

std::optional<Command> parseCommand(std::string_view line) {
  for (std::size_t start = 0; start < line.size(); ++start) {
    if (auto command = commandAt(line.substr(start))) return command;
  }
  return std::nullopt;
}

std::vector<std::string> CommandSplitter::feed(std::string_view bytes) {
  std::vector<std::string> lines;
  while (!bytes.empty()) {
    const std::size_t cr = bytes.find('\r');
    auto piece = bytes.substr(0, cr);
    // Only the tail can still end in a command; the rest is noise.
    if (piece.size() > kMaxLineLength) piece.remove_prefix(piece.size() - kMaxLineLength);
    m_partial.append(piece);
    if (m_partial.size() > kMaxLineLength) m_partial.erase(0, m_partial.size() - kMaxLineLength);
    if (cr == std::string_view::npos) break;
    lines.push_back(std::move(m_partial));
    m_partial.clear();
    bytes.remove_prefix(cr + 1);
  }
  return lines;
}

}  // namespace battery::sim
