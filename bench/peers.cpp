// Start-up and peak memory of whole programs on an X server, side by side:
// battery-age against the serial terminals technicians use today.
//
// Each program is started several times, in turn (A, B, C, A, B, C, ...),
// after one warm-up start of each that is left out. For each start:
//   - start -> mapped: from right before posix_spawn to the MapNotify of the
//     program's first top-level window (a new child of the root that is not
//     override-redirect and whose _NET_WM_PID, where set, is the child's).
//     The bench listens for the root's SubstructureNotify events and waits
//     in poll() on the X connection with a 2 ms time-out, so it sees the map
//     within a fraction of a millisecond; no window manager runs, so the map
//     is the program's own request, not a manager's decision.
//   - peak memory: VmHWM of the started process, read after the window has
//     been up for a short settle time.
//   - CPU until mapped: the time the started process's threads had run on a
//     processor when the map was seen (/proc/<pid>/task/*/schedstat, in ns),
//     which a busy machine stretches far less than the wall-clock time; other
//     processes' share of a start (a Wine server, a desktop process) is not
//     in it.
// Then the process group gets SIGTERM (SIGKILL if it is still there after
// 3 s) and the next start waits for it to be gone. With --close the window
// gets a close request instead (WM_DELETE_WINDOW, as a title bar's close
// button sends it) and the time from that request to the process's end is
// timed too (10 s at most, then SIGTERM as above and the run fails).
//
// Each program gets its own temporary HOME (and XDG config, cache, data and
// state folders) that lasts across its starts, so first-run work (font
// caches, a config file) happens only in the warm-up. A dialog the warm-up
// start leaves open (such as "configuration file created") is answered, as a
// user would answer it once, with a click on its bottom middle, where a
// message box has its OK button. "@PTY@" in a command stands for the slave of
// a raw pseudo-terminal the bench holds, for programs that open a port at
// start. The log names each program's windows and the terminals it holds
// open once settled.
//
// Usage: battery-age-bench-peers [--close] STARTS SETTLE_MS LABEL NOTE COMMAND [LABEL NOTE COMMAND ...]
//   COMMAND is split at spaces. Prints a Markdown table; details on stderr.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support.h"

extern char** environ;

using namespace battery;
using namespace std::chrono_literals;
using bench::Clock;
namespace fs = std::filesystem;

namespace {

struct Program {
  std::string label;
  std::string note;
  std::vector<std::string> argv;
  fs::path home;
  std::vector<double> mappedMs, hwmMiB, anonMiB, closedMs, cpuMs;
};

struct Start {
  double mappedMs = 0;
  double hwmMiB = 0;
  double anonMiB = 0;   // private pages only, without the shared libraries' file pages
  double closedMs = 0;  // close request -> process ended (--close only)
  double cpuMs = 0;     // processor time of the process's threads when the map was seen
};

std::vector<std::string> splitAtSpaces(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The environment of a child: ours, with HOME and the XDG folders moved into `home`.
std::vector<std::string> childEnvironment(const fs::path& home) {
  const std::set<std::string> replaced = {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME",
                                          "XDG_STATE_HOME"};
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (!replaced.contains(entry.substr(0, entry.find('=')))) env.push_back(entry);
  }
  env.push_back("HOME=" + home.string());
  env.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
  env.push_back("XDG_CACHE_HOME=" + (home / ".cache").string());
  env.push_back("XDG_DATA_HOME=" + (home / ".local/share").string());
  env.push_back("XDG_STATE_HOME=" + (home / ".local/state").string());
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (auto& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// The terminals (serial ports, ptys) a process holds open.
std::string openTerminals(pid_t pid) {
  std::string list;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const auto target = fs::read_symlink(entry.path(), ec).string();
    if (target.starts_with("/dev/tty") || target.starts_with("/dev/pts/") || target.starts_with("/dev/COM")) {
      list += (list.empty() ? "" : ", ") + target;
    }
  }
  return list.empty() ? "none" : list;
}

// Whether `pid` has ended; it stays a zombie, so its process group id cannot be reused meanwhile.
bool ended(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

class XWatch {
 public:
  XWatch() {
    m_display = XOpenDisplay(nullptr);
    if (!m_display) return;
    ::fcntl(ConnectionNumber(m_display), F_SETFD, FD_CLOEXEC);
    m_root = DefaultRootWindow(m_display);
    m_pidAtom = XInternAtom(m_display, "_NET_WM_PID", False);
    m_protocolsAtom = XInternAtom(m_display, "WM_PROTOCOLS", False);
    m_deleteAtom = XInternAtom(m_display, "WM_DELETE_WINDOW", False);
    XSelectInput(m_display, m_root, SubstructureNotifyMask);
    XSync(m_display, False);
  }
  ~XWatch() {
    if (m_display) XCloseDisplay(m_display);
  }
  XWatch(const XWatch&) = delete;
  XWatch& operator=(const XWatch&) = delete;
  bool ok() const { return m_display != nullptr; }

  // Drops the events of earlier starts.
  void forgetEvents() {
    XSync(m_display, False);
    while (XPending(m_display)) {
      XEvent e;
      XNextEvent(m_display, &e);
    }
  }

  // Waits for a top-level window of `pid` to be mapped; its id, or nothing
  // when the process ended or `limit` passed.
  std::optional<Window> waitForMap(pid_t pid, Clock::time_point limit, Clock::time_point& mappedAt) {
    const int fd = ConnectionNumber(m_display);
    while (Clock::now() < limit) {
      while (XPending(m_display)) {
        XEvent e;
        XNextEvent(m_display, &e);
        if (e.type != MapNotify || e.xmap.event != m_root || e.xmap.override_redirect) continue;
        const auto at = Clock::now();
        const long owner = windowPid(e.xmap.window);
        if (owner >= 0 && owner != pid) continue;
        mappedAt = at;
        return e.xmap.window;
      }
      if (ended(pid)) {
        std::fprintf(stderr, "  process ended before mapping a window\n");
        return std::nullopt;
      }
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, 2);
    }
    std::fprintf(stderr, "  no window mapped in time\n");
    return std::nullopt;
  }

  // Every viewable top-level window of `pid` (the first one and, say, a dialog).
  std::vector<Window> windowsOfPid(pid_t pid) {
    std::vector<Window> found;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(m_display, m_root, &root, &parent, &children, &count)) return found;
    for (unsigned int i = 0; i < count; ++i) {
      XWindowAttributes a{};
      if (!XGetWindowAttributes(m_display, children[i], &a) || a.map_state != IsViewable || a.override_redirect)
        continue;
      if (windowPid(children[i]) == pid) found.push_back(children[i]);
    }
    if (children) XFree(children);
    return found;
  }

  std::string windowsOf(pid_t pid) {
    std::string list;
    for (Window w : windowsOfPid(pid)) list += (list.empty() ? "" : "; ") + describe(w);
    return list.empty() ? "none" : list;
  }

  // Clicks the bottom middle of each dialog (a window with WM_TRANSIENT_FOR)
  // of `pid`, where a message box has its OK button; returns how many.
  int answerDialogs(pid_t pid) {
    int answered = 0;
    for (Window w : windowsOfPid(pid)) {
      Window owner = 0;
      XWindowAttributes a{};
      if (!XGetTransientForHint(m_display, w, &owner) || !XGetWindowAttributes(m_display, w, &a)) continue;
      std::fprintf(stderr, "  answering %s\n", describe(w).c_str());
      XTestFakeMotionEvent(m_display, -1, a.x + a.width / 2, a.y + a.height - 16, CurrentTime);
      XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
      XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
      XSync(m_display, False);
      ++answered;
    }
    return answered;
  }

  // What a window manager sends when the title bar's close button is pressed.
  void requestClose(Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = m_protocolsAtom;
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(m_deleteAtom);
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(m_display, w, False, NoEventMask, &e);
    XFlush(m_display);
  }

  std::string describe(Window w) {
    XWindowAttributes a{};
    XGetWindowAttributes(m_display, w, &a);
    std::string title = "(no title)";
    XTextProperty name{};
    if (XGetWMName(m_display, w, &name) && name.value) {
      title.assign(1, '"');
      title.append(reinterpret_cast<const char*>(name.value), name.nitems).push_back('"');
      XFree(name.value);
    }
    char text[160];
    std::snprintf(text, sizeof text, "window 0x%lx %s %dx%d%s", w, title.c_str(), a.width, a.height,
                  a.map_state == IsViewable ? " viewable" : " NOT viewable");
    return text;
  }

 private:
  long windowPid(Window w) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(m_display, w, m_pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) ==
            Success &&
        data) {
      if (format == 32 && items == 1) pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
      XFree(data);
    }
    return pid;
  }

  Display* m_display = nullptr;
  Window m_root = 0;
  Atom m_pidAtom = None;
  Atom m_protocolsAtom = None;
  Atom m_deleteAtom = None;
};

void stop(pid_t pid) {
  ::kill(-pid, SIGTERM);
  const auto limit = Clock::now() + 3s;
  while (!ended(pid)) {
    if (Clock::now() > limit) {
      std::fprintf(stderr, "  still running 3 s after SIGTERM: SIGKILL\n");
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  // Also any helper it left in its group.
  ::kill(-pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// Sends `window` a close request; the time until `pid` ended, or nothing after 10 s.
std::optional<double> closeAndTime(pid_t pid, Window window, XWatch& x) {
  const auto requestedAt = Clock::now();
  x.requestClose(window);
  while (!ended(pid)) {
    if (Clock::now() - requestedAt > 10s) {
      std::fprintf(stderr, "  still running 10 s after the close request\n");
      stop(pid);
      return std::nullopt;
    }
    std::this_thread::sleep_for(1ms);
  }
  const double ms = bench::toMs(Clock::now() - requestedAt);
  std::fprintf(stderr, "  closed: process ended %.1f ms after the close request\n", ms);
  stop(pid);  // reaps it, and any helper left in its group
  return ms;
}

// Processor time, in ms, that the live threads of `pid` have run so far.
double cpuMsOf(pid_t pid) {
  double ns = 0;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream stat(task.path() / "schedstat");
    double runNs = 0;
    if (stat >> runNs) ns += runNs;
  }
  return ns / 1e6;
}

std::optional<Start> startOnce(Program& program, XWatch& x, const std::string& ptyPath,
                               std::chrono::milliseconds settle, bool warmUp, bool close) {
  std::vector<std::string> args = program.argv;
  for (auto& a : args) {
    if (a == "@PTY@") a = ptyPath;
  }
  std::vector<std::string> env = childEnvironment(program.home);
  auto argv = pointers(args);
  auto envp = pointers(env);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The programs' chatter goes to our details log.
  posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  x.forgetEvents();
  pid_t pid = 0;
  const auto spawnedAt = Clock::now();
  const int error = ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (error != 0) {
    std::fprintf(stderr, "  cannot start %s: %s\n", argv[0], std::strerror(error));
    return std::nullopt;
  }
  Clock::time_point mappedAt{};
  const auto window = x.waitForMap(pid, spawnedAt + 30s, mappedAt);
  const double cpuMs = cpuMsOf(pid);
  if (!window) {
    stop(pid);
    return std::nullopt;
  }
  std::this_thread::sleep_for(settle);
  Start s;
  s.mappedMs = bench::toMs(mappedAt - spawnedAt);
  s.cpuMs = cpuMs;
  s.hwmMiB = static_cast<double>(bench::statusKb("VmHWM", pid)) / 1024.0;
  s.anonMiB = static_cast<double>(bench::statusKb("RssAnon", pid)) / 1024.0;
  std::fprintf(
      stderr,
      "  %s mapped after %.1f ms (CPU %.1f ms); VmHWM %.1f MiB, VmRSS %.1f MiB, RssAnon %.1f MiB; terminals open: %s\n",
      x.describe(*window).c_str(), s.mappedMs, s.cpuMs, s.hwmMiB,
      static_cast<double>(bench::statusKb("VmRSS", pid)) / 1024.0, s.anonMiB, openTerminals(pid).c_str());
  std::fprintf(stderr, "  its windows then: %s\n", x.windowsOf(pid).c_str());
  // A first-run message (config file created, ...) is the warm-up's to answer, as a user would once.
  if (warmUp && x.answerDialogs(pid) > 0) std::this_thread::sleep_for(1s);
  if (close) {
    const auto closed = closeAndTime(pid, *window, x);
    if (!closed) return std::nullopt;
    s.closedMs = *closed;
    return s;
  }
  stop(pid);
  return s;
}

std::string spread(const std::vector<double>& values, int decimals) {
  const auto s = bench::summarize(values);
  return bench::fixed(s.median, decimals) + " (" + bench::fixed(s.min, decimals) + " - " +
         bench::fixed(s.max, decimals) + ")";
}

}  // namespace

int main(int argc, char* argv[]) {
  const bool close = argc > 1 && std::strcmp(argv[1], "--close") == 0;
  if (close) {
    --argc;
    ++argv;
  }
  if (argc < 6 || (argc - 3) % 3 != 0) {
    std::fprintf(stderr, "usage: %s [--close] STARTS SETTLE_MS LABEL NOTE COMMAND [LABEL NOTE COMMAND ...]\n", argv[0]);
    return 2;
  }
  const int starts = std::max(1, std::atoi(argv[1]));
  const auto settle = std::chrono::milliseconds(std::max(0, std::atoi(argv[2])));

  char pattern[] = "/tmp/battery-age-peers-XXXXXX";
  if (!::mkdtemp(pattern)) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path homes = pattern;
  std::vector<Program> programs;
  for (int i = 3; i + 2 < argc; i += 3) {
    Program p;
    p.label = argv[i];
    p.note = argv[i + 1];
    p.argv = splitAtSpaces(argv[i + 2]);
    p.home = homes / std::to_string(programs.size());
    for (const char* dir : {".config", ".cache", ".local/share", ".local/state"}) fs::create_directories(p.home / dir);
    programs.push_back(std::move(p));
  }

  XWatch x;
  if (!x.ok()) {
    std::fprintf(stderr, "cannot open the X display '%s'\n", std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
    return 1;
  }
  bench::RawPty pty;
  bool failed = false;
  for (int round = 0; round <= starts && !failed; ++round) {
    for (auto& p : programs) {
      std::fprintf(stderr, "%s, %s:\n", p.label.c_str(),
                   round == 0 ? "warm-up" : ("start " + std::to_string(round)).c_str());
      const auto s = startOnce(p, x, pty.slavePath(), settle, round == 0, close);
      if (!s) {
        failed = true;
        break;
      }
      if (round > 0) {
        p.mappedMs.push_back(s->mappedMs);
        p.hwmMiB.push_back(s->hwmMiB);
        p.anonMiB.push_back(s->anonMiB);
        p.closedMs.push_back(s->closedMs);
        p.cpuMs.push_back(s->cpuMs);
      }
      pty.drain();
      std::this_thread::sleep_for(200ms);
    }
  }
  std::error_code ec;
  fs::remove_all(homes, ec);
  if (failed) return 1;

  const double oursMs = bench::summarize(programs.front().mappedMs).median;
  const double oursMiB = bench::summarize(programs.front().hwmMiB).median;
  const double oursCpuMs = bench::summarize(programs.front().cpuMs).median;
  const std::string n = std::to_string(starts);
  std::printf(
      "| program | what it was doing | start -> window mapped, ms: median of %s (min - max) | peak memory "
      "(VmHWM) %lld ms after mapping, MiB: median (min - max) | of it private (RssAnon), MiB: median | "
      "time / memory vs %s |%s CPU of the process until mapped, ms: median (min - max), vs %s |\n",
      n.c_str(), static_cast<long long>(settle.count()), programs.front().label.c_str(),
      close ? " close request -> process ended, ms: median (min - max) |" : "", programs.front().label.c_str());
  std::printf("|---|---|---|---|---|---|%s---|\n", close ? "---|" : "");
  for (const auto& p : programs) {
    const double ms = bench::summarize(p.mappedMs).median, miB = bench::summarize(p.hwmMiB).median;
    std::string closeCell;
    if (close) closeCell.append(" ").append(spread(p.closedMs, 1)).append(" |");
    const double cpu = bench::summarize(p.cpuMs).median;
    std::printf("| %s | %s | %s | %s | %s | %s / %s |%s %s, %s |\n", p.label.c_str(), p.note.c_str(),
                spread(p.mappedMs, 1).c_str(), spread(p.hwmMiB, 1).c_str(),
                bench::fixed(bench::summarize(p.anonMiB).median, 1).c_str(), bench::fixed(ms / oursMs, 2).c_str(),
                bench::fixed(miB / oursMiB, 2).c_str(), closeCell.c_str(), spread(p.cpuMs, 1).c_str(),
                bench::fixed(cpu / oursCpuMs, 2).c_str());
  }
  return 0;
}
