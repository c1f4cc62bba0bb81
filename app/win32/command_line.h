// battery-age.exe --help and --version, answered without a window, as the
// Linux window answers them.
//
// A program with a window has no console of its own. The answer goes where
// the one who started it can read it: into standard output when that was
// redirected to a file or pipe (UTF-8), else onto the console of the parent
// (a Command Prompt) through AttachConsole(ATTACH_PARENT_PROCESS), as UTF-16;
// with neither there is nobody to tell, and the program just ends with 0.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace battery::app::win32 {

// The text for these arguments (the program name left out), or nothing when
// the window is to open. -h, --help and /? ask for the usage; -v and
// --version for the version; help wins when both are given.
std::optional<std::string> commandLineAnswer(const std::vector<std::wstring>& args);

// Writes UTF-8 `text` where the starter can read it (see above); false only
// when a place to write was there and the writing failed.
bool tellStarter(const std::string& text);

}  // namespace battery::app::win32
