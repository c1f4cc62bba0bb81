// The window's four event handlers, once, for every toolkit.
//
// Handlers holds what the buttons, a reply and closing do; it knows nothing of
// widgets. A window hands it a View (its boxes, labels and Button2) and a Port
// (port1, or what stands in for it), and calls the handler of the same name
// from its own event. Text crosses both interfaces as Windows-1252 bytes, the
// device's own encoding; each window converts to and from what it shows.
//
// A reset goes to the port the box shows, opened as a read opens it, and is
// not written when that port cannot be opened: the reset and its read-back
// always reach the same device. The success line is looked for only in what
// the device sent: exact copies of the window's own commands coming back on
// an echoing line are left out of that search (OwnEchoes).
//
// Everything runs on the window's user-interface thread, one handler at a time.
//
// The window's controls (laid out in app/window_layout.h) and what each is for:
//
//   form1      Tform1, the window: it owns the controls, port1 and the handlers; closing it runs FormClose
//   GroupBox1  the frame that fills the window and holds every control below
//   Label1     "Com-Port", the caption of ComboBox1
//   ComboBox1  the port box: its text N names the port "COMN" (View::portNumberText, Handlers::portName)
//   Label4     "Slave adresse", the caption of cb2
//   cb2        the address box: its text goes into both commands as typed (View::addressText)
//   Button1    read: Button1Click; the reset clicks it too, for its read-back (View::clickButton1)
//   Button2    reset: Button2Click; disabled until a reply is taken (View::enableButton2)
//   Label3     the result line: "Zeit", then each reply's day count and time part (View::setLabel3Caption)
//   Label2     the success line, red and bold: "Erfolgreich zurückgesetzt" when the device's part of a reply
//              holds "0000", the counter after a reset; empty otherwise (View::setLabel2Caption)
//   port1      the serial port (platform/serial/serial_port.h), seen here as a Port; its replies come to
//              port1RxClusterEvent
//
// A reply's way from the port to the label: the system backend (platform/serial/linux/linux_backend.cpp or
// platform/serial/win32/win32_backend.cpp) hands port1's receiver thread the bytes; SerialPort cuts them into a
// cluster by time (platform/serial/cluster_rule.h), queues it and posts its announcement to the window's thread
// (app/qt/tform1.cpp through Qt's event queue, app/win32/tform1.cpp through app/win32/posted_calls.h); Tform1's
// port1RxClusterEvent passes port1 on to Handlers::port1RxClusterEvent below, which takes the cluster, lets
// device::evaluateReply make its display text and sets Label3 (and Label2) through the View; each window's
// WindowView writes the caption into its widget.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "app/own_echoes.h"

namespace battery::app {

// What the handlers see of the window.
class View {
 public:
  virtual ~View() = default;

  // The port box's (ComboBox1's) text as it stands.
  virtual std::string portNumberText() const = 0;
  // The address box's (cb2's) text as it stands.
  virtual std::string addressText() const = 0;
  virtual void setLabel2Caption(std::string_view text) = 0;
  virtual void setLabel3Caption(std::string_view text) = 0;
  virtual void enableButton2() = 0;
  // Reads as if the user had clicked Button1: through the window's own click
  // path, so whatever the window does on a click happens too.
  virtual void clickButton1() = 0;
};

// The part of SerialPort the handlers use; see platform/serial/serial_port.h
// for what each member does.
class Port {
 public:
  virtual ~Port() = default;

  virtual void setCommPort(const std::string& name) = 0;
  virtual void setActive(bool active) = 0;
  virtual bool Active() const = 0;
  virtual void SendText(const std::string& text) = 0;
  virtual long long FirstClusterSize() const = 0;
  virtual long long FirstClusterError() const = 0;
  virtual std::string TakeFirstCluster() = 0;
};

class Handlers {
 public:
  // Both must outlive the handlers.
  Handlers(View& view, Port& port);

  // The port name a read opens: "COM" and the port box's text, at most 255 bytes.
  std::string portName() const;

  // Read: open the chosen port if needed and ask the chosen device for its age.
  void Button1Click();
  // Reset: open the chosen port as a read does; if it is open, set the
  // counter to zero, wait for the device, then read it back.
  void Button2Click();
  // A cluster has been queued by `sender`.
  void port1RxClusterEvent(Port& sender);
  // The window is closing.
  void FormClose();

  // Blocks the calling thread; tests put in one that only records.
  std::function<void(std::chrono::milliseconds)> sleepFor = [](std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
  };
  // One line about something that went wrong and that the window does not show;
  // by default written to standard error.
  std::function<void(const std::string& line)> report;

 private:
  // Names the port after the box and opens it if needed; true when it is open.
  bool applyShownPort();
  void send(const std::string& command);

  View& m_view;
  Port& m_port;
  OwnEchoes m_ownEchoes;
};

// The most recently taken reply, as raw bytes; empty until the first one.
// Program-wide, so it outlives the window whose handler took it.
const std::string& lastReply();

}  // namespace battery::app
