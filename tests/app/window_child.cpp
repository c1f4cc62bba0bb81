// The window as battery-age runs it, on a port a test chooses: COM1 in the
// /dev root given, opened by a read as soon as the window shows. Prints
// "open" once the port is open, then runs until the window closes.
// Usage: battery-age-window-child SYS_ROOT DEV_ROOT [Qt options ...]
#include <QApplication>
#include <QPushButton>
#include <cstdio>

#include "app/qt/orderly_close.h"
#include "app/qt/tform1.h"
#include "platform/serial/linux/linux_port_options.h"

int main(int argc, char* argv[]) {
  if (argc < 3) {
    std::fputs("usage: battery-age-window-child SYS_ROOT DEV_ROOT [Qt options ...]\n", stderr);
    return 2;
  }
  const battery::serial::PortRoots roots{argv[1], argv[2]};
  QApplication application(argc, argv);
  Tform1 form1(battery::serial::linuxPortOptions(roots));
  battery::app::OrderlyClose orderly(form1, [&form1] { form1.FormClose(); });
  form1.show();
  form1.Button1->click();
  if (!form1.port1->Active() || !orderly.catching()) return 3;
  std::puts("open");
  std::fflush(stdout);
  return orderly.exitStatus(QApplication::exec());
}
