// The system's own text for an error number, for one-line reports.
#pragma once

#include <string>

namespace battery::serial {

// The system's text for `error` (an errno value), safe to call from any thread.
std::string errorText(int error);

}  // namespace battery::serial
