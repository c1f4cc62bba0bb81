// Program metadata from the values CMake generated out of project(), and the
// two options that are answered without opening a window.
#include "app/qt/application.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QString>
#include <QStringList>
#include <cstdio>

#include "app/application_info.h"

namespace battery::app {

void setApplicationMetadata() {
  QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationName));
  QCoreApplication::setApplicationVersion(QString::fromLatin1(kApplicationVersion));
  // Lets desktops match the window to battery-age.desktop.
  QGuiApplication::setDesktopFileName(QString::fromLatin1(kApplicationName));
}

const char* applicationDescription() { return kApplicationDescription; }

std::optional<int> answerCommandLine(int argc, char* argv[]) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);

  QCommandLineParser parser;
  // Qt's own options are single-dash words (-platform, -reverse); read as
  // words they cannot be mistaken for a bundle of -h and -v.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  parser.setApplicationDescription(
      QStringLiteral("%1: reads and resets the battery-age counter of a device on a serial line.\n"
                     "Opens one window; failures are written to standard error.")
          .arg(QString::fromLatin1(kApplicationDescription)));
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                QStringLiteral("Show this help and exit."));
  const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                   QStringLiteral("Show the version and exit."));
  parser.addOption(help);
  parser.addOption(version);
  // Options the parser does not know are Qt's or stray ones; neither is an error here.
  parser.parse(arguments);

  if (parser.isSet(help)) {
    // The usage line names the program as started, which the parser takes from an
    // application object; a core one needs no display.
    const QCoreApplication application(argc, argv);
    std::fputs(parser.helpText().toLocal8Bit().constData(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (parser.isSet(version)) {
    std::printf("%s %s\n", kApplicationName, kApplicationVersion);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  return std::nullopt;
}

}  // namespace battery::app
