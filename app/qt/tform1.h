// Tform1: the battery-age window, its controls, its serial port and its four
// event handlers.
//
// The controls are built in code at fixed pixel positions (no layouts), so the
// window is the same everywhere: a 225 x 233 client area filled by GroupBox1. All logic lives in the handlers and runs
// on the user-interface thread; what they do is battery::app::Handlers' (app/handlers.h), shared with every window,
// and the four members here pass each event on to it. port1's receiver thread posts every cluster announcement to
// this object through Qt's event queue and waits until port1RxClusterEvent has returned, so replies are handled one
// at a time, in order, and never while another handler runs.
//
// The port box and each of its items carry a tooltip naming the device that
// COM number maps to and the adapter behind it (driver, USB ids, names and
// serial number, from sysfs), and the last failure port1 reported on that port
// name since it last opened. The device part is worked out when the text
// changes and when the list opens, never on a timer; the failure part follows
// port1's reports.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/handlers.h"
#include "platform/serial/port_details.h"
#include "platform/serial/serial_port.h"

class QCloseEvent;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;

class Tform1 : public QWidget {
  Q_OBJECT

 public:
  // `system`: where port1 looks for devices and line errors; null, the system's own.
  explicit Tform1(std::shared_ptr<const battery::serial::SystemOptions> system = nullptr, QWidget* parent = nullptr);
  ~Tform1() override;
  Tform1(const Tform1&) = delete;
  Tform1& operator=(const Tform1&) = delete;

  // Controls; all owned by the window.
  QGroupBox* GroupBox1 = nullptr;
  QLabel* Label1 = nullptr;
  QComboBox* ComboBox1 = nullptr;
  QLabel* Label4 = nullptr;
  QComboBox* cb2 = nullptr;
  QPushButton* Button1 = nullptr;
  QLabel* Label3 = nullptr;
  QPushButton* Button2 = nullptr;
  QLabel* Label2 = nullptr;

  // Created with the window, closed until the first read.
  std::unique_ptr<battery::serial::SerialPort> port1;

  // Read: open the chosen port if needed and ask the chosen device for its age.
  void Button1Click();
  // Reset: set the counter to zero, then read it back.
  void Button2Click();
  // A cluster has been queued by port1.
  void port1RxClusterEvent(battery::serial::SerialPort& sender);
  // The window is closing.
  void FormClose();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void createControls();
  // What ComboBox1's text `number` maps to, out of `ports`: the device and its adapter, or "no device".
  QString deviceText(const QString& number, const std::vector<battery::serial::PortDetails>& ports) const;
  // `device` followed by the last failure on `number`'s port, if any.
  QString portToolTip(const QString& device, const QString& number) const;
  // Item tooltips go stale as adapters come and go, so the list is redone each time it opens.
  void refreshPortToolTips();
  void updatePortBoxToolTip();
  // Puts the failures kept now into the tooltips, over the device texts worked out last.
  void showPortFailures();

  // port1's OnProcessError; may run on port1's I/O thread.
  void notePortReport(const battery::serial::SerialReport& report);
  void forgetPortFailure(const std::string& portName);
  std::string lastPortFailure(const std::string& portName) const;

  // The same options port1 resolves names with, so a tooltip names what a read would open.
  const std::shared_ptr<const battery::serial::SystemOptions> m_portSystem;
  QString m_boxDevice;        // device text of ComboBox1's current text
  QStringList m_itemDevices;  // device text of each item, as of the list's last opening
  mutable std::mutex m_failuresMutex;
  std::map<std::string, std::string> m_portFailures;  // port name -> last failure message; under m_failuresMutex

  // The handlers see the controls through m_view and port1 through m_port.
  std::unique_ptr<battery::app::View> m_view;
  std::unique_ptr<battery::app::Port> m_port;
  std::unique_ptr<battery::app::Handlers> m_handlers;
};
