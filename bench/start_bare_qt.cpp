// The yardstick for the start-up benchmark: a bare Qt 6 Widgets window of the
// same size and title, with the same probe as the battery-age start.
#include <QApplication>
#include <QWidget>

#include "bench/shown_probe.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("Batterie"));
  window.setFixedSize(225, 233);
  battery::bench::ShownProbe probe(&window);
  window.show();
  return QApplication::exec();
}
