// Tform1: the controls at their fixed geometry, and the four handlers.
//
// Fonts: the layout's pixel sizes were chosen for "MS Sans Serif", a Windows
// bitmap font; Liberation Sans (metric-compatible with Arial) takes its place
// at the same pixel heights, 11 px for the window, the boxes and the buttons,
// 13 px for the labels.
// Texts from the device are shown as plain text, never as markup.
#include "app/tform1.h"

#include <QByteArray>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QMetaObject>
#include <QPalette>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStringList>
#include <QStyledItemDelegate>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <utility>

#include "app/windows1252.h"
#include "device/commands.h"
#include "device/line_settings.h"

namespace battery::app {

namespace {

// Program-wide, so the reply outlives the announcement that brought it; released at program end.
std::string g_lastReply;

constexpr int kWindowFontPixels = 11;
constexpr int kControlFontPixels = 13;
constexpr int kItemHeight = 13;
constexpr auto kResetSettleTime = std::chrono::milliseconds(200);

QFont layoutFont(int pixelSize) {
  QFont font;
  font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"), QStringLiteral("Arial")});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixelSize);
  return font;
}

// Drop-down rows of one fixed height, so the lists keep the boxes' 13-pixel rhythm.
class FixedHeightItemDelegate : public QStyledItemDelegate {
 public:
  FixedHeightItemDelegate(int height, QObject* parent) : QStyledItemDelegate(parent), m_height(height) {}
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return {QStyledItemDelegate::sizeHint(option, index).width(), m_height};
  }

 private:
  int m_height;
};

QLabel* makeLabel(QWidget* parent, const char* name, const QString& text, QRect geometry) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setTextFormat(Qt::PlainText);  // a reply's "<b>" must show as typed, not as markup
  label->setFont(layoutFont(kControlFontPixels));
  label->setGeometry(geometry);
  return label;
}

// A plain QComboBox (no Q_OBJECT, so it still reports itself as one) that says
// when its list is about to open.
class PopupNotifyingComboBox : public QComboBox {
 public:
  using QComboBox::QComboBox;
  std::function<void()> aboutToShowPopup;
  void showPopup() override {
    if (aboutToShowPopup) aboutToShowPopup();
    QComboBox::showPopup();
  }
};

QComboBox* setUpComboBox(QComboBox* box, const char* name, const QStringList& items, const QString& text,
                         QRect geometry) {
  box->setObjectName(QString::fromLatin1(name));
  box->setEditable(true);
  // Typed text is used as typed: not added to the list, not completed to an item.
  box->setInsertPolicy(QComboBox::NoInsert);
  box->setCompleter(nullptr);
  box->setItemDelegate(new FixedHeightItemDelegate(kItemHeight, box));
  box->addItems(items);
  box->setEditText(text);
  box->setGeometry(geometry);
  return box;
}

QComboBox* makeComboBox(QWidget* parent, const char* name, const QStringList& items, const QString& text,
                        QRect geometry) {
  return setUpComboBox(new QComboBox(parent), name, items, text, geometry);
}

QPushButton* makeButton(QWidget* parent, const char* name, const QString& caption, QRect geometry) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setAutoDefault(false);
  button->setGeometry(geometry);
  return button;
}

// Labels that size themselves to their text keep their top-left corner.
void setAutoSizedCaption(QLabel* label, const QString& text) {
  label->setText(text);
  label->adjustSize();
}

QStringList portNumberItems() {
  QStringList items;
  for (int i = 1; i <= 9; ++i) items << QString::number(i);
  return items;
}

QStringList addressItems() {
  QStringList items;
  for (int i = battery::device::kFirstAddress; i <= battery::device::kLastAddress; ++i) {
    items << QString::fromStdString(battery::device::addressText(i));
  }
  return items;
}

// The port name a read opens for the number text `number`.
std::string portNameFor(const QString& number) { return battery::device::comPortName(toWindows1252(number)); }

}  // namespace

const std::string& lastReply() { return g_lastReply; }

}  // namespace battery::app

using battery::app::g_lastReply;

Tform1::Tform1(battery::serial::PortRoots roots, std::unique_ptr<battery::serial::ErrorCounterSource> errorCounters,
               QWidget* parent)
    : QWidget(parent), m_portRoots(roots) {
  setObjectName(QStringLiteral("form1"));
  setWindowTitle(QStringLiteral("Batterie"));
  setFont(battery::app::layoutFont(battery::app::kWindowFontPixels));
  // Button-face background: the platform palette's button colour (the window's own
  // role stays, so labels keep drawing in WindowText).
  QPalette face = palette();
  face.setColor(QPalette::Window, face.color(QPalette::Button));
  setPalette(face);
  createControls();
  // The window is exactly its group box and cannot be resized.
  setFixedSize(GroupBox1->size());
  move(424, 287);

  battery::serial::SerialPort::Options options;
  options.roots = std::move(roots);
  options.errorCounters = std::move(errorCounters);
  // Announcements come from port1's receiver thread; queue them to this window's thread.
  auto dispatcher = [this](std::function<void()> fn) {
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
  };
  port1 = std::make_unique<battery::serial::SerialPort>(std::move(dispatcher), std::move(options));
  port1->OnRxClusterEvent = [this](battery::serial::SerialPort& sender) { port1RxClusterEvent(sender); };
}

// port1 goes first (member before base), so its receiver has stopped before the QObject dies.
Tform1::~Tform1() = default;

void Tform1::createControls() {
  using namespace battery::app;

  GroupBox1 = new QGroupBox(this);
  GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
  GroupBox1->setGeometry(0, 0, 225, 233);

  Label1 = makeLabel(GroupBox1, "Label1", QStringLiteral("Com-Port"), {16, 24, 56, 16});
  auto* portBox = new PopupNotifyingComboBox(GroupBox1);
  ComboBox1 = setUpComboBox(portBox, "ComboBox1", portNumberItems(), QStringLiteral("1"), {144, 16, 49, 21});
  Label4 = makeLabel(GroupBox1, "Label4", QStringLiteral("Slave adresse"), {16, 48, 88, 16});
  cb2 = makeComboBox(GroupBox1, "cb2", addressItems(), QStringLiteral("00"), {144, 40, 49, 21});
  Button1 = makeButton(GroupBox1, "Button1", QStringLiteral("read battery age"), {16, 72, 185, 25});
  Label3 = makeLabel(GroupBox1, "Label3", QStringLiteral("Zeit"), {16, 112, 22, 16});
  Button2 = makeButton(GroupBox1, "Button2", QStringLiteral("set battery age to 0"), {16, 144, 185, 25});
  Button2->setEnabled(false);
  Label2 = makeLabel(GroupBox1, "Label2", QString(), {16, 176, 5, 16});
  QFont bold = Label2->font();
  bold.setBold(true);
  Label2->setFont(bold);
  QPalette red = Label2->palette();
  red.setColor(QPalette::WindowText, QColor(255, 0, 0));
  Label2->setPalette(red);

  setTabOrder(ComboBox1, Button1);
  setTabOrder(Button1, Button2);
  setTabOrder(Button2, cb2);

  refreshPortToolTips();
  portBox->aboutToShowPopup = [this] { refreshPortToolTips(); };
  // For an editable box this also fires on every edit of the typed text.
  connect(ComboBox1, &QComboBox::currentTextChanged, this, &Tform1::updatePortBoxToolTip);

  connect(Button1, &QPushButton::clicked, this, &Tform1::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &Tform1::Button2Click);
}

void Tform1::Button1Click() {
  using namespace battery::app;
  port1->setCommPort(portNameFor(ComboBox1->currentText()));
  port1->setActive(true);
  port1->SendText(battery::device::readCommand(toWindows1252(cb2->currentText())));
  setAutoSizedCaption(Label2, QString());
  setAutoSizedCaption(Label3, QString());
}

QString Tform1::portToolTip(const QString& number) const {
  using namespace battery::app;
  const auto device = battery::serial::resolvePortName(portNameFor(number), m_portRoots);
  return device ? QFile::decodeName(QByteArray::fromStdString(*device)) : QStringLiteral("no device");
}

void Tform1::refreshPortToolTips() {
  // A data change on the current row makes an editable QComboBox put that
  // item's text over what the user typed; a tooltip changes nothing shown,
  // so the model keeps quiet about it.
  const QSignalBlocker quiet(ComboBox1->model());
  for (int i = 0; i < ComboBox1->count(); ++i) {
    ComboBox1->setItemData(i, portToolTip(ComboBox1->itemText(i)), Qt::ToolTipRole);
  }
  updatePortBoxToolTip();
}

void Tform1::updatePortBoxToolTip() { ComboBox1->setToolTip(portToolTip(ComboBox1->currentText())); }

void Tform1::port1RxClusterEvent(battery::serial::SerialPort& sender) {
  using namespace battery::app;
  setAutoSizedCaption(Label2, QString());
  if (sender.FirstClusterSize() < 0) return;
  if (const long long flags = sender.FirstClusterError(); flags != 0) {
    // Left queued it would block every later reply: take it out and drop it.
    const std::string discarded = sender.TakeFirstCluster();
    std::fprintf(stderr, "battery-age: discarded a reply of %zu bytes received with line errors (flags 0x%llx)\n",
                 discarded.size(), flags);
    return;
  }
  g_lastReply = sender.TakeFirstCluster();
  const battery::device::ReplyEvaluation reply = battery::device::evaluateReply(g_lastReply);
  setAutoSizedCaption(Label3, fromWindows1252(reply.displayText));
  if (reply.successMarker) setAutoSizedCaption(Label2, fromWindows1252(battery::device::kSuccessText));
  Button2->setEnabled(true);
}

void Tform1::Button2Click() {
  port1->SendText(battery::device::resetCommand(battery::app::toWindows1252(cb2->currentText())));
  // The device needs a moment after a reset; blocking here also holds back
  // announcements, so the read-back is on its way before any answer is shown.
  std::this_thread::sleep_for(battery::app::kResetSettleTime);
  Button1->click();
}

void Tform1::FormClose() { port1->setActive(false); }

void Tform1::closeEvent(QCloseEvent* event) {
  FormClose();
  event->accept();
}
