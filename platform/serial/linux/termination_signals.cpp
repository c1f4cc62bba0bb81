// The watching thread: sigwait() on the blocked termination signals, then
// the program's own reaction, on an ordinary thread.
#include "platform/serial/linux/termination_signals.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "platform/serial/linux/held_ports.h"
#include "platform/serial/port_backend.h"

namespace battery::serial {

namespace {

void writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nobody to tell: the process ends anyway
    done += static_cast<std::size_t>(n);
  }
}

// A device path as one printable line: control bytes become '?'.
std::string printable(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return text;
}

}  // namespace

int watchTerminationSignals(std::function<void(int signal)> onSignal) {
  sigset_t watched;
  sigemptyset(&watched);
  bool any = false;
  for (const int signal : kTerminationSignals) {
    struct sigaction current {};
    // Started with it ignored (nohup, a shell's trap ''): the caller asked for that.
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaddset(&watched, signal);
    any = true;
  }
  if (!any) return 0;
  if (const int error = ::pthread_sigmask(SIG_BLOCK, &watched, nullptr); error != 0) return error;
  try {
    std::thread([watched, onSignal = std::move(onSignal)] {
      nameThisThread("signals");
      int signal = 0;
      while (::sigwait(&watched, &signal) == 0) onSignal(signal);
    }).detach();
  } catch (const std::system_error& error) {
    ::pthread_sigmask(SIG_UNBLOCK, &watched, nullptr);
    return error.code().value();
  }
  return 0;
}

void giveBackPortsAndExit(int signal, std::string_view program, bool freshLine) {
  const auto paths = giveBackHeldPorts();
  if (signal != SIGPIPE) {
    std::string line = freshLine ? "\n" : "";
    const char* name = ::sigabbrev_np(signal);
    line.append(program).append(": stopped by ");
    line += name ? "SIG" + std::string(name) : "signal " + std::to_string(signal);
    for (std::size_t i = 0; i < paths.size(); ++i) line += (i == 0 ? "; " : ", ") + printable(paths[i]);
    if (!paths.empty()) line += paths.size() == 1 ? " given back as it was found" : " given back as they were found";
    writeAll(STDERR_FILENO, line + '\n');
  }
  ::_exit(128 + signal);
}

}  // namespace battery::serial
