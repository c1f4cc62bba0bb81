// DeviceLink: SerialPort plus an EventLoop run on the caller's thread.
//
// Reports may arrive on the I/O thread; they are kept under a mutex and the
// loop is woken with an empty post so a waiting exchange sees them at once.
// The port posts a cluster before the reports of the same look, so a reply
// that arrived just before a hang-up is in the loop's queue when the hang-up
// is seen, and is still taken.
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

// Far more than the receiver needs between closing a port and reporting why.
constexpr std::chrono::milliseconds kReportGrace{500};

std::chrono::milliseconds left(serial::Clock::time_point until) {
  const auto rest = std::chrono::ceil<std::chrono::milliseconds>(until - serial::Clock::now());
  return std::max(rest, std::chrono::milliseconds::zero());
}

}  // namespace

std::chrono::milliseconds resetQuietSpan(std::chrono::milliseconds timeout) {
  // A late answer may start as late as any answer, then take a reply window to arrive.
  const auto span = timeout + std::chrono::milliseconds(device::RTOExtraDelayTime);
  // Never less than the device needs to settle after a reset, as the window waits.
  return std::clamp(span, device::kResetSettleTime, kResetQuietCap);
}

DeviceLink::DeviceLink(std::string port, std::shared_ptr<const serial::SystemOptions> system)
    : m_portName(std::move(port)) {
  serial::SerialPort::Options options;
  options.system = std::move(system);
  options.acceptDevicePaths = true;
  options.cutAtCarriageReturn = true;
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
    const auto began = sender.FirstClusterBegan();
    m_heard.push_back(Heard{sender.TakeFirstCluster(), flags, serial::Clock::now(), began});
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
    if (const auto hint = serial::accessHint(serial::accessOf(report->devicePath)); !hint.empty()) {
      failure.message += "; " + hint;
    }
  }
  return failure;
}

std::string DeviceLink::devicePath() const { return m_port->devicePath(); }

std::string DeviceLink::where() const {
  const std::string path = devicePath();
  if (path.empty() || path == m_portName) return m_portName;
  return m_portName + " (" + path + ")";
}

bool DeviceLink::answers(const Heard& heard) const {
  if (heard.errorFlags != 0) return false;
  // Our own echo is no answer, also with a byte lost or garbled as the line
  // turned round, or noise before it: "?" + the reset's echo reads like a zero
  // from the asked address. Replies are cut at their CR, so an echo stands in
  // a cluster of its own and a device's reading never holds a command's text.
  return std::none_of(m_wrote.begin(), m_wrote.end(), [&](const std::string& command) {
    const std::string_view core = std::string_view(command).substr(1, command.size() - 2);
    return !core.empty() && heard.bytes.find(core) != std::string::npos;
  });
}

std::optional<DeviceLink::Heard> DeviceLink::takeReply() {
  while (!m_heard.empty()) {
    Heard heard = std::move(m_heard.front());
    m_heard.pop_front();
    // Begun before our command was out, it answers something else, however
    // late it was announced (a cluster cut just as the line fell quiet). The
    // port knows when the command reached the driver; what was read up to
    // then had arrived before it.
    const auto out = m_port->lastTextOutAt();
    if (!out || heard.began <= *out) continue;
    if (answers(heard)) return heard;
  }
  return std::nullopt;
}

void DeviceLink::forgetHeard() {
  m_loop.runPending();
  m_heard.clear();
}

void DeviceLink::send(const std::string& command) {
  m_sentAt = serial::Clock::now();
  m_port->SendText(command);
}

bool DeviceLink::awaitQuiet(serial::Clock::time_point from, std::chrono::milliseconds quiet,
                            serial::Clock::time_point limit) {
  std::size_t seen = m_heard.size();
  auto quietSince = from;
  const auto heardMore = [&] { return m_heard.size() > seen || ioFailure(); };
  for (;;) {
    if (quietSince > limit) return false;
    m_loop.runUntil(heardMore, left(quietSince + quiet));
    if (ioFailure()) return true;  // the caller reports it
    if (m_heard.size() > seen) {
      seen = m_heard.size();
      quietSince = m_heard.back().at;
    } else if (m_port->bytesWaiting() > 0) {
      // Bytes are arriving: the quiet starts anew once they are cut.
      m_loop.runUntil(heardMore, kWindowUpperBound);
      seen = m_heard.size();
      quietSince = serial::Clock::now();
    } else {
      return true;
    }
  }
}

void DeviceLink::quietLine() {
  // Something still arriving belongs to an earlier exchange: let it finish and drop it.
  if (m_port->bytesWaiting() > 0) {
    m_loop.runUntil([&] { return !m_heard.empty() || ioFailure(); }, kWindowUpperBound);
  }
  // Whatever is still unfinished now began before the next command: takeReply drops its cluster too.
  forgetHeard();
}

std::optional<Failure> DeviceLink::ioFailure() {
  // Every wait ends on this. The port is given back (closed, with the settings
  // it had put back) before anything is said, so it is free once the line shows.
  if (interruptionRequested()) {
    const std::string place = where();
    m_port->setActive(false);
    return Failure{ExitCode::Interrupted,
                   "interrupted (" + interruptionReason() + "); " + place + " given back with the settings it had"};
  }
  std::lock_guard lock(m_reportsMutex);
  for (const auto& report : m_reports) {
    if (endsExchange(report.kind)) return Failure{exitCodeFor(report), report.message};
  }
  return std::nullopt;
}

std::optional<DeviceLink::Heard> DeviceLink::awaitReply(serial::Clock::time_point firstByteBy) {
  std::optional<Heard> reply;
  const auto done = [&] {
    if (!reply) reply = takeReply();
    return reply || ioFailure();
  };
  m_loop.runUntil(done, left(firstByteBy));
  // A reply on its way when the time is up still gets its window to finish.
  if (!reply && !ioFailure() && m_port->bytesWaiting() > 0) m_loop.runUntil(done, kWindowUpperBound);
  if (!reply) {
    // A reply cut just before a hang-up is queued ahead of the report's wake-up.
    m_loop.runPending();
    reply = takeReply();
  }
  // The port closes itself at a hang-up before it hands over the last reply,
  // and says why right after: wait for that line so it is not lost.
  if (reply && !m_port->Active()) m_loop.runUntil([&] { return ioFailure().has_value(); }, kReportGrace);
  return reply;
}

Exchange DeviceLink::read(std::string_view address, std::chrono::milliseconds timeout) {
  m_wrote.clear();
  return readBack(address, timeout);
}

Exchange DeviceLink::readBack(std::string_view address, std::chrono::milliseconds timeout) {
  Exchange exchange;
  // Nothing more goes on the line once the user has asked to stop.
  if (interruptionRequested()) {
    exchange.failure = ioFailure();
    return exchange;
  }
  quietLine();
  const std::string command = device::readCommand(address);
  m_wrote.push_back(command);
  send(command);
  exchange.sentAt = m_sentAt;
  if (auto heard = awaitReply(exchange.sentAt + device::lineTime(command.size()) + timeout)) {
    exchange.reply = std::move(heard->bytes);
    exchange.replyAt = heard->at;
  }
  exchange.failure = ioFailure();
  if (!exchange.reply && !exchange.failure) {
    exchange.failure = Failure{ExitCode::NoAnswer, "no answer from address " + std::string(address) + " on " + where() +
                                                       " within " + std::to_string(timeout.count()) + " ms"};
  }
  return exchange;
}

ResetExchange DeviceLink::reset(std::string_view address, std::chrono::milliseconds timeout) {
  ResetExchange result;
  // Above all no reset after the user has asked to stop.
  if (interruptionRequested()) {
    result.readBack.failure = ioFailure();
    return result;
  }
  quietLine();
  const std::string command = device::resetCommand(address);
  m_wrote = {command};
  send(command);
  result.resetSentAt = m_sentAt;
  // The read-back goes out only once the line has been quiet for a late
  // answer's worth after the reset is on the line, so that whatever the
  // device says to the reset itself is in by then and is not taken for it.
  const auto quiet = resetQuietSpan(timeout);
  const auto onLine = result.resetSentAt + device::lineTime(command.size());
  const bool calm = awaitQuiet(onLine, quiet, onLine + quiet + kResetChatterLimit);
  if (auto failure = ioFailure()) {
    result.readBack.failure = std::move(failure);
    return result;
  }
  if (auto answer = takeReply()) result.resetAnswer = std::move(answer->bytes);
  const auto stillTalking = [&](const char* after) {
    return Failure{ExitCode::NotConfirmed, std::string("the line did not fall quiet after ") + after + " (address " +
                                               std::string(address) + " on " + where() + ")"};
  };
  if (!calm) {
    result.notQuiet = stillTalking("the reset, so no read-back was sent");
    return result;
  }
  // The reset's echo may still come: it stays among what we wrote.
  result.readBack = readBack(address, timeout);
  Exchange& readBack = result.readBack;
  if (!readBack.reply) return result;
  // A second answer to the same read-back would leave open which one is ours: watch as long again.
  if (!readBack.failure && !awaitQuiet(readBack.replyAt, quiet, readBack.replyAt + quiet + kResetChatterLimit)) {
    result.notQuiet = stillTalking("the read-back's answer");
  }
  while (auto later = takeReply()) readBack.laterAnswers.push_back(std::move(later->bytes));
  readBack.failure = ioFailure();
  // A line that went down before that watch ended leaves it open too: a late
  // answer to the reset, just as the read-back went out, would look the same.
  // (An answer cut short keeps its own failure, reported as the cause.)
  if (!result.notQuiet && readBack.failure && readBack.failure->code == ExitCode::IoError &&
      readBack.reply->ends_with('\r')) {
    result.notQuiet = Failure{ExitCode::NotConfirmed, readBack.failure->message +
                                                          "; the line went down before the read-back's answer could "
                                                          "be seen to stand alone, so the reset is not confirmed"};
  }
  return result;
}

}  // namespace battery::cli
