// Table-driven Windows-1252 in both directions; 0x80-0x9F is the only range
// that differs from Latin-1, and encoding searches the same table.
#include "device/cp1252.h"

#include <array>
#include <cstdint>

namespace battery::device {

namespace {

// The index is the byte minus 0x80, and utf16ToCp1252 turns a position back into a byte, so the
// order matters and no value may occur twice.
constexpr std::array<char32_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

// Three bytes are the longest form written, enough for code points up to 0xFFFF: 0x20AC becomes E2
// 82 AC.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::string cp1252ToUtf8(std::string_view bytes, ControlBytes controls) {
  std::string out;
  out.reserve(bytes.size() * 2);
  const bool visible = controls == ControlBytes::MakeVisible;
  for (const char c : bytes) {
    // Where char is signed, bytes from 0x80 up would be negative and miss the range tests below.
    const auto b = static_cast<std::uint8_t>(c);
    char32_t cp = b;
    if (b >= 0x80 && b <= 0x9F) cp = kHighControls[b - 0x80];
    if (visible) {
      // The last test looks at cp, not b: byte 0x80 is already 0x20AC and stays, while 0x81 is
      // still 0x81 and gets replaced.
      if (b < 0x20)
        cp = 0x2400 + b;
      else if (b == 0x7F)
        cp = 0x2421;
      else if (cp >= 0x80 && cp <= 0x9F)
        cp = 0xFFFD;
    }
    appendUtf8(out, cp);
  }
  return out;
}

std::string utf16ToCp1252(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    // Units 0x80-0x9F must go through the table: 0x81 is found there, but 0x80 is not and becomes
    // '?'.
    if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) {
      out.push_back(static_cast<char>(unit));
      continue;
    }
    const bool pairStart = unit >= 0xD800 && unit <= 0xDBFF;
    // `unit` keeps the high half, which matches no table entry, so '?' stands.
    if (pairStart && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) ++i;
    char byte = '?';
    for (std::size_t k = 0; k < kHighControls.size(); ++k) {
      if (kHighControls[k] == unit) byte = static_cast<char>(0x80 + k);
    }
    out.push_back(byte);
  }
  return out;
}

}  // namespace battery::device
