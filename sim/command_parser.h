// Commands the device understands, cut from the raw byte stream.
//
// Two steps, both pure and safe on any bytes: CommandSplitter cuts the stream
// at each carriage return into lines, keeping at most kMaxLineLength bytes
// of an unfinished line (older bytes fall off the front); parseCommand then
// looks for a well-formed command that runs to the end of the line, so noise
// before it (line noise, a line feed, a half command) is skipped.
//
//   read   "DRC," + address
//   reset  "SRC" + DDDD:HH:MM:SS + "," + address
//
// An address is 1 to 8 decimal digits. Anything else yields no command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace battery::sim {

enum class CommandKind { Read, Reset };

struct Command {
  CommandKind kind = CommandKind::Read;
  std::string address;
  std::int64_t value = 0;  // reset only: the counter value to set, in seconds

  bool operator==(const Command&) const = default;
};

inline constexpr std::size_t kMaxAddressLength = 8;

// `line` without its carriage return.
std::optional<Command> parseCommand(std::string_view line);

class CommandSplitter {
 public:
  static constexpr std::size_t kMaxLineLength = 256;

  // Complete lines found in `bytes` (carriage returns removed), in order.
  std::vector<std::string> feed(std::string_view bytes);
  std::size_t pending() const { return m_partial.size(); }

 private:
  std::string m_partial;
};

}  // namespace battery::sim
