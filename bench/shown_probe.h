// For the start-up benchmark's child programs: notices when a top-level
// widget has painted for the first time, then prints the steady-clock time
// (CLOCK_MONOTONIC, so the launching process can compare it with its own)
// and the peak memory so far, and ends the event loop.
#pragma once

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

namespace battery::bench {

class ShownProbe : public QObject {
 public:
  explicit ShownProbe(QWidget* window) { window->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && !m_painted) {
      m_painted = true;
      // Queued, so the stamp comes after this paint and the flush that follows it.
      QTimer::singleShot(0, this, [] { reportAndQuit(); });
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  static void reportAndQuit() {
    const auto shown = std::chrono::steady_clock::now().time_since_epoch();
    long hwmKb = -1;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("VmHWM:")) hwmKb = std::stol(line.substr(6));
    }
    std::printf("shown_ns %lld hwm_kb %ld\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(shown).count()), hwmKb);
    std::fflush(stdout);
    QApplication::quit();
  }

  bool m_painted = false;
};

}  // namespace battery::bench
