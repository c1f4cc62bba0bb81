// Port names: the "COM" name the window builds from the number text, the one
// shape of it every system opens ("COM" followed by 1-999, digits only, no
// leading zero), and what such a name stands for on Windows. Anything else
// maps to no port, so no typed text can name another file or device.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace battery::serial {

inline constexpr int kMaxComNumber = 999;

// A port name is stored up to this length ...
inline constexpr std::size_t kMaxPortNameLength = 255;
// ... and at most this much of it is used when opening.
inline constexpr std::size_t kOpenedPortNameLength = 79;

// The port name for the number text the user chose: "COM" + the text as it
// stands, cut to the stored length. Bytes in, bytes out (Windows-1252).
std::string comPortName(std::string_view numberText);

// "COM7" for 7.
std::string comName(int number);

// The COM number of a well-formed name ("COM7" -> 7), or nothing.
std::optional<int> comNumber(std::string_view name);

// The Win32 device path of COM<number>: "\\.\COM7". Neutral text, so that
// every program of ours that opens a COM port names it the same way.
std::string win32DevicePath(int number);

}  // namespace battery::serial
