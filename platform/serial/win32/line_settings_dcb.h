// The device's line settings as a Windows DCB, for the backend and for any
// program of ours that drives a COM port by hand (the Wine benchmarks).
#pragma once

#include <windows.h>

namespace battery::serial {

// `found` with 8N1, binary, no flow control of any kind, DTR and RTS raised,
// no character replacement, and line errors that do not stop the I/O.
DCB lineSettings(const DCB& found, DWORD baud);

}  // namespace battery::serial
