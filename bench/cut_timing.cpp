// When are replies cut, and how long until the owner has handled them?
//
// A SerialPort opens COM1, which is the slave of a raw pty; its announcements
// run on an EventLoop on the main thread, as they would on a user-interface
// thread. The device's end is the pty's master: the loop in bench/cut_loop.*
// writes each 21-byte reply there at 2400-baud pace, time-stamping right
// after byte 1 went out, and pairs it with its cut and hand-off.
//
// Per reply: first byte -> cut (the receiver watches the quiet line, so the
// window starts as byte 1 arrives and the cut comes at its end,
// 250 ms + 0.043 ms x 21 = 250.9 ms later), lateness = cut - (first byte +
// 250 ms + 0.043 ms x bytes cut), and the hand-off = cut -> handler returned.
//
// Usage: battery-age-bench-cut [replies]   (default 40)
#include <algorithm>
#include <cstdlib>

#include "bench/cut_loop.h"
#include "bench/support.h"

using namespace battery;

int main(int argc, char* argv[]) {
  const int replies = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;

  bench::CutLoop cuts;
  bench::PortOnPty rig([&] { cuts.stampCut(); });
  cuts.attach(rig.port);
  if (!rig.open()) return 1;

  bench::ReplyWriter writer;
  writer.sleepUntil = [](bench::Clock::time_point when) { bench::sleepUntil(when); };
  writer.write = [&](std::size_t, std::string_view reply) { return bench::writePaced(rig.pty.master(), reply); };
  const bench::CutRun run = cuts.run(rig.loop, static_cast<std::size_t>(replies), writer);
  rig.port.setActive(false);

  bench::logCuts(run);
  bench::cutRows(run, "");
  return run.whole.size() == run.replies ? 0 : 1;
}
