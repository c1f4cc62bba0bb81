// Program metadata from the values CMake generated out of project().
#include "app/application.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QString>

#include "app/application_info.h"

namespace battery::app {

void setApplicationMetadata() {
  QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationName));
  QCoreApplication::setApplicationVersion(QString::fromLatin1(kApplicationVersion));
  // Lets desktops match the window to battery-age.desktop.
  QGuiApplication::setDesktopFileName(QString::fromLatin1(kApplicationName));
}

const char* applicationDescription() { return kApplicationDescription; }

}  // namespace battery::app
