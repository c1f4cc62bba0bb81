// Port reports to exit codes: the report kind first, then what the system says its error number means.
#include "cli/exit_codes.h"

#include "platform/serial/system_error.h"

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
      switch (serial::openProblem(report.errorNumber)) {
        case serial::OpenProblem::NoRights:
          return ExitCode::NoRights;
        case serial::OpenProblem::Busy:
          return ExitCode::PortBusy;
        case serial::OpenProblem::NoSuchPort:
          return ExitCode::NoSuchPort;
        case serial::OpenProblem::Other:
          return ExitCode::IoError;
      }
      return ExitCode::IoError;
    default:
      return ExitCode::IoError;
  }
}

}  // namespace battery::cli
