// battery-age-sim: runs the simulated device until SIGINT/SIGTERM/SIGHUP or
// until it hangs up the line.
//
// Prints the slave path on stdout, optionally links a fixed name to it, and
// logs every command and reply on stderr. Signals and the simulator's
// hang-up both write one byte to a self-pipe; the main thread just waits on it
// and, whatever ends the run, says why in one line on stderr.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "sim/options.h"
#include "sim/simulator.h"

namespace {

using battery::sim::ProgramOptions;
using battery::sim::Simulator;

int g_wakePipe[2] = {-1, -1};

// What the self-pipe carries: the number of the signal that arrived, or one of these.
constexpr char kHungUp = 'h';
constexpr char kWaitFailed = 'e';
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void poke(char reason) {
  while (::write(g_wakePipe[1], &reason, 1) < 0 && errno == EINTR) {
  }
}

extern "C" void onSignal(int number) {
  const int savedErrno = errno;
  poke(static_cast<char>(number));
  errno = savedErrno;
}

// strsignal() is not thread-safe, and these are the only signals we catch.
const char* signalName(int number) {
  switch (number) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "a signal";
  }
}

std::optional<std::string> linkTarget(const std::string& link) {
  char target[PATH_MAX];
  const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
  if (length < 0 || static_cast<std::size_t>(length) == sizeof target) return std::nullopt;
  return std::string(target, static_cast<std::size_t>(length));
}

// Replaces only a symlink that dangles or already points at `target`.
void makeLink(const std::string& link, const std::string& target) {
  struct stat info {};
  if (::lstat(link.c_str(), &info) == 0) {
    if (!S_ISLNK(info.st_mode)) throw std::runtime_error(link + " exists and is not a symlink; not replacing it");
    struct stat pointed {};
    const bool dangling = ::stat(link.c_str(), &pointed) != 0 && errno == ENOENT;
    if (!dangling && linkTarget(link) != target) {
      throw std::runtime_error(link + " is a symlink to an existing file; not replacing it");
    }
    if (::unlink(link.c_str()) != 0) throw std::system_error(errno, std::generic_category(), link);
  } else if (errno != ENOENT) {
    throw std::system_error(errno, std::generic_category(), link);
  }
  if (::symlink(target.c_str(), link.c_str()) != 0) throw std::system_error(errno, std::generic_category(), link);
}

void removeLink(const std::string& link, const std::string& target) {
  // Someone may have pointed it elsewhere meanwhile; leave that alone.
  if (linkTarget(link) == target) ::unlink(link.c_str());
}

char waitForReason(int& error) {
  char reason = 0;
  for (;;) {
    struct pollfd fd {
      g_wakePipe[0], POLLIN, 0
    };
    if (::poll(&fd, 1, -1) < 0 && errno != EINTR) {
      error = errno;
      return kWaitFailed;
    }
    const ssize_t count = ::read(g_wakePipe[0], &reason, 1);
    if (count == 1) return reason;
    if (count < 0 && errno != EINTR && errno != EAGAIN) {
      error = errno;
      return kWaitFailed;
    }
  }
}

// The one line that says why the run ended, and the exit status to go with it.
int reportStop(char reason, int waitError, const Simulator& simulator) {
  if (reason == kWaitFailed) {
    std::cerr << "battery-age-sim: stopping, cannot wait for signals: " << std::generic_category().message(waitError)
              << "\n";
    return 1;
  }
  if (reason == kHungUp) {
    const auto why = simulator.hangUpReason();
    std::cerr << "battery-age-sim: " << (why ? why->text : std::string("line hung up")) << "; exiting\n";
    return why && why->failure ? 1 : 0;
  }
  std::cerr << "battery-age-sim: stopped by " << signalName(static_cast<unsigned char>(reason)) << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  ProgramOptions options;
  try {
    options = battery::sim::parseProgramOptions(argc, argv);
  } catch (const battery::sim::UsageError& error) {
    std::cerr << "battery-age-sim: " << error.what() << " (see --help)\n";
    return 2;
  }
  if (options.help) {
    std::cout << battery::sim::kProgramUsage;
    return 0;
  }

  if (::pipe2(g_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::cerr << "battery-age-sim: cannot make the wake-up pipe: " << std::generic_category().message(errno) << "\n";
    return 1;
  }
  const auto started = std::chrono::steady_clock::now();
  if (!options.quiet) {
    options.sim.log = [started](const std::string& line) {
      const std::chrono::duration<double> at = std::chrono::steady_clock::now() - started;
      std::fprintf(stderr, "battery-age-sim %9.3f %s\n", at.count(), line.c_str());
    };
  }
  options.sim.onHangUp = [] { poke(kHungUp); };

  struct sigaction action {};
  action.sa_handler = onSignal;
  ::sigemptyset(&action.sa_mask);
  // The simulator's thread inherits a mask that keeps signals on this thread.
  sigset_t signals;
  ::sigemptyset(&signals);
  for (const int number : kStopSignals) {
    ::sigaction(number, &action, nullptr);
    ::sigaddset(&signals, number);
  }
  ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  std::optional<Simulator> simulator;
  try {
    simulator.emplace(options.sim);
  } catch (const std::invalid_argument& error) {
    std::cerr << "battery-age-sim: " << error.what() << "\n";
    return 2;
  } catch (const std::exception& error) {
    std::cerr << "battery-age-sim: cannot create the terminal: " << error.what() << "\n";
    return 1;
  }
  ::pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);

  if (!options.link.empty()) {
    try {
      makeLink(options.link, simulator->path());
    } catch (const std::exception& error) {
      std::cerr << "battery-age-sim: --link: " << error.what() << "\n";
      return 1;
    }
  }
  std::cout << simulator->path() << std::endl;

  int waitError = 0;
  const char reason = waitForReason(waitError);
  const int status = reportStop(reason, waitError, *simulator);
  const std::string path = simulator->path();
  simulator.reset();
  if (!options.link.empty()) removeLink(options.link, path);
  return status;
}
