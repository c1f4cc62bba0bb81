// Takes the picture of the window for the documentation: reads the device on
// COM1, sets its counter to zero, waits for the confirmation and saves the
// window's client area as a PNG. Run with a device (or battery-age-sim
// --link /dev/COM1) on COM1; scripts/screenshot does all of that.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTest>
#include <cstdio>
#include <functional>

#include "app/qt/application.h"
#include "app/qt/tform1.h"

namespace {

bool spinUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QTest::qSleep(5);
  }
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  battery::app::setApplicationMetadata();
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
    return 2;
  }
  Tform1 form1;
  form1.show();
  if (!QTest::qWaitForWindowExposed(&form1)) {
    std::fprintf(stderr, "the window was not shown\n");
    return 1;
  }
  QTest::mouseClick(form1.Button1, Qt::LeftButton);
  if (!spinUntil([&] { return form1.Button2->isEnabled(); }, 10000)) {
    std::fprintf(stderr, "no reply on COM1\n");
    return 1;
  }
  QTest::mouseClick(form1.Button2, Qt::LeftButton);
  if (!spinUntil([&] { return !form1.Label2->text().isEmpty(); }, 10000)) {
    std::fprintf(stderr, "no confirmation after the reset\n");
    return 1;
  }
  spinUntil([] { return false; }, 300);  // let the last paint settle
  if (!form1.grab().save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("%s\n", argv[1]);
  return 0;
}
