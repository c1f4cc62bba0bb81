// Windows-1252 text to and from Qt strings.
//
// The device and the commands speak 8-bit Windows-1252; the window shows
// Unicode. Decoding goes through the device layer's table with control bytes
// made visible, so a NUL or a carriage return in a reply shows as a symbol
// instead of cutting or breaking the line. Encoding is the device layer's too:
// the exact inverse for every character Windows-1252 has, '?' for anything else.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace battery::app {

QString fromWindows1252(std::string_view bytes);
std::string toWindows1252(const QString& text);

}  // namespace battery::app
