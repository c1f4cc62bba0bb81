// battery-age-cli reset against many devices drawn at random: each run plays
// one device behaviour on a pseudo-terminal of its own while the program
// itself (a child process) resets the named address. Several runs go at once,
// each on its own pty, because a run mostly waits.
//
// The oracle: exit 0 only when the emulated device really zeroed its counter
// at the named address and the read-back came from it; an honest device that
// answers the read-back promptly is always confirmed. A device that does not
// reset starts its counter at 5 s or more, more than any run can take, so no
// honest-looking reading can come from it by chance.
//
// BATTERY_AGE_RANDOM_RESETS sets the number of runs, BATTERY_AGE_RANDOM_SEED
// the first run's seed (run i uses seed + i); a failure names both, so
// `BATTERY_AGE_RANDOM_SEED=<seed> BATTERY_AGE_RANDOM_RESETS=1` replays the case.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device/commands.h"
#include "sim/simulator.h"
#include "tests/support/child_process.h"
#include "tests/support/pty.h"

namespace battery::cli {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What the device does with the reset command addressed to it.
enum class ResetAnswer { None, Zero, Echo, QueryAndEcho, Garbage };
// Where the line goes down, if it does.
enum class HangUp { Never, AfterReset, InReadBack, AfterReadBack };

struct Behaviour {
  std::string address;            // the device's own, and the one the program names
  bool honest = true;             // zeroes its counter on the reset
  std::int64_t startSeconds = 0;  // the counter when the run starts
  ResetAnswer resetAnswer = ResetAnswer::None;
  int resetAnswerDelayMs = 0;  // 0: at once, else late (200-400), or about when the read-back goes out (480-600)
  std::string garbage;         // ResetAnswer::Garbage
  int readBackDelayMs = 0;     // 0: prompt
  std::size_t splitAt = 0;     // 0: whole, else the read-back's first piece
  int splitGapMs = 0;
  bool echoFirst = false;  // echoes the read command before answering
  std::string answerAs;    // the address the read-back names: its own, another, or its own in another shape
  HangUp hangUp = HangUp::Never;
  std::size_t hangUpAfter = 0;  // HangUp::InReadBack: bytes of the read-back sent before

  // The program may report success only for this device.
  bool mayConfirm() const {
    return honest && answerAs == address && hangUp != HangUp::AfterReset && hangUp != HangUp::InReadBack;
  }
  // ... and must for this one, which answers within the timeout what is asked.
  bool mustConfirm() const {
    // A line that goes down right after the answer leaves open whether it stood alone.
    return mayConfirm() && hangUp == HangUp::Never && readBackDelayMs == 0 &&
           (resetAnswer == ResetAnswer::None || resetAnswerDelayMs <= 400);
  }

  std::string describe() const {
    static const char* const kResetAnswers[] = {"none", "a reading-shaped zero", "its echo", "'?' and its echo",
                                                "garbage"};
    static const char* const kHangUps[] = {"never", "after the reset", "in the read-back", "after the read-back"};
    std::ostringstream text;
    text << "device " << address << (honest ? ", honest" : ", ignores the reset") << ", counter at " << startSeconds
         << " s; reset answered by " << kResetAnswers[static_cast<int>(resetAnswer)];
    if (resetAnswer != ResetAnswer::None) text << " after " << resetAnswerDelayMs << " ms";
    if (resetAnswer == ResetAnswer::Garbage) text << " (" << sim::escapeBytes(garbage) << ")";
    text << "; read-back after " << readBackDelayMs << " ms"
         << (splitAt ? ", split at " + std::to_string(splitAt) + " for " + std::to_string(splitGapMs) + " ms" : "")
         << (echoFirst ? ", echo first" : "") << ", naming " << answerAs << "; hangs up "
         << kHangUps[static_cast<int>(hangUp)];
    if (hangUp == HangUp::InReadBack) text << " after " << hangUpAfter << " bytes";
    return text.str();
  }
};

Behaviour drawBehaviour(std::uint64_t seed) {
  std::mt19937_64 random(seed);
  const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  const auto chance = [&](int percent) { return pick(1, 100) <= percent; };
  Behaviour b;
  b.address = device::addressText(pick(device::kFirstAddress, device::kLastAddress));
  b.honest = chance(60);
  // An unreset counter: a few seconds, some hours, or days.
  const std::int64_t starts[] = {5 + pick(0, 20), 5 * 3600 + pick(0, 59), 123 * 86400 + 4 * 3600 + 5 * 60 + 6};
  b.startSeconds = starts[pick(0, 2)];
  b.resetAnswer = static_cast<ResetAnswer>(pick(0, 4));
  b.resetAnswerDelayMs = chance(50) ? 0 : chance(80) ? pick(200, 400) : pick(480, 600);
  for (int i = pick(1, 8); i > 0; --i) b.garbage.push_back(static_cast<char>(pick(0, 255)));
  if (chance(50)) b.garbage.push_back('\r');
  b.readBackDelayMs = chance(60) ? 0 : pick(20, 150);
  if (chance(30)) {
    b.splitAt = static_cast<std::size_t>(pick(1, 20));
    b.splitGapMs = pick(5, 80);
  }
  b.echoFirst = chance(25);
  b.answerAs = b.address;
  if (chance(20)) {
    const int other = (std::stoi(b.address) + pick(1, device::kLastAddress)) % (device::kLastAddress + 1);
    b.answerAs = device::addressText(other);
  } else if (chance(10)) {
    // Its own number, but not as the two digits asked: "3", "003", "030", or nothing after the comma.
    const std::string shapes[] = {std::to_string(std::stoi(b.address)), "0" + b.address, b.address + "0", ""};
    b.answerAs = shapes[pick(0, 3)];
  }
  const int hang = pick(1, 100);
  b.hangUp = hang <= 80   ? HangUp::Never
             : hang <= 87 ? HangUp::AfterReset
             : hang <= 94 ? HangUp::InReadBack
                          : HangUp::AfterReadBack;
  b.hangUpAfter = static_cast<std::size_t>(pick(1, 20));
  return b;
}

// Plays a Behaviour on the master end of a pty until stopped or hung up.
class EmulatedDevice {
 public:
  explicit EmulatedDevice(Behaviour behaviour) : m_b(std::move(behaviour)), m_start(Clock::now()) {
    m_pty.openSlave();  // keeps the line up between the program's opening and closing
    m_thread = std::thread([this] { run(); });
  }
  ~EmulatedDevice() {
    m_stop = true;
    m_thread.join();
  }
  EmulatedDevice(const EmulatedDevice&) = delete;
  EmulatedDevice& operator=(const EmulatedDevice&) = delete;

  const std::string& path() const { return m_pty.slavePath(); }
  bool zeroed() const { return m_zeroed; }

 private:
  void run() {
    std::string heard;
    while (!m_stop && !m_hungUp) {
      if (!m_pty.readUntil(
              heard, [](const std::string& bytes) { return bytes.find('\r') != std::string::npos; }, 20ms)) {
        continue;
      }
      const auto end = heard.find('\r');
      const std::string command = heard.substr(0, end + 1);
      heard.erase(0, end + 1);
      if (command == device::resetCommand(m_b.address)) {
        onReset(command);
      } else if (command == device::readCommand(m_b.address)) {
        onRead(command);
      }
    }
  }

  void onReset(const std::string& command) {
    if (m_b.honest) {
      m_zeroedAt = Clock::now();
      m_zeroed = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(m_b.resetAnswerDelayMs));
    switch (m_b.resetAnswer) {
      case ResetAnswer::None:
        break;
      case ResetAnswer::Zero:
        send(sim::readReply(0, m_b.address));
        break;
      case ResetAnswer::Echo:
        send(command);
        break;
      case ResetAnswer::QueryAndEcho:
        send("?" + command);
        break;
      case ResetAnswer::Garbage:
        send(m_b.garbage);
        break;
    }
    if (m_b.hangUp == HangUp::AfterReset) hangUp();
  }

  void onRead(const std::string& command) {
    std::this_thread::sleep_for(std::chrono::milliseconds(m_b.readBackDelayMs));
    if (m_b.echoFirst) send(command);
    const auto now = Clock::now();
    const auto counted = m_zeroed ? now - m_zeroedAt : now - m_start;
    std::string answer = sim::readReply(
        (m_zeroed ? 0 : m_b.startSeconds) + std::chrono::duration_cast<std::chrono::seconds>(counted).count(),
        m_b.answerAs);
    if (m_b.hangUp == HangUp::InReadBack) answer.resize(std::min(m_b.hangUpAfter, answer.size() - 1));
    const std::size_t split = std::min(m_b.splitAt, answer.size());
    send(answer.substr(0, split));
    if (split > 0) std::this_thread::sleep_for(std::chrono::milliseconds(m_b.splitGapMs));
    send(answer.substr(split));
    if (m_b.hangUp == HangUp::InReadBack || m_b.hangUp == HangUp::AfterReadBack) hangUp();
  }

  void send(const std::string& bytes) {
    if (!bytes.empty() && !m_hungUp) {
      [[maybe_unused]] const ssize_t written = ::write(m_pty.master(), bytes.data(), bytes.size());
    }
  }

  void hangUp() {
    m_pty.waitUntilSlaveRead();
    m_pty.hangUp();
    m_hungUp = true;
  }

  const Behaviour m_b;
  const Clock::time_point m_start;
  test::BarePty m_pty;
  Clock::time_point m_zeroedAt{};
  std::atomic<bool> m_zeroed{false};
  std::atomic<bool> m_stop{false};
  bool m_hungUp = false;  // device thread only
  std::thread m_thread;
};

std::uint64_t fromEnvironment(const char* name, std::uint64_t fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::strtoull(value, nullptr, 10) : fallback;
}

// Sanitized builds run each program several times slower: fewer runs keep the test's time in bounds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::uint64_t kDefaultRuns = 60;
#else
constexpr std::uint64_t kDefaultRuns = 240;
#endif
constexpr unsigned kParallelRuns = 12;
constexpr auto kHangBound = 60s;  // only catches hangs

struct Outcome {
  int status = test::ChildProcess::kRunning;
  std::string out;
  std::string err;
  bool zeroed = false;
};

Outcome play(const Behaviour& behaviour) {
  const EmulatedDevice device(behaviour);
  test::ChildProcess cli({BATTERY_AGE_CLI_PROGRAM, "reset", "--port", device.path(), "--address", behaviour.address});
  Outcome outcome;
  if (cli.finish(kHangBound)) outcome.status = cli.status();
  outcome.out = cli.out();
  outcome.err = cli.err();
  outcome.zeroed = device.zeroed();
  return outcome;
}

TEST(CliResetRandom, NoDeviceIsConfirmedUnlessItZeroedItsCounterAndAnsweredTheReadBack) {
  const std::uint64_t runs = fromEnvironment("BATTERY_AGE_RANDOM_RESETS", kDefaultRuns);
  const std::uint64_t seed = fromEnvironment("BATTERY_AGE_RANDOM_SEED", std::random_device{}());
  std::cout << "seed " << seed << ", " << runs << " runs\n";

  std::atomic<std::uint64_t> next{0};
  std::atomic<int> confirmed{0};
  std::mutex failuresMutex;
  std::vector<std::string> failures;
  const auto worker = [&] {
    for (std::uint64_t i = next++; i < runs; i = next++) {
      const Behaviour behaviour = drawBehaviour(seed + i);
      const Outcome outcome = play(behaviour);
      std::string wrong;
      if (outcome.status == 0 && !(behaviour.mayConfirm() && outcome.zeroed)) {
        wrong = "FALSE CONFIRMATION";
      } else if (outcome.status != 0 && behaviour.mustConfirm()) {
        wrong = "an honest, prompt device was not confirmed";
      } else if (outcome.status == 0 && outcome.out.find("Erfolgreich") == std::string::npos) {
        wrong = "exit 0 without the success line";
      } else if (outcome.status < 0 || outcome.status > 8) {
        wrong = "no exit code of ours";
      }
      if (outcome.status == 0) ++confirmed;
      if (wrong.empty()) continue;
      std::lock_guard lock(failuresMutex);
      failures.push_back(wrong + ": seed " + std::to_string(seed + i) + " (run " + std::to_string(i) + " of seed " +
                         std::to_string(seed) + "): " + behaviour.describe() + "; exit " +
                         std::to_string(outcome.status) + ", stdout \"" + sim::escapeBytes(outcome.out) +
                         "\", stderr \"" + sim::escapeBytes(outcome.err) + "\"");
    }
  };
  std::vector<std::thread> workers;
  for (unsigned i = 0; i < std::min<std::uint64_t>(kParallelRuns, runs); ++i) workers.emplace_back(worker);
  for (auto& thread : workers) thread.join();

  for (const auto& failure : failures) ADD_FAILURE() << failure;
  std::cout << confirmed << " of " << runs << " runs confirmed\n";
}

}  // namespace
}  // namespace battery::cli
