// Any bytes as valid UTF-8, for what the program prints about paths,
// arguments and system names (device bytes go through the Windows-1252
// decoder instead).
//
// Paths and arguments on Linux are bytes: they may hold control characters,
// or sequences that are no UTF-8 at all. Printed as they are, they could move
// the cursor on a terminal or make a JSON document invalid; here every
// well-formed UTF-8 sequence is kept and every other byte becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

#include "device/cp1252.h"

namespace battery::cli {

// With ControlBytes::MakeVisible, C0 controls and DEL also become their
// control pictures and C1 controls U+FFFD, as control bytes of a reply do.
std::string validUtf8(std::string_view bytes, device::ControlBytes controls);

}  // namespace battery::cli
