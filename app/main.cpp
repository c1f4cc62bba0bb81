// battery-age: reads and resets the battery-age counter of a device on a
// serial line. One window; no command-line options, no settings kept.
#include <QApplication>

#include "app/application.h"
#include "app/tform1.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  battery::app::setApplicationMetadata();
  Tform1 form1;
  form1.show();
  return QApplication::exec();
}
