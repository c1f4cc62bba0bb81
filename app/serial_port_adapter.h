// SerialPort as the handlers' Port: each member forwards, unchanged, to the
// port in use at the time of the call.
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

}  // namespace battery::app
