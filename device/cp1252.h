// Windows-1252 to UTF-8, for showing device bytes on a UTF-8 desktop.
//
// Every byte maps to exactly one character: the five bytes that Windows-1252
// leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 control of the
// same value, as Windows itself does. Control bytes (NUL included) are mapped
// to visible placeholders only when asked, so a label never truncates at a NUL.
#pragma once

#include <string>
#include <string_view>

namespace battery::device {

enum class ControlBytes { Keep, MakeVisible };

// MakeVisible turns 0x00-0x1F and 0x7F into U+2400-U+241F / U+2421 (the
// "control pictures"), and the C1 range 0x81.. into U+FFFD.
std::string cp1252ToUtf8(std::string_view bytes, ControlBytes controls = ControlBytes::Keep);

}  // namespace battery::device
