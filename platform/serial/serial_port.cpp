// Work in progress: being written now.
#include "platform/serial/serial_port.h"

namespace battery::serial {
struct SerialPort::Announcement {};
SerialPort::SerialPort(Dispatcher dispatcher) : SerialPort(std::move(dispatcher), Options{}) {}
SerialPort::SerialPort(Dispatcher dispatcher, Options options)
    : m_settings(options.settings), m_roots(options.roots), m_dispatcher(std::move(dispatcher)),
      m_errorCounters(std::move(options.errorCounters)) {}
SerialPort::~SerialPort() = default;
void SerialPort::setCommPort(const std::string& name) { m_commPort = name; }
std::string SerialPort::CommPort() const { return m_commPort; }
void SerialPort::setActive(bool) {}
bool SerialPort::Active() const { return false; }
std::string SerialPort::devicePath() const { return {}; }
void SerialPort::SendText(const std::string&) {}
long long SerialPort::FirstClusterSize() const { return -1; }
long long SerialPort::FirstClusterError() const { return -1; }
std::string SerialPort::TakeFirstCluster() { return {}; }
}  // namespace battery::serial
