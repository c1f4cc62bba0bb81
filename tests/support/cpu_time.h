// CPU time of this process, for checks that a quiet or dead line costs
// (almost) nothing: the limits are generous and only catch spinning.
#pragma once

#include <time.h>

namespace battery::test {

// CPU seconds used by every thread of this process so far.
inline double processCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace battery::test
