// Ending the window in order when the process is told to end or loses its
// display, so that the port is given back as it was found (line settings
// restored, exclusive use and the lock released), as closing the window does.
//
// SIGINT, SIGTERM and SIGHUP are caught by a handler that only writes the
// signal's number into a pipe (the one async-signal-safe step); the event
// loop reads it, says so in one line on standard error, closes the window
// and ends with 128 + the number. Qt's X11 plugin ends the process with
// exit() when the display goes away, without closing the window: the port is
// given back then from an exit handler, on the same thread; SIGPIPE is
// ignored meanwhile, so that writing to a display already gone cannot end the
// process before that.
#pragma once

#include <QObject>
#include <array>
#include <csignal>
#include <functional>
#include <memory>

class QSocketNotifier;
class QWidget;

namespace battery::app {

class OrderlyClose : public QObject {
 public:
  // The signals that close the window.
  static constexpr std::array<int, 3> kSignals{SIGINT, SIGTERM, SIGHUP};

  // `givePortBack` closes the port (the window's FormClose); running it again does nothing.
  // One at a time: a second instance fails to catch anything.
  OrderlyClose(QWidget& window, std::function<void()> givePortBack);
  ~OrderlyClose() override;
  OrderlyClose(const OrderlyClose&) = delete;
  OrderlyClose& operator=(const OrderlyClose&) = delete;

  // The signals are being caught.
  bool catching() const { return m_catching; }
  // What the program exits with: 128 + the signal that closed the window, else `status`.
  int exitStatus(int status) const;

 private:
  void readSignals();

  QWidget& m_window;
  std::function<void()> m_givePortBack;
  bool m_catching = false;
  int m_signal = 0;
  std::array<int, 2> m_pipe{-1, -1};
  std::unique_ptr<QSocketNotifier> m_notifier;
};

}  // namespace battery::app
