// The cut-timing loop; plain C++ on SerialPort so that Linux and Wine run the same one.
#include "bench/cut_loop.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "platform/serial/cluster_rule.h"

namespace battery::bench {

using namespace std::chrono_literals;

namespace {

constexpr auto kQuietGap = 600ms;
// How long one reply may take to be cut before the run stops.
constexpr auto kReplyTimeout = 3s;

}  // namespace

// The time is read before the lock is taken, so waiting for the mutex never shifts a cut. Stamps
// queue in cut order and the handler from attach() takes one per cluster from the front.
void CutLoop::stampCut() {
  const auto now = Clock::now();
  std::lock_guard lock(m_mutex);
  m_cutTimes.push_back(now);
}

void CutLoop::attach(serial::SerialPort& port) {
  port.OnRxClusterEvent = [this](serial::SerialPort& sender) {
    std::string bytes = sender.TakeFirstCluster();
    // Read after the cluster is taken but before locking, so the hand-off time includes
    // TakeFirstCluster() and excludes any wait for the mutex.
    const auto done = Clock::now();
    std::lock_guard lock(m_mutex);
    Cut cut;
    // A handler without a stamped cut would be a dispatcher that skipped stampCut(): count it as cut now.
    cut.cutAt = m_cutTimes.empty() ? done : m_cutTimes.front();
    if (!m_cutTimes.empty()) m_cutTimes.pop_front();
    cut.handledAt = done;
    // The running total places each cluster in the byte stream: after two whole replies it is 42,
    // which run() turns back into index 2.
    cut.receivedBefore = m_received;
    m_received += bytes.size();
    cut.bytes = std::move(bytes);
    m_cuts.push_back(std::move(cut));
    m_changed.notify_all();
  };
}

// Nothing here resets m_received or m_cuts, so each run needs a fresh CutLoop, with attach()
// called first.
CutRun CutLoop::run(serial::EventLoop& loop, std::size_t replies, const ReplyWriter& writer) {
  // Full size from the start: the writer thread only assigns elements, and they are read after
  // join().
  std::vector<Clock::time_point> firstBytes(replies);
  std::atomic<bool> writerDone = false;
  bool lost = false;
  std::thread writerThread([&] {
    if (writer.started) writer.started();
    // A fixed seed gives the same jitter sequence on every run.
    std::mt19937 random(2400);
    // A little jitter so the replies do not keep one phase against anything periodic.
    std::uniform_int_distribution<int> jitterUs(0, 50000);
    // No cut exists before the first reply, so its quiet gap counts from here.
    auto lastCut = Clock::now();
    for (std::size_t i = 0; i < replies; ++i) {
      writer.sleepUntil(lastCut + kQuietGap + std::chrono::microseconds(jitterUs(random)));
      firstBytes[i] = writer.write(i, kCutReply);
      std::unique_lock lock(m_mutex);
      // Counts bytes, not clusters: the third reply waits for 63 in total, so one cut in two
      // pieces still lets the writer go on. The predicate also catches a cluster handled before
      // the wait began.
      const std::size_t want = kCutReply.size() * (i + 1);
      if (!m_changed.wait_for(lock, kReplyTimeout, [&] { return m_received >= want; })) {
        lost = true;
        break;
      }
      lastCut = m_cuts.back().cutAt;
    }
    // Set before the empty task is posted, so a loop that wakes for the task already finds the
    // flag true.
    writerDone = true;
    loop.post([] {});
  });
  loop.runUntil([&] { return writerDone.load(); }, kReplyTimeout * static_cast<int>(replies) + 5s);
  // The thread uses this function's locals by reference, and `lost` is a plain bool, so both
  // depend on this join.
  writerThread.join();

  CutRun result;
  result.replies = replies;
  result.lost = lost;
  std::lock_guard lock(m_mutex);
  // A reply split into 10 and 11 bytes loses both pieces here: neither equals the reply. The next
  // one starts at 21 and counts again.
  for (const Cut& cut : m_cuts) {
    // A reply cut as one cluster starts at a multiple of its length and holds it all.
    if (cut.bytes != kCutReply || cut.receivedBefore % kCutReply.size() != 0) {
      std::fprintf(stderr, "  cluster of %zu bytes after %zu bytes: not one whole reply\n", cut.bytes.size(),
                   cut.receivedBefore);
      continue;
    }
    CutSample sample;
    sample.index = cut.receivedBefore / kCutReply.size();
    sample.firstByte = firstBytes[sample.index];
    sample.cutAt = cut.cutAt;
    sample.handledAt = cut.handledAt;
    sample.bytes = cut.bytes.size();
    result.whole.push_back(sample);
  }
  if (lost) std::fprintf(stderr, "a reply was not cut within 3 s; stopped early\n");
  return result;
}

// Negative when the cut came before the window ended. For 21 bytes the window is about 250.9 ms,
// so a cut 252.4 ms after `first` is 1.5 ms late.
double latenessMs(const CutSample& sample, Clock::time_point first) {
  return toMs(sample.cutAt - (first + serial::windowLength(sample.bytes)));
}

namespace {

double firstToCutMs(const CutSample& s) { return toMs(s.cutAt - s.firstByte); }
double handOffUs(const CutSample& s) { return toMs(s.handledAt - s.cutAt) * 1000.0; }

}  // namespace

void logCuts(const CutRun& run, std::string_view extraHeader,
             const std::function<std::string(const CutSample&)>& extra) {
  std::fprintf(stderr, "reply  bytes  first->cut ms  lateness ms  cut->handled us%s%.*s\n",
               extraHeader.empty() ? "" : "  ", static_cast<int>(extraHeader.size()), extraHeader.data());
  for (const CutSample& s : run.whole) {
    const std::string more = extra ? "  " + extra(s) : std::string();
    std::fprintf(stderr, "%5zu  %5zu  %13.3f  %11.3f  %15.1f%s\n", s.index + 1, s.bytes, firstToCutMs(s),
                 latenessMs(s, s.firstByte), handOffUs(s), more.c_str());
  }
}

// The timings cover whole replies only; the first row shows how many of those sent that is.
void cutRows(const CutRun& run, std::string_view prefix) {
  std::vector<double> delays, lateness, handoff;
  for (const CutSample& s : run.whole) {
    delays.push_back(firstToCutMs(s));
    lateness.push_back(latenessMs(s, s.firstByte));
    handoff.push_back(handOffUs(s));
  }
  const std::string p(prefix);
  const auto hand = summarize(handoff);
  row(p + "cut: replies of 21 bytes cut as one cluster each",
      std::to_string(run.whole.size()) + " of " + std::to_string(run.replies), "all");
  row(p + "cut: first byte -> cut, min / median / p99 / max", formatSummary(summarize(delays), 2, "ms"),
      "within 175-325 ms (here 250.9 ms + lateness)");
  row(p + "cut: lateness after window end (250 ms + 0.043 ms x bytes), min / median / p99 / max",
      formatSummary(summarize(lateness), 3, "ms"), "p99 <= 2 ms");
  row(p + "hand-off: cut -> handler returned, SerialPort + EventLoop, median / p99",
      fixed(hand.median, 0) + " / " + fixed(hand.p99, 0) + " us", "-");
}

}  // namespace battery::bench
