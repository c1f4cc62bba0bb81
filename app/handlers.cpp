// The handlers' logic: which commands go out in which order, and what a reply
// shows. Bytes stay Windows-1252 throughout.
#include "app/handlers.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "device/commands.h"
#include "device/cp1252.h"
#include "device/line_settings.h"
#include "platform/serial/com_name.h"

namespace battery::app {

namespace {

// Written only on the user-interface thread.
std::string g_lastReply;

void writeToStandardError(const std::string& line) { std::fprintf(stderr, "battery-age: %s\n", line.c_str()); }

}  // namespace

const std::string& lastReply() { return g_lastReply; }

Handlers::Handlers(View& view, Port& port) : report(writeToStandardError), m_view(view), m_port(port) {}

std::string Handlers::portName() const { return serial::comPortName(m_view.portNumberText()); }

bool Handlers::applyShownPort() {
  m_port.setCommPort(portName());
  m_port.setActive(true);
  return m_port.Active();
}

void Handlers::send(const std::string& command) {
  m_ownEchoes.wrote(command);
  m_port.SendText(command);
}

void Handlers::Button1Click() {
  applyShownPort();
  send(device::readCommand(m_view.addressText()));
  m_view.setLabel2Caption({});
  m_view.setLabel3Caption({});
}

void Handlers::Button2Click() {
  // The read-back opens the port the box shows; the reset must reach that same device, or none.
  if (!applyShownPort()) {
    // As a read that cannot open its port leaves them: nothing shown, so no earlier success stays.
    m_view.setLabel2Caption({});
    m_view.setLabel3Caption({});
    // The typed name, shown as the window shows text: control bytes as symbols.
    if (report)
      report("no reset written: " + device::cp1252ToUtf8(portName(), device::ControlBytes::MakeVisible) +
             " is not open");
    return;
  }
  send(device::resetCommand(m_view.addressText()));
  // Blocking here also holds back announcements, so the read-back is on its
  // way before any answer is shown.
  sleepFor(device::kResetSettleTime);
  m_view.clickButton1();
}

void Handlers::port1RxClusterEvent(Port& sender) {
  m_view.setLabel2Caption({});
  if (sender.FirstClusterSize() < 0) return;
  if (const long long flags = sender.FirstClusterError(); flags != 0) {
    // Left queued it would block every later reply: take it out and drop it.
    const std::string discarded = sender.TakeFirstCluster();
    char line[128];
    std::snprintf(line, sizeof line, "discarded a reply of %zu bytes received with line errors (flags 0x%llx)",
                  discarded.size(), flags);
    if (report) report(line);
    return;
  }
  g_lastReply = sender.TakeFirstCluster();
  m_view.setLabel3Caption(device::evaluateReply(g_lastReply).displayText);
  // Our own command echoed back (the reset carries "0000") is no answer from the device.
  const auto parts = m_ownEchoes.deviceParts(g_lastReply);
  if (std::any_of(parts.begin(), parts.end(),
                  [](std::string_view part) { return device::evaluateReply(part).successMarker; })) {
    m_view.setLabel2Caption(device::kSuccessText);
  }
  m_view.enableButton2();
}

void Handlers::FormClose() { m_port.setActive(false); }

}  // namespace battery::app
