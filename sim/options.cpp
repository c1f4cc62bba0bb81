// Option parsing for battery-age-sim. An empty value is refused for every
// option that takes one: none of them has a sensible empty meaning, and a
// shell variable that expanded to nothing should not pass unnoticed.
#include "sim/options.h"

#include <charconv>
#include <string_view>
#include <system_error>

namespace battery::sim {

// Turns the command line into ProgramOptions in one pass from left to right. A lambda fetches the
// argument after an option as its value, and two helpers convert numbers and hex pairs, refusing
// text they cannot use completely. After the loop checkOptions judges the simulator's options as a
// whole, and its invalid_argument is turned into a UsageError, so the caller has one type to catch
// for a refused value. --help returns at once and skips that last check.
const char kProgramUsage[] =
    "Usage: battery-age-sim [options]\n"
    "Simulated battery-age device on a pseudo-terminal. Prints the terminal's path.\n"
    "\n"
    "  --address NN            answer this address (repeatable; default 00)\n"
    "  --start DDDD:HH:MM:SS   counter start (default 0123:04:05:06)\n"
    "  --silent                never answer\n"
    "  --reply-delay MS        wait MS ms before a reply starts\n"
    "  --reset-reply-delay MS  answer a reset after MS ms (default: no answer)\n"
    "  --split K:GAP           send the first K bytes (K >= 1), pause GAP ms, send the rest\n"
    "  --garbage HEX           send these bytes (hex pairs, e.g. 00ff80) before each reply\n"
    "  --overlong N            pad each reply with N bytes before its CR (at most 64 MiB)\n"
    "  --hang-up-after N       hang up after answering N commands (N >= 1)\n"
    "  --no-pace               write replies at once instead of at 2400 baud\n"
    "  --echo                  send every byte received straight back (a line with local echo)\n"
    "  --link PATH             make PATH a symlink to the terminal (removed at exit)\n"
    "  --quiet                 no log of commands and replies on stderr\n"
    "  --help                  this text\n";

namespace {

// from_chars stops at the first character it cannot use, so "12ms" is refused by comparing `end`
// with the end of the text. For int, "-5" parses and fails the test for negative values; for an
// unsigned type from_chars takes no minus sign, so it is reported as not a number.
template <typename Number>
Number number(std::string_view text, std::string_view option) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) {
    throw UsageError(std::string(option) + ": too large: " + std::string(text));
  }
  if (error != std::errc() || end != text.data() + text.size()) {
    throw UsageError(std::string(option) + ": not a number: " + std::string(text));
  }
  if (value < 0) throw UsageError(std::string(option) + ": must not be negative: " + std::string(text));
  return value;
}

std::string hexBytes(std::string_view text) {
  if (text.size() % 2 != 0) throw UsageError("--garbage: hex pairs expected");
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
    // For "0g" from_chars reads the 0 and reports no error, so only the position of `end` shows
    // that the pair is bad.
    if (error != std::errc() || end != text.data() + i + 2)
      throw UsageError("--garbage: bad hex: " + std::string(text));
    bytes.push_back(static_cast<char>(value));
  }
  return bytes;
}

}  // namespace

ProgramOptions parseProgramOptions(int argc, const char* const* argv) {
  ProgramOptions options;
  bool addressGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Moves `i` onto the value, so the loop's own step then reaches the next option. `arg` still
    // names the option for the messages. The next argument is taken even if it starts with dashes.
    const auto value = [&]() -> std::string_view {
      if (i + 1 >= argc) throw UsageError(std::string(arg) + " needs a value");
      const std::string_view given = argv[++i];
      if (given.empty()) throw UsageError(std::string(arg) + ": the value is empty");
      return given;
    };
    if (arg == "--help") {
      options.help = true;
      return options;
    } else if (arg == "--address") {
      // The first --address replaces the list the options started with; later ones add to it.
      if (!addressGiven) options.sim.addresses.clear();
      addressGiven = true;
      options.sim.addresses.emplace_back(value());
    } else if (arg == "--start") {
      options.sim.start = value();
    } else if (arg == "--silent") {
      options.sim.silent = true;
    } else if (arg == "--reply-delay") {
      options.sim.replyDelayMs = number<int>(value(), arg);
    } else if (arg == "--reset-reply-delay") {
      // The simulator answers a reset when this is 0 or more, and number() refuses negatives, so
      // giving the option asks for an answer; 0 adds no delay.
      options.sim.resetReplyDelayMs = number<int>(value(), arg);
    } else if (arg == "--split") {
      const std::string_view split = value();
      const auto colon = split.find(':');
      if (colon == std::string_view::npos) throw UsageError("--split: K:GAP expected");
      // "5:200" gives splitAt 5 and splitGapMs 200. An empty side, as in ":200", is refused by
      // number().
      options.sim.splitAt = number<std::size_t>(split.substr(0, colon), arg);
      // 0 would mean "not split", which is what leaving the option out says.
      if (options.sim.splitAt == 0) throw UsageError("--split: K must be at least 1");
      options.sim.splitGapMs = number<int>(split.substr(colon + 1), arg);
    } else if (arg == "--garbage") {
      options.sim.garbage = hexBytes(value());
    } else if (arg == "--overlong") {
      options.sim.overlongBy = number<std::size_t>(value(), arg);
      // checkOptions has the same limit, but testing it here lets the message name the option.
      if (options.sim.overlongBy > kMaxOverlong) {
        throw UsageError("--overlong: at most " + std::to_string(kMaxOverlong) +
                         " bytes (64 MiB), each queued reply holds its padding in memory");
      }
    } else if (arg == "--hang-up-after") {
      options.sim.hangUpAfter = number<int>(value(), arg);
      // The simulator reads 0 as "never", which is what leaving the option out says.
      if (options.sim.hangUpAfter == 0) throw UsageError("--hang-up-after: N must be at least 1");
    } else if (arg == "--no-pace") {
      options.sim.paced = false;
    } else if (arg == "--echo") {
      options.sim.echo = true;
    } else if (arg == "--link") {
      options.link = value();
    } else if (arg == "--quiet") {
      options.quiet = true;
    } else {
      throw UsageError("unknown option: " + std::string(arg));
    }
  }
  try {
    // The format of addresses and of the start value is checked here, not in the loop.
    checkOptions(options.sim);
  } catch (const std::invalid_argument& error) {
    throw UsageError(error.what());
  }
  return options;
}

}  // namespace battery::sim
