// UTF-8 checked sequence by sequence: the lead byte says how many
// continuation bytes follow and which range the code point must fall in
// (no overlong forms, no surrogates, nothing above U+10FFFF).
#include "cli/printable.h"

#include <cstdint>

namespace battery::cli {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The defaults are the answer for a bad byte: U+FFFD with one byte taken, so the caller steps on
// and tries the next byte as a new lead.
struct Sequence {
  char32_t codePoint = kReplacement;
  std::size_t length = 1;  // bytes taken; 1 for a byte that starts nothing valid
};

// Needs `at` inside `bytes`. A sequence cut off or broken midway costs only its lead byte here;
// the bytes after it are decoded afresh.
Sequence decodeAt(std::string_view bytes, std::size_t at) {
  const auto lead = static_cast<std::uint8_t>(bytes[at]);
  if (lead < 0x80) return {lead, 1};
  std::size_t continuations = 0;
  char32_t codePoint = 0;
  char32_t least = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuations = 1;
    codePoint = lead & 0x1Fu;
    least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuations = 2;
    codePoint = lead & 0x0Fu;
    least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuations = 3;
    codePoint = lead & 0x07u;
    least = 0x10000;
  } else {
    return {};
  }
  // Checked before the loop reads ahead: E2 82 at the very end has 2 bytes left for 2
  // continuations, so it is refused.
  if (bytes.size() - at <= continuations) return {};
  for (std::size_t i = 1; i <= continuations; ++i) {
    const auto next = static_cast<std::uint8_t>(bytes[at + i]);
    if ((next & 0xC0u) != 0x80u) return {};
    codePoint = (codePoint << 6) | (next & 0x3Fu);
  }
  const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
  // `least` catches overlong forms the lead byte lets through: E0 80 AF decodes to 0x2F, below
  // 0x800.
  if (codePoint < least || surrogate || codePoint > 0x10FFFF) return {};
  return {codePoint, continuations + 1};
}

void append(std::string& out, char32_t codePoint) {
  if (codePoint < 0x80) {
    out.push_back(static_cast<char>(codePoint));
    return;
  }
  char buffer[4];
  std::size_t length = codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
  // Filled from the last byte back; what remains of the code point belongs in the lead. U+20AC
  // gives AC, then 82, and the 2 left over makes E2.
  for (std::size_t i = length; i-- > 1; codePoint >>= 6) buffer[i] = static_cast<char>(0x80u | (codePoint & 0x3Fu));
  static constexpr unsigned kLeadMarks[] = {0, 0, 0xC0, 0xE0, 0xF0};
  buffer[0] = static_cast<char>(kLeadMarks[length] | codePoint);
  out.append(buffer, length);
}

}  // namespace

std::string validUtf8(std::string_view bytes, device::ControlBytes controls) {
  const bool visible = controls == device::ControlBytes::MakeVisible;
  std::string out;
  // Only a starting size: a replaced byte grows to three.
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const Sequence sequence = decodeAt(bytes, at);
    char32_t codePoint = sequence.codePoint;
    at += sequence.length;
    if (visible) {
      if (codePoint < 0x20) {
        // A carriage return, 0x0D, becomes U+240D.
        codePoint += 0x2400;  // the control pictures
      } else if (codePoint == 0x7F) {
        codePoint = 0x2421;
      } else if (codePoint >= 0x80 && codePoint <= 0x9F) {
        codePoint = kReplacement;
      }
    }
    append(out, codePoint);
  }
  return out;
}

}  // namespace battery::cli
