// UTF-8 <-> UTF-16 for the wide Win32 calls. Invalid input becomes U+FFFD
// rather than failing: the texts are names and messages, never data.
#pragma once

#include <string>
#include <string_view>

namespace battery::serial::win32 {

std::wstring toWide(std::string_view utf8);
std::string toUtf8(std::wstring_view wide);

}  // namespace battery::serial::win32
