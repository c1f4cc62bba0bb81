// battery-age: reads and resets the battery-age counter of a device on a
// serial line. One window; no settings kept. --help and --version are
// answered before the window's application object exists, so they need no display.
// SIGINT, SIGTERM, SIGHUP and a lost display close the window in order.
#include <QApplication>

#include "app/qt/application.h"
#include "app/qt/orderly_close.h"
#include "app/qt/tform1.h"

int main(int argc, char* argv[]) {
  if (const auto answered = battery::app::answerCommandLine(argc, argv)) return *answered;
  QApplication application(argc, argv);
  battery::app::setApplicationMetadata();
  Tform1 form1;
  // A signal or a lost display closes the window as the user would, giving the port back.
  battery::app::OrderlyClose orderly(form1, [&form1] { form1.FormClose(); });
  form1.show();
  return orderly.exitStatus(QApplication::exec());
}
