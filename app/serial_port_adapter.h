// SerialPort as the handlers' Port: each member forwards, unchanged, to the
// port in use at the time of the call; OpeningAdapter also says when an
// opening worked.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "app/handlers.h"
#include "platform/serial/serial_port.h"

namespace battery::app {

class SerialPortAdapter : public Port {
 public:
  // The port in use; for an owner that may put a new port in place of the old.
  using Current = std::function<serial::SerialPort&()>;

  // `port` must outlive the adapter.
  explicit SerialPortAdapter(serial::SerialPort& port) : m_current([&port]() -> serial::SerialPort& { return port; }) {}
  explicit SerialPortAdapter(Current current) : m_current(std::move(current)) {}

  void setCommPort(const std::string& name) override { serialPort().setCommPort(name); }
  void setActive(bool active) override { serialPort().setActive(active); }
  bool Active() const override { return serialPort().Active(); }
  void SendText(const std::string& text) override { serialPort().SendText(text); }
  long long FirstClusterSize() const override { return serialPort().FirstClusterSize(); }
  long long FirstClusterError() const override { return serialPort().FirstClusterError(); }
  std::string TakeFirstCluster() override { return serialPort().TakeFirstCluster(); }

  serial::SerialPort& serialPort() const { return m_current(); }

 private:
  Current m_current;
};

// The same, and an opening that works (the port was closed, or open on another
// name) is passed to `opened` with the port's name: the one rule by which both
// windows forget the last failure on a port. A read on a port already open is
// no opening.
class OpeningAdapter : public SerialPortAdapter {
 public:
  OpeningAdapter(Current current, std::function<void(const std::string& name)> opened)
      : SerialPortAdapter(std::move(current)), m_opened(std::move(opened)) {}

  void setCommPort(const std::string& name) override {
    const serial::SerialPort& port = serialPort();
    m_opening = !(port.Active() && port.CommPort() == name);
    SerialPortAdapter::setCommPort(name);
  }
  void setActive(bool active) override {
    // A new name reopens an open port, so "open before" is judged against the name set last.
    const bool opening = active && (m_opening || !serialPort().Active());
    m_opening = false;
    SerialPortAdapter::setActive(active);
    if (opening && serialPort().Active()) m_opened(serialPort().CommPort());
  }

 private:
  std::function<void(const std::string& name)> m_opened;
  bool m_opening = false;  // the port was not open on the name set last
};

}  // namespace battery::app
