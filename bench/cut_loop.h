// The cut-timing measurement both systems run: a writer thread plays the
// device, a SerialPort cuts, and every reply's first byte, cut and hand-off
// are paired up. Neutral: the system's part is how the device's end is
// written (a pty master on Linux, a second COM port under Wine) and how the
// port under test is built.
//
// The port's dispatcher calls stampCut() on the I/O thread right after a
// cluster is cut and queued, so its time stamp is the cut time; the handler
// attach() installs takes the cluster and stamps when it is done. After a
// quiet line (600 ms + up to 50 ms of jitter past the last cut) the writer
// sends the next 21-byte reply and waits until it is cut.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "bench/results.h"
#include "platform/serial/event_loop.h"
#include "platform/serial/serial_port.h"

namespace battery::bench {

// What the device answers to a read: 21 bytes.
inline constexpr std::string_view kCutReply = "DRC:0123:04:05:06,00\r";

// The device's end of the line, run on the writer thread.
struct ReplyWriter {
  std::function<void(Clock::time_point)> sleepUntil;
  // Writes reply `index` at line pace; returns when its first byte went out.
  std::function<Clock::time_point(std::size_t index, std::string_view reply)> write;
  // Optional: runs first on the writer thread (to name it).
  std::function<void()> started;
};

// One reply cut as one whole cluster.
struct CutSample {
  std::size_t index = 0;  // of the reply, from 0
  Clock::time_point firstByte;
  Clock::time_point cutAt;
  Clock::time_point handledAt;
  std::size_t bytes = 0;
};

struct CutRun {
  std::size_t replies = 0;
  std::vector<CutSample> whole;  // in order; clusters that were not one whole reply are left out (and logged)
  bool lost = false;             // a reply was not cut within 3 s
};

class CutLoop {
 public:
  // For the port's dispatcher, on the I/O thread.
  void stampCut();
  // Installs the handler that takes each cluster.
  void attach(serial::SerialPort& port);
  // Plays `replies` replies through `writer` while `loop` runs the announcements on this thread.
  CutRun run(serial::EventLoop& loop, std::size_t replies, const ReplyWriter& writer);

 private:
  struct Cut {
    Clock::time_point cutAt;
    Clock::time_point handledAt;
    std::string bytes;
    std::size_t receivedBefore = 0;  // bytes of earlier clusters
  };

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<Clock::time_point> m_cutTimes;  // stamped on the I/O thread
  std::vector<Cut> m_cuts;                   // completed on the loop thread
  std::size_t m_received = 0;
};

// Per-reply lines on standard error; `extraHeader` and `extra` add columns of a system's own.
void logCuts(const CutRun& run, std::string_view extraHeader = {},
             const std::function<std::string(const CutSample&)>& extra = {});

// The rows every system prints, each metric after `prefix` ("" or "Wine: ").
void cutRows(const CutRun& run, std::string_view prefix);

// Lateness of a cut after the window's end, counted from `first`.
double latenessMs(const CutSample& sample, Clock::time_point first);

}  // namespace battery::bench
