// The second yardstick for start-up and memory: a plain Qt 6 Widgets window
// with the battery-age window's nine controls, made from the same layout
// (app/window_layout.h) in the same fonts, built the ordinary way, and
// nothing else: no serial port, no
// tooltips, no item delegate, no application metadata. What battery-age costs
// beyond this is the cost of our own code.
//
// Without arguments it reports and quits after its first paint, like the
// other start-up children; with --keep-open it stays up (for timing against
// other programs on an X server).
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <cstring>
#include <memory>
#include <string>

#include "app/qt/window_fonts.h"
#include "app/window_layout.h"
#include "bench/shown_probe.h"

namespace {

namespace layout = battery::app::layout;

QWidget* make(QWidget* parent, const layout::Control& control) {
  const QString text = QString::fromWCharArray(control.text);
  QWidget* widget = nullptr;
  switch (control.kind) {
    case layout::Kind::GroupBox:
      widget = new QGroupBox(parent);
      break;
    case layout::Kind::Label:
      widget = new QLabel(text, parent);
      battery::app::applyLayoutFont(widget, control.font);
      break;
    case layout::Kind::ComboBox: {
      auto* box = new QComboBox(parent);
      box->setEditable(true);
      for (const std::wstring& item : layout::itemTexts(control.items)) box->addItem(QString::fromStdWString(item));
      box->setEditText(text);
      widget = box;
      break;
    }
    case layout::Kind::Button:
      widget = new QPushButton(text, parent);
      break;
  }
  widget->setGeometry(control.box.x, control.box.y, control.box.width, control.box.height);
  widget->setEnabled(control.enabled);
  return widget;
}

}  // namespace

int main(int argc, char* argv[]) {
  const bool keepOpen = argc > 1 && std::strcmp(argv[1], "--keep-open") == 0;
  QApplication application(argc, argv);
  QWidget window;
  window.setWindowTitle(QString::fromWCharArray(layout::kWindowTitle));
  window.setFont(battery::app::layoutFont(layout::Font::Controls));

  QWidget* group = make(&window, layout::kGroupBox1);
  for (const layout::Control* control : layout::kControls) make(group, *control);

  window.setFixedSize(layout::kClientWidth, layout::kClientHeight);
  std::unique_ptr<battery::bench::ShownProbe> probe;
  if (!keepOpen) probe = std::make_unique<battery::bench::ShownProbe>(&window);
  window.show();
  return QApplication::exec();
}
