// Port reports to exit codes: the report kind first, then the errno it keeps.
#include "cli/exit_codes.h"

#include <cerrno>

namespace battery::cli {

ExitCode exitCodeFor(const serial::SerialReport& report) {
  using Kind = serial::SerialReport::Kind;
  switch (report.kind) {
    case Kind::NameNotMappable:
    case Kind::NotASerialPort:
      return ExitCode::NoSuchPort;
    case Kind::PortBusy:
      return ExitCode::PortBusy;
    case Kind::OpenFailed:
      switch (report.errorNumber) {
        case EACCES:
        case EPERM:
          return ExitCode::NoRights;
        case EBUSY:
        case EWOULDBLOCK:
          return ExitCode::PortBusy;
        case ENOENT:
        case ENODEV:
        case ENXIO:
        case ENOTDIR:
        case EISDIR:
        case ENOTTY:  // a file that is not a serial port
          return ExitCode::NoSuchPort;
        default:
          return ExitCode::IoError;
      }
    default:
      return ExitCode::IoError;
  }
}

}  // namespace battery::cli
