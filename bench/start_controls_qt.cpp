// The second yardstick for start-up and memory: a plain Qt 6 Widgets window
// with the battery-age window's nine controls at the same places, texts and
// fonts, built the ordinary way, and nothing else: no serial port, no
// tooltips, no item delegate, no application metadata. What battery-age costs
// beyond this is the cost of our own code.
//
// Without arguments it reports and quits after its first paint, like the
// other start-up children; with --keep-open it stays up (for timing against
// other programs on an X server).
#include <QApplication>
#include <QComboBox>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QStringList>
#include <QWidget>
#include <cstring>
#include <memory>

#include "bench/shown_probe.h"

namespace {

// The window's font choice: Liberation Sans at fixed pixel heights.
QFont pixelFont(int pixels) {
  QFont font;
  font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"), QStringLiteral("Arial")});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixels);
  return font;
}

QLabel* label(QWidget* parent, const QString& text, QRect geometry) {
  auto* l = new QLabel(text, parent);
  l->setFont(pixelFont(13));
  l->setGeometry(geometry);
  return l;
}

QComboBox* comboBox(QWidget* parent, const QStringList& items, const QString& text, QRect geometry) {
  auto* box = new QComboBox(parent);
  box->setEditable(true);
  box->addItems(items);
  box->setEditText(text);
  box->setGeometry(geometry);
  return box;
}

QStringList numbers(int first, int last, int width) {
  QStringList items;
  for (int i = first; i <= last; ++i) items << QStringLiteral("%1").arg(i, width, 10, QLatin1Char('0'));
  return items;
}

}  // namespace

int main(int argc, char* argv[]) {
  const bool keepOpen = argc > 1 && std::strcmp(argv[1], "--keep-open") == 0;
  QApplication application(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("Batterie"));
  window.setFont(pixelFont(11));

  auto* group = new QGroupBox(&window);
  group->setGeometry(0, 0, 225, 233);
  label(group, QStringLiteral("Com-Port"), {16, 24, 56, 16});
  comboBox(group, numbers(1, 9, 1), QStringLiteral("1"), {144, 16, 49, 21});
  label(group, QStringLiteral("Slave adresse"), {16, 48, 88, 16});
  comboBox(group, numbers(0, 31, 2), QStringLiteral("00"), {144, 40, 49, 21});
  auto* read = new QPushButton(QStringLiteral("read battery age"), group);
  read->setGeometry(16, 72, 185, 25);
  label(group, QStringLiteral("Zeit"), {16, 112, 22, 16});
  auto* reset = new QPushButton(QStringLiteral("set battery age to 0"), group);
  reset->setGeometry(16, 144, 185, 25);
  reset->setEnabled(false);
  QLabel* status = label(group, QString(), {16, 176, 5, 16});
  QFont bold = status->font();
  bold.setBold(true);
  status->setFont(bold);
  QPalette red = status->palette();
  red.setColor(QPalette::WindowText, QColor(255, 0, 0));
  status->setPalette(red);

  window.setFixedSize(225, 233);
  std::unique_ptr<battery::bench::ShownProbe> probe;
  if (!keepOpen) probe = std::make_unique<battery::bench::ShownProbe>(&window);
  window.show();
  return QApplication::exec();
}
