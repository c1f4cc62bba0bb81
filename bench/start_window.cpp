// The battery-age program's start, for the start-up benchmark: the same steps
// as app/qt/main.cpp (application, metadata, window, show), plus a probe that
// reports when the window has painted and then ends the program.
#include <QApplication>

#include "app/qt/application.h"
#include "app/qt/tform1.h"
#include "bench/shown_probe.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  battery::app::setApplicationMetadata();
  Tform1 form1;
  battery::bench::ShownProbe probe(&form1);
  form1.show();
  return QApplication::exec();
}
