// Tform1: the controls as app/window_layout.h lays them out, at its pixel
// sizes (fonts: app/qt/window_fonts.h), and the four handlers, which pass each
// event on to the shared battery::app::Handlers.
// Texts from the device, and from sysfs in the port tooltips, are shown as
// plain text, never as markup.
#include "app/qt/tform1.h"

#include <QByteArray>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QMetaObject>
#include <QPalette>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string_view>
#include <utility>

#include "app/qt/window_fonts.h"
#include "app/qt/windows1252.h"
#include "app/serial_port_adapter.h"
#include "app/window_layout.h"
#include "device/commands.h"
#include "device/line_settings.h"
#include "platform/serial/com_name.h"
#include "platform/serial/system_error.h"

namespace battery::app {

namespace {

QRect rectOf(const layout::Box& box) { return {box.x, box.y, box.width, box.height}; }

QString textOf(const wchar_t* text) { return QString::fromWCharArray(text); }

QString nameOf(const layout::Control& control) { return QString::fromLatin1(control.name); }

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

QLabel* makeLabel(QWidget* parent, const layout::Control& control) {
  auto* label = new QLabel(textOf(control.text), parent);
  label->setObjectName(nameOf(control));
  label->setTextFormat(Qt::PlainText);  // a reply's "<b>" must show as typed, not as markup
  applyLayoutFont(label, control.font);
  label->setGeometry(rectOf(control.box));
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

// Boxes and buttons keep the window's font, which is the layout's for them.
QComboBox* setUpComboBox(QComboBox* box, const layout::Control& control) {
  box->setObjectName(nameOf(control));
  box->setEditable(true);
  // Typed text is used as typed: not added to the list, not completed to an item.
  box->setInsertPolicy(QComboBox::NoInsert);
  box->setCompleter(nullptr);
  box->setItemDelegate(new FixedHeightItemDelegate(layout::kItemHeight, box));
  for (const std::wstring& item : layout::itemTexts(control.items)) box->addItem(QString::fromStdWString(item));
  box->setEditText(textOf(control.text));
  box->setGeometry(rectOf(control.box));
  return box;
}

QComboBox* makeComboBox(QWidget* parent, const layout::Control& control) {
  return setUpComboBox(new QComboBox(parent), control);
}

QPushButton* makeButton(QWidget* parent, const layout::Control& control) {
  auto* button = new QPushButton(textOf(control.text), parent);
  button->setObjectName(nameOf(control));
  button->setAutoDefault(false);
  button->setGeometry(rectOf(control.box));
  button->setEnabled(control.enabled);
  return button;
}

// Labels that size themselves to their text keep their top-left corner.
void setAutoSizedCaption(QLabel* label, const QString& text) {
  label->setText(text);
  label->adjustSize();
}

// The port name a read opens for the number text `number`.
std::string portNameFor(const QString& number) { return battery::serial::comPortName(toWindows1252(number)); }

QString localText(const std::string& bytes) { return QFile::decodeName(QByteArray::fromStdString(bytes)); }

// The facts `battery-age-cli ports` gives about one port, one per line.
QString describePort(const battery::serial::PortDetails& port) {
  QString text = localText(port.device);
  if (!port.present) {
    text +=
        (port.node.empty() ? QString() : QStringLiteral(" -> ") + localText(port.node)) + QStringLiteral(" (missing)");
  } else if (port.node != port.device) {
    text += QStringLiteral(" -> ") + localText(port.node);
  }
  if (port.systemConsole) text += QStringLiteral("\nthe system console: never opened");
  if (!port.driver.empty()) text += QStringLiteral("\ndriver ") + localText(port.driver);
  if (const auto& usb = port.usb) {
    text += QStringLiteral("\nusb ") + localText(usb->vendorId) + u':' + localText(usb->productId);
    for (const auto* part : {&usb->manufacturer, &usb->product}) {
      if (!part->empty()) text += u' ' + localText(*part);
    }
    if (!usb->serial.empty()) text += QStringLiteral(", serial ") + localText(usb->serial);
  }
  if (port.present && !port.access.allowed) {
    std::string access = "no access (" + battery::serial::errorText(port.access.error) + ")";
    if (const auto hint = battery::serial::accessHint(port.access); !hint.empty()) access += ": " + hint;
    text += u'\n' + localText(access);
  }
  return text;
}

// A tooltip that looks like markup would be drawn as markup: an adapter's
// name is the vendor's to choose, so such text is escaped.
QString plainToolTip(const QString& text) {
  return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNoWrap) : text;
}

// The handlers' view of the window: its boxes' texts and its captions in
// Windows-1252, Button2, and Button1's own click.
class WindowView : public View {
 public:
  explicit WindowView(Tform1& form) : m_form(form) {}
  std::string portNumberText() const override { return toWindows1252(m_form.ComboBox1->currentText()); }
  std::string addressText() const override { return toWindows1252(m_form.cb2->currentText()); }
  void setLabel2Caption(std::string_view text) override { setAutoSizedCaption(m_form.Label2, fromWindows1252(text)); }
  void setLabel3Caption(std::string_view text) override { setAutoSizedCaption(m_form.Label3, fromWindows1252(text)); }
  void enableButton2() override { m_form.Button2->setEnabled(true); }
  void clickButton1() override { m_form.Button1->click(); }

 private:
  Tform1& m_form;
};

}  // namespace

}  // namespace battery::app

Tform1::Tform1(std::shared_ptr<const battery::serial::SystemOptions> system, QWidget* parent)
    : QWidget(parent), m_portSystem(system) {
  namespace layout = battery::app::layout;
  setObjectName(QString::fromLatin1(layout::kFormName));
  setWindowTitle(QString::fromWCharArray(layout::kWindowTitle));
  setFont(battery::app::layoutFont(layout::Font::Controls));
  // Button-face background: the platform palette's button colour (the window's own
  // role stays, so labels keep drawing in WindowText).
  QPalette face = palette();
  face.setColor(QPalette::Window, face.color(QPalette::Button));
  setPalette(face);
  createControls();
  // The window is exactly its group box and cannot be resized.
  setFixedSize(GroupBox1->size());
  move(layout::kWindowLeft, layout::kWindowTop);

  battery::serial::SerialPort::Options options;
  options.system = std::move(system);
  // Announcements come from port1's receiver thread; queue them to this window's thread.
  auto dispatcher = [this](std::function<void()> fn) {
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
  };
  port1 = std::make_unique<battery::serial::SerialPort>(std::move(dispatcher), std::move(options));
  port1->OnRxClusterEvent = [this](battery::serial::SerialPort& sender) { port1RxClusterEvent(sender); };
  port1->OnProcessError = [this](const battery::serial::SerialReport& report) {
    std::fprintf(stderr, "battery-age: %s\n", report.message.c_str());
    notePortReport(report);
  };

  m_view = std::make_unique<battery::app::WindowView>(*this);
  // A fresh opening settles whatever failed on its name before it.
  m_port = std::make_unique<battery::app::OpeningAdapter>([this]() -> battery::serial::SerialPort& { return *port1; },
                                                          [this](const std::string& name) { forgetPortFailure(name); });
  m_handlers = std::make_unique<battery::app::Handlers>(*m_view, *m_port);
}

// port1 goes first, so its receiver has stopped before the failure store and the QObject it reports to die.
Tform1::~Tform1() { port1.reset(); }

void Tform1::createControls() {
  using namespace battery::app;

  GroupBox1 = new QGroupBox(this);
  GroupBox1->setObjectName(nameOf(layout::kGroupBox1));
  GroupBox1->setGeometry(rectOf(layout::kGroupBox1.box));

  // In the layout's order (layout::kControls).
  Label1 = makeLabel(GroupBox1, layout::kLabel1);
  auto* portBox = new PopupNotifyingComboBox(GroupBox1);
  ComboBox1 = setUpComboBox(portBox, layout::kComboBox1);
  Button1 = makeButton(GroupBox1, layout::kButton1);
  Button2 = makeButton(GroupBox1, layout::kButton2);
  Label4 = makeLabel(GroupBox1, layout::kLabel4);
  cb2 = makeComboBox(GroupBox1, layout::kCb2);
  Label3 = makeLabel(GroupBox1, layout::kLabel3);
  Label2 = makeLabel(GroupBox1, layout::kLabel2);

  // The controls that take focus, in the layout's order.
  QWidget* previous = nullptr;
  for (const layout::Control* control : layout::kControls) {
    if (!layout::takesFocus(*control)) continue;
    auto* next = GroupBox1->findChild<QWidget*>(nameOf(*control), Qt::FindDirectChildrenOnly);
    if (previous) setTabOrder(previous, next);
    previous = next;
  }

  refreshPortToolTips();
  portBox->aboutToShowPopup = [this] { refreshPortToolTips(); };
  // For an editable box this also fires on every edit of the typed text.
  connect(ComboBox1, &QComboBox::currentTextChanged, this, &Tform1::updatePortBoxToolTip);

  connect(Button1, &QPushButton::clicked, this, &Tform1::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &Tform1::Button2Click);
}

void Tform1::Button1Click() { m_handlers->Button1Click(); }

QString Tform1::deviceText(const QString& number, const std::vector<battery::serial::PortDetails>& ports) const {
  using namespace battery::app;
  // The listing holds every number the mapping answers for, resolved as a read would.
  const auto comNumber = battery::serial::comNumber(portNameFor(number));
  const auto port = std::find_if(ports.begin(), ports.end(),
                                 [&](const battery::serial::PortDetails& p) { return comNumber == p.number; });
  return port != ports.end() ? describePort(*port) : QStringLiteral("no device");
}

QString Tform1::portToolTip(const QString& device, const QString& number) const {
  using namespace battery::app;
  const std::string failure = lastPortFailure(portNameFor(number));
  // Reports are printable UTF-8.
  return plainToolTip(failure.empty() ? device
                                      : device + QStringLiteral("\nlast failure: ") + QString::fromStdString(failure));
}

void Tform1::refreshPortToolTips() {
  const auto ports = battery::serial::listPorts(m_portSystem.get());
  m_itemDevices.clear();
  for (int i = 0; i < ComboBox1->count(); ++i) m_itemDevices << deviceText(ComboBox1->itemText(i), ports);
  m_boxDevice = deviceText(ComboBox1->currentText(), ports);
  showPortFailures();
}

void Tform1::updatePortBoxToolTip() {
  m_boxDevice = deviceText(ComboBox1->currentText(), battery::serial::listPorts(m_portSystem.get()));
  ComboBox1->setToolTip(portToolTip(m_boxDevice, ComboBox1->currentText()));
}

void Tform1::showPortFailures() {
  // A data change on the current row makes an editable QComboBox put that
  // item's text over what the user typed; a tooltip changes nothing shown,
  // so the model keeps quiet about it.
  const QSignalBlocker quiet(ComboBox1->model());
  for (int i = 0; i < ComboBox1->count() && i < m_itemDevices.size(); ++i) {
    ComboBox1->setItemData(i, portToolTip(m_itemDevices[i], ComboBox1->itemText(i)), Qt::ToolTipRole);
  }
  ComboBox1->setToolTip(portToolTip(m_boxDevice, ComboBox1->currentText()));
}

void Tform1::notePortReport(const battery::serial::SerialReport& report) {
  {
    const std::lock_guard lock(m_failuresMutex);
    m_portFailures[report.portName] = report.message;
  }
  // Widgets belong to the window's thread; the report may come from port1's.
  QMetaObject::invokeMethod(
      this, [this] { showPortFailures(); }, Qt::QueuedConnection);
}

void Tform1::forgetPortFailure(const std::string& portName) {
  {
    const std::lock_guard lock(m_failuresMutex);
    if (m_portFailures.erase(portName) == 0) return;
  }
  showPortFailures();
}

std::string Tform1::lastPortFailure(const std::string& portName) const {
  const std::lock_guard lock(m_failuresMutex);
  const auto kept = m_portFailures.find(portName);
  return kept != m_portFailures.end() ? kept->second : std::string();
}

void Tform1::port1RxClusterEvent(battery::serial::SerialPort& sender) {
  battery::app::SerialPortAdapter port(sender);
  m_handlers->port1RxClusterEvent(port);
}

// The handlers click Button1 for the read-back, so it goes through the button's own signal.
void Tform1::Button2Click() { m_handlers->Button2Click(); }

void Tform1::FormClose() { m_handlers->FormClose(); }

void Tform1::closeEvent(QCloseEvent* event) {
  FormClose();
  event->accept();
}
