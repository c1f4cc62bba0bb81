// The self-pipe behind OrderlyClose, and the exit handler that gives the port
// back when the process ends without closing the window.
#include "app/qt/orderly_close.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QWidget>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/serial/system_error.h"

namespace battery::app {

namespace {

// The pipe's write end while signals are caught, else -1; read by the handler.
std::atomic<int> g_signalPipe{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler may only touch a lock-free atomic");

// What each signal did before; restored when catching ends.
std::array<struct sigaction, OrderlyClose::kSignals.size()> g_previous{};
std::array<bool, OrderlyClose::kSignals.size()> g_caught{};
// SIGPIPE's action before it was ignored, and whether it was.
struct sigaction g_previousPipe {};
bool g_pipeIgnored = false;

// The port to give back at exit(); set and used on the user-interface thread only.
const std::function<void()>* g_givePortBackAtExit = nullptr;

void onSignal(int number) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(number);
  // A full pipe already holds a signal for the event loop to act on.
  [[maybe_unused]] const ssize_t written = ::write(g_signalPipe.load(), &byte, 1);
  errno = saved;
}

void givePortBackAtExit() {
  if (g_givePortBackAtExit) (*g_givePortBackAtExit)();
}

}  // namespace

OrderlyClose::OrderlyClose(QWidget& window, std::function<void()> givePortBack)
    : m_window(window), m_givePortBack(std::move(givePortBack)) {
  static const bool exitHandler = std::atexit(givePortBackAtExit) == 0;
  if (g_signalPipe.load() >= 0 || ::pipe2(m_pipe.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
    std::fprintf(stderr, "battery-age: cannot catch SIGINT, SIGTERM and SIGHUP: %s\n",
                 g_signalPipe.load() >= 0 ? "caught already" : serial::errorText(errno).c_str());
    m_pipe = {-1, -1};
    return;
  }
  if (exitHandler) g_givePortBackAtExit = &m_givePortBack;
  m_notifier = std::make_unique<QSocketNotifier>(m_pipe[0], QSocketNotifier::Read);
  connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { readSignals(); });
  g_signalPipe.store(m_pipe[1]);

  struct sigaction action {};
  action.sa_handler = onSignal;
  ::sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    // A signal ignored when the program started (nohup, a background job) stays ignored.
    g_caught[i] = ::sigaction(kSignals[i], nullptr, &g_previous[i]) == 0 && g_previous[i].sa_handler != SIG_IGN &&
                  ::sigaction(kSignals[i], &action, nullptr) == 0;
  }
  // Writing to a display that went away raises SIGPIPE, which would end the process before any
  // exit handler ran and leave the port as the window had set it. Ignored, the write fails, and
  // Qt ends the process with exit() as for any lost display.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigemptyset(&ignore.sa_mask);
  g_pipeIgnored = ::sigaction(SIGPIPE, &ignore, &g_previousPipe) == 0;
  m_catching = true;
}

OrderlyClose::~OrderlyClose() {
  if (!m_catching) return;
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    if (g_caught[i]) ::sigaction(kSignals[i], &g_previous[i], nullptr);
    g_caught[i] = false;
  }
  if (g_pipeIgnored) ::sigaction(SIGPIPE, &g_previousPipe, nullptr);
  g_pipeIgnored = false;
  g_signalPipe.store(-1);
  if (g_givePortBackAtExit == &m_givePortBack) g_givePortBackAtExit = nullptr;
  m_notifier.reset();
  for (const int fd : m_pipe) ::close(fd);
}

int OrderlyClose::exitStatus(int status) const { return m_signal != 0 ? 128 + m_signal : status; }

void OrderlyClose::readSignals() {
  int number = 0;
  unsigned char bytes[16];
  for (;;) {
    const ssize_t count = ::read(m_pipe[0], bytes, sizeof bytes);
    if (count > 0) {
      if (number == 0) number = bytes[0];
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    break;  // drained (EAGAIN)
  }
  // The first signal decides; the window is closing already when another comes.
  if (number == 0 || m_signal != 0) return;
  m_signal = number;
  const char* name = ::sigabbrev_np(number);
  std::fprintf(stderr, "battery-age: SIG%s: closing the window and giving the port back\n", name ? name : "?");
  m_window.close();
  m_givePortBack();  // the port is closed whatever became of the close
  QCoreApplication::exit(exitStatus(0));
}

}  // namespace battery::app
