// strerror() may share a buffer between threads; the GNU strerror_r does not.
#include "platform/serial/system_error.h"

#include <cstring>

namespace battery::serial {

std::string errorText(int error) {
  char buffer[128];
  return ::strerror_r(error, buffer, sizeof buffer);
}

}  // namespace battery::serial
