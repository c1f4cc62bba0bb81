// The four commands on top of DeviceLink and the port listing, and their
// output: plain text for people, one JSON document for scripts.
//
// Device bytes are Windows-1252; text output turns them into UTF-8 with
// control bytes made visible, JSON keeps every byte (as its Unicode
// character, control bytes escaped) so the raw reply survives intact.
// Everything else printed (paths, arguments, names from the system) is made
// valid UTF-8 first, with control characters shown the same way. Output that
// standard output does not take is a failure, never a success.
#include "cli/cli.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>

#include "cli/interruption.h"
#include "cli/printable.h"
#include "device/commands.h"
#include "device/cp1252.h"
#include "device/line_settings.h"
#include "device/reset_confirmation.h"
#include "platform/serial/com_name.h"
#include "platform/serial/system_error.h"

#ifndef BATTERY_AGE_VERSION
// Stands in when the build defines no BATTERY_AGE_VERSION of its own, so the Version action has
// something to print.
#define BATTERY_AGE_VERSION "unknown"
#endif

namespace battery::cli {

namespace {

// Starts the version line and each failure line, so a message can be traced to this program when
// several share one terminal.
constexpr std::string_view kProgram = "battery-age-cli";

// Paths, arguments and system names as printable UTF-8.
std::string shown(std::string_view text) { return validUtf8(text, device::ControlBytes::MakeVisible); }

// Writes the line without touching the exit code; fail() adds the code for callers that end here.
// The message goes through shown() because it can quote paths and arguments, whose control
// characters must not reach the terminal raw.
void sayFailure(Environment& env, const Failure& failure) {
  env.err << kProgram << ": " << shown(failure.message) << '\n';
}

// Returns the exit code so that a command can report and leave in one statement, `return
// fail(...)`. Calling it twice on one path would print two failure lines.
int fail(Environment& env, const Failure& failure) {
  sayFailure(env, failure);
  return static_cast<int>(failure.code);
}

// For device bytes only, which are Windows-1252. Text that is already UTF-8 goes through shown()
// instead; passed in here, each byte of a multi-byte character would turn into a character of its
// own.
std::string visible(std::string_view bytes) { return device::cp1252ToUtf8(bytes, device::ControlBytes::MakeVisible); }

// Decodes first and escapes second: byte FC becomes the character U+00FC, stored as two UTF-8
// bytes, and a CR then comes out as \r. Handing the raw bytes to jsonString would treat FC as
// broken UTF-8.
std::string jsonBytes(std::string_view bytes) { return jsonString(device::cp1252ToUtf8(bytes)); }

std::string jsonBool(bool value) { return value ? "true" : "false"; }

// An empty string stands for "not known" and becomes a bare null, so the key stays in the object
// and a script can test its value. Use jsonString where empty is a real value.
std::string jsonOptional(const std::string& value) { return value.empty() ? "null" : jsonString(value); }

// The fields every reply contributes to a JSON object.
std::string replyFields(std::string_view reply) {
  // Yields members without braces or a comma at either end; callers put both around it. Read,
  // reset and scan share it, so a field added or renamed here changes the JSON of all three.
  const auto evaluation = device::evaluateReply(reply);
  return "\"display\":" + jsonBytes(evaluation.displayText) +
         ",\"days\":" + jsonBytes(device::replyField(reply, device::kDayCountField)) +
         ",\"time\":" + jsonBytes(device::replyField(reply, device::kTimePartField)) +
         ",\"success_marker\":" + jsonBool(evaluation.successMarker) + ",\"reply\":" + jsonBytes(reply);
}

// Also bare members, as in replyFields. The commands call it after link.open() has succeeded; an
// empty device path is written as null.
std::string linkFields(const DeviceLink& link, const Command& command) {
  return "\"port\":" + jsonString(command.port) + ",\"device\":" + jsonOptional(link.devicePath());
}

// What a cluster that is no reading looks like, for the one-line report.
Failure notAReading(std::string_view address, const DeviceLink& link, std::string_view bytes) {
  return {ExitCode::NotAReading, "reply is not a reading: \"" + visible(bytes) + "\" (address " + std::string(address) +
                                     " on " + link.where() + ")"};
}

Failure fromOtherAddress(std::string_view address, std::string_view other, const DeviceLink& link,
                         std::string_view bytes) {
  // A comma with no address after it names no device we could have asked.
  const std::string from = other.empty() ? "answer with an empty address" : "answer from address " + visible(other);
  return {ExitCode::NotAReading,
          from + ", not " + std::string(address) + ": \"" + visible(bytes) + "\" (on " + link.where() + ")"};
}

// Why an answer is not a reading of this device, or nothing when it is one.
std::optional<Failure> notThisDevicesReading(std::string_view address, const DeviceLink& link, std::string_view bytes) {
  // The caller gets the complete failure, text and exit code, and only has to pass it on. Both
  // kinds of refusal carry ExitCode::NotAReading and differ in their wording alone.
  switch (device::judgeAnswer(bytes, address)) {
    case device::AnswerVerdict::Reading:
      return std::nullopt;
    case device::AnswerVerdict::OtherAddress:
      // The dereference relies on the verdict: OtherAddress means an address was found in the
      // bytes. It may be an empty one, which fromOtherAddress words differently.
      return fromOtherAddress(address, *device::replyAddress(bytes), link, bytes);
    case device::AnswerVerdict::NotAReading:
      break;
  }
  return notAReading(address, link, bytes);
}

// A line that failed while an answer was arriving: the failure is the cause,
// and the bytes so far are shown. Every complete answer ends in a CR.
std::optional<Failure> cutShort(const Exchange& exchange) {
  // All three conditions count. Without a reply the plain failure says enough, without a failure
  // there is no cause to name, and a reply ending in CR is complete even if the line failed right
  // after it.
  if (!exchange.reply || !exchange.failure || exchange.reply->ends_with('\r')) return std::nullopt;
  return Failure{exchange.failure->code,
                 exchange.failure->message + "; the answer broke off after \"" + visible(*exchange.reply) + "\""};
}

// A reply that came before the line failed is still the answer; the failure is said too.
void reportAfterReply(Environment& env, const Exchange& exchange) {
  // Comes after cutShort in both callers, so the reply is complete by now. It leaves the exit code
  // alone: a read whose line fails just after the final CR prints the failure on standard error,
  // prints the reading and still returns Ok.
  if (exchange.reply && exchange.failure) sayFailure(env, *exchange.failure);
}

int runRead(const Command& command, Environment& env) {
  DeviceLink link(command.port, env.system);
  if (auto failure = link.open()) return fail(env, *failure);
  const Exchange exchange = link.read(command.address, command.timeout);
  // An exchange without a reply must carry a failure, since it is dereferenced unchecked here and
  // in runReset.
  if (!exchange.reply) return fail(env, *exchange.failure);
  if (auto failure = cutShort(exchange)) return fail(env, *failure);
  reportAfterReply(env, exchange);
  const std::string& reply = *exchange.reply;
  // Checked before anything goes to standard output, so a refused answer leaves no half-written
  // JSON object or stray text line behind.
  if (auto failure = notThisDevicesReading(command.address, link, reply)) return fail(env, *failure);
  if (command.json) {
    env.out << '{' << linkFields(link, command) << ",\"address\":" << jsonString(command.address) << ','
            << replyFields(reply) << "}\n";
  } else {
    env.out << visible(device::evaluateReply(reply).displayText) << '\n';
  }
  return static_cast<int>(ExitCode::Ok);
}

// Why the read-back does not confirm the reset, in words; empty when it does.
std::string whyNotConfirmed(const device::ResetJudgement& judgement, std::span<const std::string> answers) {
  using device::ResetVerdict;
  // Needs at least one answer. runReset puts the read-back's first reply at the front, and the day
  // count and time part quoted below come from that one.
  const std::string& reply = answers.front();
  switch (judgement.verdict) {
    case ResetVerdict::Confirmed:
      return {};
    case ResetVerdict::NotAlone: {
      std::string why = "more than one answer to the read-back:";
      // Lists the answers in order of arrival. Two answers A and B give: more than one answer to
      // the read-back: "A" and "B".
      for (std::size_t i = 0; i < answers.size(); ++i) why += (i ? " and \"" : " \"") + visible(answers[i]) + '"';
      return why;
    }
    case ResetVerdict::DayCountNotZero:
      return "the read-back shows day count " + visible(device::replyField(reply, device::kDayCountField)) +
             ", not 0000";
    case ResetVerdict::TooLate:
      return "the read-back's time part " + visible(device::replyField(reply, device::kTimePartField)) +
             " is later than the " + std::to_string(judgement.allowedSeconds) + " s begun since the reset";
    case ResetVerdict::NoReadBack:
    case ResetVerdict::OtherAddress:
    case ResetVerdict::NotAReading:
      break;  // reported before
  }
  return "the read-back is no reading of this device";
}

// Builds a complete array, brackets included, so no later answers gives [] and not null.
std::string jsonAnswers(std::span<const std::string> answers) {
  std::string list = "[";
  for (std::size_t i = 0; i < answers.size(); ++i) list += (i ? "," : "") + jsonBytes(answers[i]);
  return list + ']';
}

int runReset(const Command& command, Environment& env) {
  DeviceLink link(command.port, env.system);
  if (auto failure = link.open()) return fail(env, *failure);
  const ResetExchange exchange = link.reset(command.address, command.timeout);
  // Has to be looked at before the read-back: when this failure is set, the command ends with it
  // and whatever readBack holds is not used.
  if (exchange.notQuiet) return fail(env, *exchange.notQuiet);
  const Exchange& readBack = exchange.readBack;
  if (!readBack.reply) return fail(env, *readBack.failure);
  if (auto failure = cutShort(readBack)) return fail(env, *failure);
  reportAfterReply(env, readBack);
  // The first reply goes in front and later ones follow in order of arrival. judgeReset returns an
  // index into this list, so the order must not change between the judgement and its use.
  std::vector<std::string> answers{*readBack.reply};
  answers.insert(answers.end(), readBack.laterAnswers.begin(), readBack.laterAnswers.end());
  const device::ResetJudgement judgement =
      device::judgeReset(answers, command.address, readBack.replyAt - exchange.resetSentAt);
  const std::string& answer = answers[judgement.answer];
  // These two verdicts end the command without output on standard output, because there is no
  // reading of this device to show. The remaining ones go on to print the reading, confirmed or
  // not.
  if (judgement.verdict == device::ResetVerdict::OtherAddress) {
    return fail(env, fromOtherAddress(command.address, judgement.address, link, answer));
  }
  if (judgement.verdict == device::ResetVerdict::NotAReading) {
    return fail(env, notAReading(command.address, link, answer));
  }
  const std::string& reply = answers.front();
  const std::string why = whyNotConfirmed(judgement, answers);
  const bool confirmed = judgement.verdict == device::ResetVerdict::Confirmed;
  if (command.json) {
    // Written for an unconfirmed reset too, with "confirmed":false and the reading that was seen.
    // A script therefore has to look at the field or the exit code, not at whether output exists.
    env.out << '{' << linkFields(link, command) << ",\"address\":" << jsonString(command.address)
            << ",\"reset_answer\":" << (exchange.resetAnswer ? jsonBytes(*exchange.resetAnswer) : "null")
            << ",\"confirmed\":" << jsonBool(confirmed) << ',' << replyFields(reply)
            << ",\"later_answers\":" << jsonAnswers(readBack.laterAnswers) << "}\n";
  } else {
    env.out << visible(device::evaluateReply(reply).displayText) << '\n';
    if (confirmed) env.out << device::cp1252ToUtf8(device::kSuccessText) << '\n';
  }
  if (confirmed) return static_cast<int>(ExitCode::Ok);
  return fail(env, {ExitCode::NotConfirmed,
                    "reset of address " + command.address + " on " + link.where() + " not confirmed: " + why});
}

// "address 07 of 00-31, 1 found", rewritten in place while a scan runs on a terminal.
void showProgress(Environment& env, int number, std::size_t found) {
  // The carriage return goes back to the start of the line without a new one, which only makes
  // sense on a terminal. In a file or pipe, 32 addresses would pile up as one long line, hence the
  // check.
  if (!env.progressOnErr) return;
  env.err << "\rscanning: address " << device::addressText(number) << " of "
          << device::addressText(device::kFirstAddress) << '-' << device::addressText(device::kLastAddress) << ", "
          << found << " found " << std::flush;
}

void clearProgress(Environment& env) {
  // Overwrites the line with blanks and returns to its start. The width fits the text: "scanning:
  // address 07 of 00-31, 12 found " is 40 characters. A longer progress text needs more blanks
  // here.
  if (env.progressOnErr) env.err << "\r" << std::string(40, ' ') << '\r' << std::flush;
}

int runScan(const Command& command, Environment& env) {
  DeviceLink link(command.port, env.system);
  if (auto failure = link.open()) return fail(env, *failure);
  std::vector<ScanRow> rows;
  std::optional<Failure> stopped;
  for (int number = device::kFirstAddress; number <= device::kLastAddress && !stopped; ++number) {
    const std::string address = device::addressText(number);
    showProgress(env, number, rows.size());
    Exchange exchange = link.read(address, command.timeout);
    // NoAnswer is the normal result for an unused address and lets the scan go on. Other failures
    // concern the line itself and end the loop, but only after this round, so a complete reply
    // that came with the failure can still become a row.
    if (exchange.failure && exchange.failure->code != ExitCode::NoAnswer) stopped = exchange.failure;
    if (!exchange.reply) continue;
    if (auto failure = cutShort(exchange)) {
      // Replaces the plain failure set above with the one that quotes the partial bytes. The loop
      // condition then ends the scan, and the fragment never becomes a row.
      stopped = failure;
      continue;
    }
    // Only a reading from this address counts as its answer: the tail of
    // another device's long reply, another device's late answer or noise on
    // the line does not.
    if (device::judgeAnswer(*exchange.reply, address) != device::AnswerVerdict::Reading) continue;
    if (!command.json) {
      // Both streams may show on the same terminal, so the progress text has to go before a row is
      // printed or the two would mix on one line.
      clearProgress(env);
      // Rows appear as they are found: a scan of a quiet line takes a while.
      if (rows.empty()) env.out << "address  battery age\n";
      env.out << address << "       " << visible(device::evaluateReply(*exchange.reply).displayText) << std::endl;
    }
    // Moves the reply out of the exchange, so it has to stay behind the judgement and the text
    // output that read it. Rows are collected in text mode too: their number feeds the progress
    // line, the table heading and the final check.
    rows.push_back({address, std::move(*exchange.reply)});
  }
  clearProgress(env);
  // Printed before the failure checks, so a scan that stopped early still delivers the rows found
  // so far as one complete document. The exit code tells that it is partial.
  if (command.json) printScan(env.out, command.port, link.devicePath(), rows);
  // Goes before the empty check: after a line failure, "no address answered" would hide the real
  // cause and claim addresses that were never asked.
  if (stopped) return fail(env, *stopped);
  if (rows.empty()) {
    return fail(env, {ExitCode::NoAnswer, "no address answered on " + link.where() + " (" +
                                              device::addressText(device::kFirstAddress) + " to " +
                                              device::addressText(device::kLastAddress) + ", " +
                                              std::to_string(command.timeout.count()) + " ms each)"});
  }
  return static_cast<int>(ExitCode::Ok);
}

std::string accessText(const serial::AccessDetails& access) {
  // The order matters: `allowed` and `error` are only consulted once `known` is set, so a port
  // nobody could check is not reported as refused.
  if (!access.known) return "unknown until opened";
  if (access.allowed) return "read and write";
  std::string text = "no (" + serial::errorText(access.error) + ")";
  if (const auto hint = serial::accessHint(access); !hint.empty()) text += ": " + hint;
  return text;
}

bool anyMappedBy(const std::vector<serial::PortDetails>& ports, serial::ComMapping mapping) {
  return std::any_of(ports.begin(), ports.end(), [&](const auto& port) { return port.mapping == mapping; });
}

std::string_view mappingName(serial::ComMapping mapping) {
  // These strings are the values of "mapped_by" in the JSON, so changing one breaks scripts that
  // compare it.
  switch (mapping) {
    case serial::ComMapping::Link:
      return "link";
    case serial::ComMapping::Counted:
      return "count";
    case serial::ComMapping::SystemName:
      break;
  }
  return "system";
}

void printPortsText(std::ostream& out, const std::vector<serial::PortDetails>& ports) {
  if (ports.empty()) {
    out << "no serial ports found\n";
    return;
  }
  // Which rule gave these numbers, so a script author knows whether one can drift.
  if (anyMappedBy(ports, serial::ComMapping::Link)) {
    out << "COM numbers follow the /dev/COM<n> links only; a number without a link names no port\n";
  } else if (anyMappedBy(ports, serial::ComMapping::Counted)) {
    out << "COM numbers count the serial ports present (there are no /dev/COM<n> links)\n";
  }
  for (const auto& port : ports) {
    std::string name = serial::comName(port.number);
    // Pads the name to six columns, the width of the indent below, so the details line up under
    // the device path. COM3 gets two spaces and COM12 one; from six characters on, as in COM100,
    // one space keeps name and path apart.
    out << name << std::string(name.size() < 6 ? 6 - name.size() : 1, ' ') << shown(port.device);
    // A missing port shows the node it should lead to, when known, as in "COM4  /dev/COM4 ->
    // /dev/ttyUSB0 (missing)". A present one gets the arrow only if the node differs from the
    // device, since repeating the same path says nothing.
    if (!port.present) {
      out << (port.node.empty() ? "" : " -> " + shown(port.node)) << " (missing)";
    } else if (port.node != port.device) {
      out << " -> " << shown(port.node);
    }
    if (port.systemConsole) out << " (the system console: never opened)";
    out << '\n';
    const std::string indent(6, ' ');
    if (!port.friendlyName.empty()) out << indent << "name    " << shown(port.friendlyName) << '\n';
    if (!port.driver.empty()) out << indent << "driver  " << shown(port.driver) << '\n';
    if (port.usb) out << indent << "usb     " << shown(serial::describeUsb(*port.usb)) << '\n';
    for (const auto& link : port.byId) out << indent << "by-id   " << shown(link) << '\n';
    out << indent << "access  " << shown(accessText(port.access)) << '\n';
  }
}

void printPortsJson(std::ostream& out, const std::vector<serial::PortDetails>& ports) {
  out << '[';
  for (std::size_t i = 0; i < ports.size(); ++i) {
    const auto& port = ports[i];
    out << (i ? "," : "") << "{\"port\":" << jsonString(serial::comName(port.number))
        << ",\"device\":" << jsonString(port.device) << ",\"node\":" << jsonOptional(port.node)
        << ",\"present\":" << jsonBool(port.present) << ",\"mapped_by\":" << jsonString(mappingName(port.mapping))
        << ",\"system_console\":" << jsonBool(port.systemConsole) << ",\"tty\":" << jsonOptional(port.tty)
        << ",\"driver\":" << jsonOptional(port.driver) << ",\"usb\":";
    if (port.usb) {
      out << "{\"vendor_id\":" << jsonOptional(port.usb->vendorId)
          << ",\"product_id\":" << jsonOptional(port.usb->productId)
          << ",\"manufacturer\":" << jsonOptional(port.usb->manufacturer)
          << ",\"product\":" << jsonOptional(port.usb->product) << ",\"serial\":" << jsonOptional(port.usb->serial)
          << '}';
    } else {
      out << "null";
    }
    out << ",\"by_id\":[";
    for (std::size_t j = 0; j < port.byId.size(); ++j) out << (j ? "," : "") << jsonString(port.byId[j]);
    // Separates three cases: unknown gives "allowed":null, allowed gives true, and refused gives
    // false together with the error text. Only the refused case has an error worth reading.
    const bool refused = port.access.known && !port.access.allowed;
    out << "],\"access\":{\"allowed\":" << (port.access.known ? jsonBool(port.access.allowed) : "null")
        << ",\"error\":" << (refused ? jsonString(serial::errorText(port.access.error)) : "null")
        << ",\"group\":" << jsonOptional(port.access.group) << "},\"name\":" << jsonOptional(port.friendlyName) << '}';
  }
  out << "]\n";
}

}  // namespace

std::string jsonString(std::string_view utf8) {
  std::string text = "\"";
  // Repairing the text first is what makes the look-ahead below sound: in valid UTF-8, C2 is
  // always a lead byte with one continuation byte of 80 to BF after it, so checking the upper
  // bound is enough.
  const std::string valid = validUtf8(utf8, device::ControlBytes::Keep);
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const char c = valid[i];
    // C1 controls (U+0080-U+009F, bytes C2 80-9F) are escaped like the C0 ones below.
    if (c == '\xc2' && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) <= 0x9F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(valid[++i]));
      text += escape;
      continue;
    }
    switch (c) {
      case '"':
        text += "\\\"";
        break;
      case '\\':
        text += "\\\\";
        break;
      case '\n':
        text += "\\n";
        break;
      case '\r':
        text += "\\r";
        break;
      case '\t':
        text += "\\t";
        break;
      default:
        // The cast matters where char is signed: C3, the first byte of many accented letters,
        // would be negative, count as below 0x20 and be escaped as a control character.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
          text += escape;
        } else {
          text += c;
        }
    }
  }
  return text + "\"";
}

void printPorts(std::ostream& out, const std::vector<serial::PortDetails>& ports, bool json) {
  if (json) {
    printPortsJson(out, ports);
  } else {
    printPortsText(out, ports);
  }
}

void printScan(std::ostream& out, const std::string& port, const std::string& device,
               const std::vector<ScanRow>& rows) {
  out << "{\"port\":" << jsonString(port) << ",\"device\":" << jsonOptional(device) << ",\"devices\":[";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // No rows leaves "devices":[], so a scan that found nothing still writes a valid document.
    out << (i ? "," : "") << "{\"address\":" << jsonString(rows[i].address) << ',' << replyFields(rows[i].reply) << '}';
  }
  out << "]}\n";
}

int run(const Command& command, Environment& env) {
  switch (command.action) {
    case Action::Help:
      env.out << usageText();
      return static_cast<int>(ExitCode::Ok);
    case Action::Version:
      env.out << kProgram << ' ' << BATTERY_AGE_VERSION << '\n';
      return static_cast<int>(ExitCode::Ok);
    case Action::Ports:
      // Finding no ports is a valid result and returns Ok, unlike a scan in which no address
      // answers.
      printPorts(env.out, serial::listPorts(env.system.get()), command.json);
      return static_cast<int>(ExitCode::Ok);
    case Action::Read:
      return runRead(command, env);
    case Action::Reset:
      return runReset(command, env);
    case Action::Scan:
      return runScan(command, env);
  }
  // Reached only by a value outside the enumeration, since each listed action returns above.
  return static_cast<int>(ExitCode::BadArguments);
}

int runCli(std::span<const std::string> args, Environment& env) {
  const ParsedArguments parsed = parseArguments(args);
  // Nothing has been opened or printed at this point, so bad arguments never touch a port.
  if (!parsed.error.empty()) {
    return fail(env, {ExitCode::BadArguments, parsed.error + " (see --help)"});
  }
  const int code = run(parsed.command, env);
  // Stopped after the last wait: still no success, so `&& next` never runs.
  if (code == static_cast<int>(ExitCode::Ok) && interruptionRequested()) {
    return fail(env, {ExitCode::Interrupted, "interrupted (" + interruptionReason() + ")"});
  }
  // Cleared so that an old error from the command is not blamed on the output. If it is still 0
  // after the flush, the message leaves the cause out.
  errno = 0;
  // Buffered output may fail only when it is really written, so the stream's state says nothing
  // final before this flush.
  env.out.flush();
  // A script must not take a result it never got for a success; a failure already said stands.
  if (!env.out && code == static_cast<int>(ExitCode::Ok)) {
    const int error = errno;
    return fail(env, {ExitCode::IoError, "cannot write to standard output" +
                                             (error != 0 ? ": " + serial::errorText(error) : std::string())});
  }
  return code;
}

int cliMain(const std::vector<std::string>& args, bool errIsTerminal) {
  try {
    // The empty third member is a null pointer, which selects the system's own port options.
    Environment env{std::cout, std::cerr, {}, errIsTerminal};
    return runCli(args, env);
  } catch (const std::exception& error) {
    // Writes to std::cerr directly because env ended with the try block.
    std::cerr << kProgram << ": " << error.what() << '\n';
    return static_cast<int>(ExitCode::IoError);
  }
}

}  // namespace battery::cli
