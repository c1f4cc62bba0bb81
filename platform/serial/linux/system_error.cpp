// strerror() may share a buffer between threads; the GNU strerror_r does not.
#include "platform/serial/system_error.h"

#include <cerrno>
#include <cstring>

namespace battery::serial {

std::string errorText(int error) {
  char buffer[128];
  return ::strerror_r(error, buffer, sizeof buffer);
}

OpenProblem openProblem(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return OpenProblem::NoRights;
    case EBUSY:
    case EWOULDBLOCK:
      return OpenProblem::Busy;
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR:
    case EISDIR:
    case ENOTTY:  // a file that is not a serial port
      return OpenProblem::NoSuchPort;
    default:
      return OpenProblem::Other;
  }
}

bool deviceGone(int error) { return error == EIO || error == ENXIO || error == ENODEV; }

}  // namespace battery::serial
