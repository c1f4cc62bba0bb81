// What the window costs while nothing happens (Qt, offscreen).
//
// The window is shown with its port1 mapped to the slave of a raw pty. The
// window's thread runs the Qt event loop undisturbed while a measuring thread
// sleeps through a quiet stretch twice: first with port1 closed, then after
// "read battery age" opened it (the device stays silent). It counts the
// process's CPU time and the context switches of every thread but its own;
// the per-thread split in the details shows whose wake-ups they are. A third,
// half as long, turns off Qt's text-cursor blinking (the focused port box blinks
// its cursor, as an edit box does) to show what remains without it.
//
// Usage: battery-age-bench-window-idle [seconds per stretch]   (default 10)
#include <QApplication>
#include <QMetaObject>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/qt/application.h"
#include "app/qt/tform1.h"
#include "bench/support.h"

using namespace battery;
using namespace std::chrono_literals;

namespace {

void report(const char* state, const bench::IdleCost& cost) {
  std::fprintf(stderr, "window, %s:\n%s", state, bench::describe(cost).c_str());
  bench::row(std::string("idle, window process, ") + state + ": wake-ups, CPU", bench::formatIdle(cost),
             "0 wake-ups from our code while quiet");
}

}  // namespace

int main(int argc, char* argv[]) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const auto stretch = std::chrono::milliseconds(argc > 1 ? std::max(1, std::atoi(argv[1])) * 1000 : 10000);

  QApplication application(argc, argv);
  app::setApplicationMetadata();
  bench::RawPty pty;
  bench::ComRoots roots(pty.slavePath());
  Tform1 form1(battery::serial::linuxPortOptions(roots.roots()));
  form1.show();

  bench::IdleCost closed, open, noBlink;
  std::string focus;
  bool opened = false;
  std::thread measurer([&] {
    // Start-up work (fonts, first paint) is over by then.
    std::this_thread::sleep_for(1500ms);
    closed = bench::measureIdle(stretch);
    QMetaObject::invokeMethod(
        &form1,
        [&] {
          form1.Button1Click();
          opened = form1.port1->Active();
        },
        Qt::BlockingQueuedConnection);
    std::this_thread::sleep_for(1s);
    pty.drain();  // the read command
    open = bench::measureIdle(stretch);
    // The port box has the focus, so Qt blinks its text cursor; without the blinking the rest shows.
    QMetaObject::invokeMethod(
        &form1,
        [&] {
          focus = form1.focusWidget() ? form1.focusWidget()->objectName().toStdString() : std::string("none");
          QApplication::setCursorFlashTime(0);
        },
        Qt::BlockingQueuedConnection);
    std::this_thread::sleep_for(500ms);
    noBlink = bench::measureIdle(std::max(stretch / 2, std::chrono::milliseconds(1000)));
    QMetaObject::invokeMethod(
        &form1, [&] { form1.close(); }, Qt::BlockingQueuedConnection);
    QMetaObject::invokeMethod(
        &application, [] { QApplication::quit(); }, Qt::QueuedConnection);
  });
  QApplication::exec();
  measurer.join();

  report("port closed (Qt blinks the focused box's cursor)", closed);
  if (!opened) {
    std::fprintf(stderr, "the window could not open the pty as COM1\n");
    return 1;
  }
  report("port open, line quiet (Qt cursor blink)", open);
  std::fprintf(stderr, "focus was on: %s\n", focus.c_str());
  report("port open, line quiet, no cursor blink", noBlink);
  return 0;
}
