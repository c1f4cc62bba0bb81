// battery-age: reads and resets the battery-age counter of a device on a
// serial line. One window; no settings kept. --help and --version are
// answered before the window's application object exists, so they need no display.
#include <QApplication>

#include "app/application.h"
#include "app/tform1.h"

int main(int argc, char* argv[]) {
  if (const auto answered = battery::app::answerCommandLine(argc, argv)) return *answered;
  QApplication application(argc, argv);
  battery::app::setApplicationMetadata();
  Tform1 form1;
  form1.show();
  return QApplication::exec();
}
