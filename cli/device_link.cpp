// DeviceLink: SerialPort plus an EventLoop run on the caller's thread.
//
// Reports may arrive on the I/O thread; they are kept under a mutex and the
// loop is woken with an empty post so a waiting exchange sees them at once.
#include "cli/device_link.h"

#include <algorithm>
#include <utility>

#include "device/commands.h"
#include "device/line_settings.h"
#include "platform/serial/port_details.h"

namespace battery::cli {

namespace {

bool endsExchange(serial::SerialReport::Kind kind) {
  using Kind = serial::SerialReport::Kind;
  return kind == Kind::WriteTimedOut || kind == Kind::WriteFailed || kind == Kind::HangUp || kind == Kind::ReadFailed;
}

std::chrono::milliseconds left(serial::Clock::time_point until) {
  const auto rest = std::chrono::ceil<std::chrono::milliseconds>(until - serial::Clock::now());
  return std::max(rest, std::chrono::milliseconds::zero());
}

}  // namespace

DeviceLink::DeviceLink(std::string port, serial::PortRoots roots) : m_portName(std::move(port)) {
  serial::SerialPort::Options options;
  options.roots = std::move(roots);
  options.acceptDevicePaths = true;
  m_port = std::make_unique<serial::SerialPort>(m_loop.dispatcher(), std::move(options));
  m_port->OnProcessError = [this](const serial::SerialReport& report) {
    {
      std::lock_guard lock(m_reportsMutex);
      m_reports.push_back(report);
    }
    m_loop.post({});
  };
  m_port->OnRxClusterEvent = [this](serial::SerialPort& sender) {
    const long long flags = sender.FirstClusterError();
    if (flags < 0) return;
    m_heard.push_back(Heard{sender.TakeFirstCluster(), flags, serial::Clock::now()});
  };
}

DeviceLink::~DeviceLink() {
  // Stops the I/O thread before the handlers' captures go.
  m_port.reset();
}

std::optional<Failure> DeviceLink::open() {
  m_port->setCommPort(m_portName);
  m_port->setActive(true);
  if (m_port->Active()) return std::nullopt;

  std::optional<serial::SerialReport> report;
  {
    std::lock_guard lock(m_reportsMutex);
    if (!m_reports.empty()) report = m_reports.front();
    m_reports.clear();
  }
  if (!report) return Failure{ExitCode::IoError, "cannot open " + m_portName};
  Failure failure{exitCodeFor(*report), report->message};
  if (failure.code == ExitCode::NoSuchPort && report->kind == serial::SerialReport::Kind::NameNotMappable) {
    failure.message += " (see 'battery-age-cli ports')";
  }
  if (failure.code == ExitCode::NoRights && !report->devicePath.empty()) {
    if (const auto hint = serial::accessHint(serial::accessOf(report->devicePath)); !hint.empty())
      failure.message += "; " + hint;
  }
  return failure;
}

std::string DeviceLink::devicePath() const { return m_port->devicePath(); }

std::string DeviceLink::where() const {
  const std::string path = devicePath();
  if (path.empty() || path == m_portName) return m_portName;
  return m_portName + " (" + path + ")";
}

bool DeviceLink::began(const Heard& heard, serial::Clock::time_point sentAt) const {
  const serial::ClusterTiming timing = m_port->settings().clusterTiming();
  // A cluster is cut one window after its first byte; announced sooner after
  // the command than that, its first byte came before the command.
  return heard.at - serial::windowLength(heard.bytes.size(), timing) >= sentAt;
}

std::optional<std::string> DeviceLink::takeReply(serial::Clock::time_point sentAt) {
  while (!m_heard.empty()) {
    Heard heard = std::move(m_heard.front());
    m_heard.pop_front();
    if (heard.errorFlags == 0 && began(heard, sentAt)) return std::move(heard.bytes);
  }
  return std::nullopt;
}

std::optional<Failure> DeviceLink::ioFailure() {
  std::lock_guard lock(m_reportsMutex);
  for (const auto& report : m_reports) {
    if (endsExchange(report.kind)) return Failure{exitCodeFor(report), report.message};
  }
  return std::nullopt;
}

Exchange DeviceLink::read(std::string_view address, std::chrono::milliseconds timeout) {
  Exchange exchange;
  m_heard.clear();
  const auto sentAt = serial::Clock::now();
  m_port->SendText(device::readCommand(address));
  m_loop.runUntil(
      [&] {
        if (!exchange.reply) exchange.reply = takeReply(sentAt);
        return exchange.reply || ioFailure();
      },
      timeout);
  if (exchange.reply) return exchange;
  exchange.failure = ioFailure();
  if (!exchange.failure) {
    exchange.failure = Failure{ExitCode::NoAnswer, "no answer from address " + std::string(address) + " on " + where() +
                                                       " within " + std::to_string(timeout.count()) + " ms"};
  }
  return exchange;
}

ResetExchange DeviceLink::reset(std::string_view address, std::chrono::milliseconds timeout) {
  ResetExchange result;
  m_heard.clear();
  const std::string command = device::resetCommand(address);
  const auto sentAt = serial::Clock::now();
  m_port->SendText(command);
  // An answer to the reset starts once the command is out and is cut within
  // the window's upper bound; wait for it, but never less than 200 ms.
  const auto earliest = sentAt + kResetMinimumWait;
  const auto latest =
      sentAt + std::chrono::ceil<std::chrono::milliseconds>(device::lineTime(command.size())) + kWindowUpperBound;
  m_loop.runUntil([&] { return ioFailure().has_value(); }, left(earliest));
  m_loop.runUntil([&] { return !m_heard.empty() || ioFailure(); }, left(latest));
  if (auto failure = ioFailure()) {
    result.readBack.failure = std::move(failure);
    return result;
  }
  for (auto& heard : m_heard) {
    if (heard.errorFlags == 0) {
      result.resetAnswer = std::move(heard.bytes);
      break;
    }
  }
  result.readBack = read(address, timeout);
  return result;
}

}  // namespace battery::cli
