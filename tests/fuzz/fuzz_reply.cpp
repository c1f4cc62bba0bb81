// Reply evaluation and Windows-1252 decoding on arbitrary bytes.
//
// The input is one reply as it would arrive in a cluster. Each result is
// compared with a plain restatement of the rule it follows (fields cut by
// position, a substring search, one character per byte), and the UTF-8
// that the window would show is decoded again byte by byte.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "device/commands.h"
#include "device/cp1252.h"
#include "fuzz_check.h"
#include "tests/support/utf8.h"

namespace {

using battery::device::ControlBytes;
using battery::test::decodeUtf8;

// At most `length` bytes from 1-based `position`, empty past the end.
std::string_view field(std::string_view text, std::size_t position, std::size_t length) {
  if (text.size() < position) return {};
  const std::size_t available = text.size() - (position - 1);
  return text.substr(position - 1, length < available ? length : available);
}

bool containsFourZeros(std::string_view text) {
  for (std::size_t i = 0; i + 4 <= text.size(); ++i) {
    if (text[i] == '0' && text[i + 1] == '0' && text[i + 2] == '0' && text[i + 3] == '0') return true;
  }
  return false;
}

// The five bytes that Windows-1252 leaves without a character.
bool undefinedInCp1252(std::uint8_t b) { return b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D; }

void checkDecoding(std::string_view bytes) {
  std::vector<char32_t> kept;
  std::vector<char32_t> visible;
  FUZZ_CHECK(decodeUtf8(battery::device::cp1252ToUtf8(bytes, ControlBytes::Keep), kept));
  FUZZ_CHECK(decodeUtf8(battery::device::cp1252ToUtf8(bytes, ControlBytes::MakeVisible), visible));
  FUZZ_CHECK(kept.size() == bytes.size());
  FUZZ_CHECK(visible.size() == bytes.size());

  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    const char32_t k = kept[i];
    const char32_t v = visible[i];
    // Kept as is: ASCII and Latin-1 are themselves, 0x80-0x9F is the code
    // page's own range (undefined bytes stay C1 controls of the same value).
    if (b < 0x80 || b >= 0xA0 || undefinedInCp1252(b)) {
      FUZZ_CHECK(k == b);
    } else {
      FUZZ_CHECK(k > 0xFF);
    }
    // Made visible: no control character of either range survives ...
    FUZZ_CHECK(v >= 0x20);
    FUZZ_CHECK(v < 0x7F || v > 0x9F);
    // ... controls become their pictures, undefined bytes the replacement
    // character, and everything else is decoded as when kept.
    if (b < 0x20) {
      FUZZ_CHECK(v == 0x2400 + b);
    } else if (b == 0x7F) {
      FUZZ_CHECK(v == 0x2421);
    } else if (undefinedInCp1252(b)) {
      FUZZ_CHECK(v == 0xFFFD);
    } else {
      FUZZ_CHECK(v == k);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);

  const auto evaluation = battery::device::evaluateReply(reply);
  std::string expected;
  expected.append(field(reply, 5, 4));
  expected.append(" Tage ");
  expected.append(field(reply, 10, 8));
  expected.append(" Stunden");
  FUZZ_CHECK(evaluation.displayText == expected);
  FUZZ_CHECK(evaluation.successMarker == containsFourZeros(reply));

  // The library's own field cutter at a position and length taken from the input.
  if (size >= 2) {
    const std::size_t position = data[0] % 24;
    const std::size_t length = data[1] % 24;
    const auto cut = battery::device::replyField(reply, position, length);
    FUZZ_CHECK(cut == (position == 0 ? std::string_view{} : field(reply, position, length)));
  }

  // Commands carry any address text unchanged.
  const std::string address(reply.substr(0, size < 16 ? size : 16));
  FUZZ_CHECK(battery::device::readCommand(address) == "DRC," + address + "\r");
  FUZZ_CHECK(battery::device::resetCommand(address) == "SRC0000:00:00:00," + address + "\r");

  checkDecoding(reply);
  checkDecoding(evaluation.displayText);
  return 0;
}
