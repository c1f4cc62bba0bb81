// battery-age-sim: runs the simulated device until SIGINT/SIGTERM or until
// it hangs up the line.
//
// Prints the slave path on stdout, optionally links a fixed name to it, and
// logs every command and reply on stderr. Signals and the simulator's
// hang-up both write one byte to a self-pipe; the main thread just waits on it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "sim/simulator.h"

namespace {

using battery::sim::SimOptions;
using battery::sim::Simulator;

constexpr char kUsage[] =
    "Usage: battery-age-sim [options]\n"
    "Simulated battery-age device on a pseudo-terminal. Prints the terminal's path.\n"
    "\n"
    "  --address NN            answer this address (repeatable; default 00)\n"
    "  --start DDDD:HH:MM:SS   counter start (default 0123:04:05:06)\n"
    "  --silent                never answer\n"
    "  --reply-delay MS        wait MS ms before a reply starts\n"
    "  --reset-reply-delay MS  answer a reset after MS ms (default: no answer)\n"
    "  --split K:GAP           send the first K bytes, pause GAP ms, send the rest\n"
    "  --garbage HEX           send these bytes (hex pairs, e.g. 00ff80) before each reply\n"
    "  --overlong N            pad each reply with N bytes before its CR\n"
    "  --hang-up-after N       hang up after answering N commands\n"
    "  --no-pace               write replies at once instead of at 2400 baud\n"
    "  --link PATH             make PATH a symlink to the terminal (removed at exit)\n"
    "  --quiet                 no log on stderr\n"
    "  --help                  this text\n";

int g_wakePipe[2] = {-1, -1};

void poke(char reason) {
  while (::write(g_wakePipe[1], &reason, 1) < 0 && errno == EINTR) {
  }
}

extern "C" void onSignal(int) {
  const int savedErrno = errno;
  poke('s');
  errno = savedErrno;
}

struct ProgramOptions {
  SimOptions sim;
  std::string link;
  bool quiet = false;
  bool help = false;
};

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

template <typename Number>
Number number(std::string_view text, std::string_view option) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0) {
    throw UsageError(std::string(option) + ": not a number: " + std::string(text));
  }
  return value;
}

std::string hexBytes(std::string_view text) {
  if (text.size() % 2 != 0) throw UsageError("--garbage: hex pairs expected");
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
    if (error != std::errc() || end != text.data() + i + 2)
      throw UsageError("--garbage: bad hex: " + std::string(text));
    bytes.push_back(static_cast<char>(value));
  }
  return bytes;
}

ProgramOptions parseArguments(int argc, char** argv) {
  ProgramOptions options;
  bool addressGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const auto value = [&]() -> std::string_view {
      if (i + 1 >= argc) throw UsageError(std::string(arg) + " needs a value");
      return argv[++i];
    };
    if (arg == "--help") {
      options.help = true;
      return options;
    } else if (arg == "--address") {
      if (!addressGiven) options.sim.addresses.clear();
      addressGiven = true;
      options.sim.addresses.emplace_back(value());
    } else if (arg == "--start") {
      options.sim.start = value();
    } else if (arg == "--silent") {
      options.sim.silent = true;
    } else if (arg == "--reply-delay") {
      options.sim.replyDelayMs = number<int>(value(), arg);
    } else if (arg == "--reset-reply-delay") {
      options.sim.resetReplyDelayMs = number<int>(value(), arg);
    } else if (arg == "--split") {
      const std::string_view split = value();
      const auto colon = split.find(':');
      if (colon == std::string_view::npos) throw UsageError("--split: K:GAP expected");
      options.sim.splitAt = number<std::size_t>(split.substr(0, colon), arg);
      options.sim.splitGapMs = number<int>(split.substr(colon + 1), arg);
    } else if (arg == "--garbage") {
      options.sim.garbage = hexBytes(value());
    } else if (arg == "--overlong") {
      options.sim.overlongBy = number<std::size_t>(value(), arg);
    } else if (arg == "--hang-up-after") {
      options.sim.hangUpAfter = number<int>(value(), arg);
    } else if (arg == "--no-pace") {
      options.sim.paced = false;
    } else if (arg == "--link") {
      options.link = value();
    } else if (arg == "--quiet") {
      options.quiet = true;
    } else {
      throw UsageError("unknown option: " + std::string(arg));
    }
  }
  return options;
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

char waitForReason() {
  char reason = 0;
  for (;;) {
    struct pollfd fd {
      g_wakePipe[0], POLLIN, 0
    };
    if (::poll(&fd, 1, -1) < 0 && errno != EINTR) return 'e';
    const ssize_t count = ::read(g_wakePipe[0], &reason, 1);
    if (count == 1) return reason;
    if (count < 0 && errno != EINTR && errno != EAGAIN) return 'e';
  }
}

}  // namespace

int main(int argc, char** argv) {
  ProgramOptions options;
  try {
    options = parseArguments(argc, argv);
  } catch (const UsageError& error) {
    std::cerr << "battery-age-sim: " << error.what() << " (see --help)\n";
    return 2;
  }
  if (options.help) {
    std::cout << kUsage;
    return 0;
  }

  if (::pipe2(g_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::perror("battery-age-sim: pipe2");
    return 1;
  }
  const auto started = std::chrono::steady_clock::now();
  if (!options.quiet) {
    options.sim.log = [started](const std::string& line) {
      const std::chrono::duration<double> at = std::chrono::steady_clock::now() - started;
      std::fprintf(stderr, "battery-age-sim %9.3f %s\n", at.count(), line.c_str());
    };
  }
  options.sim.onHangUp = [] { poke('h'); };

  struct sigaction action {};
  action.sa_handler = onSignal;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  // The simulator's thread inherits a mask that keeps signals on this thread.
  sigset_t signals;
  ::sigemptyset(&signals);
  ::sigaddset(&signals, SIGINT);
  ::sigaddset(&signals, SIGTERM);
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

  const char reason = waitForReason();
  if (!options.quiet)
    std::cerr << "battery-age-sim: " << (reason == 'h' ? "line hung up" : "stopping") << ", exiting\n";
  const std::string path = simulator->path();
  simulator.reset();
  if (!options.link.empty()) removeLink(options.link, path);
  return 0;
}
