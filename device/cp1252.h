// Windows-1252 to UTF-8, for showing device bytes on a UTF-8 desktop, and
// typed UTF-16 text to Windows-1252, for what a window sends.
//
// Every byte maps to exactly one character: the five bytes that Windows-1252
// leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 control of the
// same value, as Windows itself does. Encoding is the exact inverse; what the
// code page cannot hold becomes '?', never a look-alike ("best fit" would turn
// a Greek alpha into "a" and another script's digit into an ASCII digit, which
// then reaches the line as part of an address). Control bytes (NUL included) are mapped
// to visible placeholders only when asked, so a label never truncates at a NUL.
#pragma once

#include <string>
#include <string_view>

namespace battery::device {

enum class ControlBytes { Keep, MakeVisible };

// MakeVisible turns 0x00-0x1F and 0x7F into U+2400-U+241F / U+2421 (the
// "control pictures"), and the C1 range 0x81.. into U+FFFD.
std::string cp1252ToUtf8(std::string_view bytes, ControlBytes controls = ControlBytes::Keep);

// One byte per character: a surrogate pair is one character, one '?'; a lone
// surrogate is '?' too.
std::string utf16ToCp1252(std::u16string_view text);

}  // namespace battery::device
