// How long from a cut until the window shows the reply (Qt, offscreen).
//
// The window's port1 opens COM1, the slave of a raw pty; a writer thread
// plays the device on the master, writing 21-byte replies at 2400-baud pace.
// Two phases:
//
// 1. The window as built. Its port1 posts announcements through its own
//    dispatcher, which the bench cannot reach, so the cut time is not known.
//    Measured instead: window end -> handler returned, where window end =
//    first byte + 250 ms + 0.043 ms x 21. This is cut lateness plus hand-off.
// 2. port1 replaced by a SerialPort whose dispatcher time-stamps the cut and
//    then posts exactly as the window's does (a queued call on the window),
//    with port1RxClusterEvent as its handler. Measured: cut -> handler
//    returned, i.e. the Qt event queue, the handler and Label3's new text.
//
// In both, "handler returned" is stamped right after port1RxClusterEvent,
// and Label3 is checked to show the reply's display text.
//
// Usage: battery-age-bench-window-handoff [replies per phase]   (default 20 and 40)
#include <QApplication>
#include <QLabel>
#include <QMetaObject>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/qt/application.h"
#include "app/qt/tform1.h"
#include "bench/support.h"
#include "platform/serial/cluster_rule.h"
#include "platform/serial/serial_port.h"

using namespace battery;
using namespace std::chrono_literals;
using bench::Clock;

namespace {

const std::string kReply = "DRC:0123:04:05:06,00\r";
const QString kShown = QStringLiteral("0123 Tage 04:05:06 Stunden");
// Between replies; the window start needs only a line found empty, not a long gap.
constexpr auto kGap = 150ms;

struct Sample {
  std::optional<Clock::time_point> cutAt;  // known in phase 2 only
  Clock::time_point handledAt;
  bool shown = false;
};

class Recorder {
 public:
  void cut(Clock::time_point at) {
    std::lock_guard lock(m_mutex);
    m_cuts.push_back(at);
  }
  // On the window's thread, right after the handler.
  void handled(bool shown) {
    const auto now = Clock::now();
    std::lock_guard lock(m_mutex);
    Sample s;
    if (!m_cuts.empty()) {
      s.cutAt = m_cuts.front();
      m_cuts.pop_front();
    }
    s.handledAt = now;
    s.shown = shown;
    m_samples.push_back(s);
    m_changed.notify_all();
  }
  bool waitFor(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_samples.size() >= count; });
  }
  std::vector<Sample> take() {
    std::lock_guard lock(m_mutex);
    m_cuts.clear();
    return std::exchange(m_samples, {});
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<Clock::time_point> m_cuts;
  std::vector<Sample> m_samples;
};

// Runs `fn` on the window's thread and waits for it.
template <typename Fn>
void onWindowThread(QObject* target, Fn fn) {
  QMetaObject::invokeMethod(target, std::move(fn), Qt::BlockingQueuedConnection);
}

// Writes `replies` paced replies, each after the previous one was handled; returns their first-byte times.
std::vector<Clock::time_point> playDevice(const bench::RawPty& pty, Recorder& recorder, int replies,
                                          std::mt19937& random) {
  std::uniform_int_distribution<int> jitterUs(0, 50000);
  std::vector<Clock::time_point> firstBytes;
  for (int i = 0; i < replies; ++i) {
    std::this_thread::sleep_for(kGap + std::chrono::microseconds(jitterUs(random)));
    pty.drain();  // the window's read command
    firstBytes.push_back(bench::writePaced(pty.master(), kReply));
    if (!recorder.waitFor(static_cast<std::size_t>(i + 1), 3s)) {
      std::fprintf(stderr, "reply %d was not shown within 3 s\n", i + 1);
      break;
    }
  }
  return firstBytes;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const int phase2Replies = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
  const int phase1Replies = argc > 1 ? phase2Replies : 20;

  QApplication application(argc, argv);
  app::setApplicationMetadata();
  bench::RawPty pty;
  bench::ComRoots roots(pty.slavePath());
  Recorder recorder;

  Tform1 form1(battery::serial::linuxPortOptions(roots.roots()));
  form1.show();
  {
    auto windowHandler = std::move(form1.port1->OnRxClusterEvent);
    form1.port1->OnRxClusterEvent = [&, windowHandler](serial::SerialPort& sender) {
      windowHandler(sender);
      recorder.handled(form1.Label3->text() == kShown);
    };
  }

  std::vector<Clock::time_point> phase1, phase2;
  std::vector<Sample> samples1, samples2;
  bool opened1 = false, opened2 = false;
  std::thread device([&] {
    std::mt19937 random(2400);
    onWindowThread(&form1, [&] {
      form1.Button1Click();  // opens COM1 and asks for the age, as a user would
      opened1 = form1.port1->Active();
    });
    if (opened1) phase1 = playDevice(pty, recorder, phase1Replies, random);
    samples1 = recorder.take();

    onWindowThread(&form1, [&] {
      serial::SerialPort::Options options;
      options.system = battery::serial::linuxPortOptions(roots.roots());
      // The same hand-off as the window's own port1, with a time stamp in front.
      auto dispatcher = [&](std::function<void()> fn) {
        recorder.cut(Clock::now());
        QMetaObject::invokeMethod(&form1, std::move(fn), Qt::QueuedConnection);
      };
      form1.port1 = std::make_unique<serial::SerialPort>(dispatcher, std::move(options));
      form1.port1->OnRxClusterEvent = [&](serial::SerialPort& sender) {
        form1.port1RxClusterEvent(sender);
        recorder.handled(form1.Label3->text() == kShown);
      };
      form1.Button1Click();
      opened2 = form1.port1->Active();
    });
    if (opened2) phase2 = playDevice(pty, recorder, phase2Replies, random);
    samples2 = recorder.take();
    onWindowThread(&form1, [&] { form1.close(); });
    QMetaObject::invokeMethod(
        &application, [] { QApplication::quit(); }, Qt::QueuedConnection);
  });
  QApplication::exec();
  device.join();
  if (!opened1 || !opened2) {
    std::fprintf(stderr, "the window could not open the pty as COM1\n");
    return 1;
  }

  const auto window = serial::windowLength(kReply.size());
  std::vector<double> endToShown, cutToShown;
  int shown = 0;
  std::fprintf(stderr, "phase 1, window as built: window end -> handler returned (us)\n");
  for (std::size_t i = 0; i < samples1.size() && i < phase1.size(); ++i) {
    endToShown.push_back(bench::toMs(samples1[i].handledAt - (phase1[i] + window)) * 1000.0);
    shown += samples1[i].shown;
    std::fprintf(stderr, "  %3zu  %9.1f%s\n", i + 1, endToShown.back(),
                 samples1[i].shown ? "" : "  (Label3 not as expected)");
  }
  std::fprintf(stderr, "phase 2, port1 with a time-stamping dispatcher: cut -> handler returned (us), lateness (ms)\n");
  std::vector<double> lateness;
  for (std::size_t i = 0; i < samples2.size() && i < phase2.size(); ++i) {
    if (!samples2[i].cutAt) continue;
    cutToShown.push_back(bench::toMs(samples2[i].handledAt - *samples2[i].cutAt) * 1000.0);
    lateness.push_back(bench::toMs(*samples2[i].cutAt - (phase2[i] + window)));
    shown += samples2[i].shown;
    std::fprintf(stderr, "  %3zu  %9.1f  %7.3f%s\n", i + 1, cutToShown.back(), lateness.back(),
                 samples2[i].shown ? "" : "  (Label3 not as expected)");
  }

  const auto hand = bench::summarize(cutToShown);
  const auto total = bench::summarize(endToShown);
  const auto late = bench::summarize(lateness);
  const int expected = phase1Replies + phase2Replies;
  bench::row("hand-off: cut -> Label3 set (handler returned), window offscreen, median / p99",
             bench::fixed(hand.median, 0) + " / " + bench::fixed(hand.p99, 0) + " us (" + std::to_string(hand.count) +
                 " replies)",
             "-");
  bench::row("hand-off: window end -> Label3 set, window as built (lateness + hand-off), median / p99",
             bench::fixed(total.median, 0) + " / " + bench::fixed(total.p99, 0) + " us (" +
                 std::to_string(total.count) + " replies)",
             "-");
  bench::row("cut: lateness after window end, in the window process, median / p99",
             bench::fixed(late.median, 3) + " / " + bench::fixed(late.p99, 3) + " ms", "p99 <= 2 ms");
  bench::row("hand-off: replies shown in Label3", std::to_string(shown) + " of " + std::to_string(expected), "all");
  return shown == expected ? 0 : 1;
}
