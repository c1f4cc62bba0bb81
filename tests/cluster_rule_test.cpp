// The cluster cutting rule with injected times, and the event loop that
// stands in for a user-interface thread.
#include "platform/serial/cluster_rule.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial/event_loop.h"

namespace battery::serial {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// Any fixed instant will do; the rule only looks at differences.
const Clock::time_point kWindowStart = Clock::time_point(10h);

constexpr ClusterTiming kCustom{/*charDelayUs=*/100, /*extraDelayMs=*/10, /*clusterSize=*/16};

struct Look {
  const char* what;
  std::size_t waiting;
  nanoseconds elapsed;
  std::uint32_t errorFlags;
  bool cut;
  ClusterTiming timing = {};
};

TEST(ClusterRule, CutsByWindowSizeAndErrors) {
  const Look looks[] = {
      {"nothing waiting, long after", 0, 10s, 0, false},
      {"nothing waiting, error seen", 0, 0ns, kOverrun, false},
      {"1 byte at the window's end", 1, 250043us, 0, false},
      {"1 byte just after it", 1, 250043us + 1ns, 0, true},
      {"40 bytes at the window's end", 40, 250ms + 40 * 43us, 0, false},
      {"40 bytes just after it", 40, 250ms + 40 * 43us + 1ns, 0, true},
      {"3071 bytes at once", 3071, 0ns, 0, false},
      {"3071 bytes at the window's end", 3071, 250ms + 3071 * 43us, 0, false},
      {"3071 bytes just after it", 3071, 250ms + 3071 * 43us + 1ns, 0, true},
      {"3072 bytes at once", 3072, 0ns, 0, true},
      {"5000 bytes at once", 5000, 0ns, 0, true},
      {"buffer overflow", 1, 0ns, kBufferOverflow, true},
      {"overrun", 1, 0ns, kOverrun, true},
      {"parity error", 1, 0ns, kParityError, true},
      {"framing error", 1, 0ns, kFramingError, true},
      {"break", 1, 0ns, kBreak, true},
      {"clock behind the window start", 1, -1s, 0, false},
      {"custom: 5 bytes at the window's end", 5, 10500us, 0, false, kCustom},
      {"custom: 5 bytes just after it", 5, 10500us + 1ns, 0, true, kCustom},
      {"custom: 15 bytes at once", 15, 0ns, 0, false, kCustom},
      {"custom: 16 bytes at once", 16, 0ns, 0, true, kCustom},
  };
  for (const auto& look : looks) {
    EXPECT_EQ(shouldCut(look.waiting, kWindowStart + look.elapsed, kWindowStart, look.errorFlags, look.timing),
              look.cut)
        << look.what;
  }
}

TEST(ClusterRule, DeadlineIsTheFirstInstantThatCuts) {
  const struct {
    std::size_t waiting;
    ClusterTiming timing;
  } cases[] = {{1, {}}, {7, {}}, {40, {}}, {3071, {}}, {1, kCustom}, {15, kCustom}};
  for (const auto& c : cases) {
    const auto deadline = cutDeadline(c.waiting, kWindowStart, c.timing);
    EXPECT_TRUE(shouldCut(c.waiting, deadline, kWindowStart, 0, c.timing)) << c.waiting;
    EXPECT_FALSE(shouldCut(c.waiting, deadline - 1ns, kWindowStart, 0, c.timing)) << c.waiting;
  }
}

// The window runs from the last moment the line was seen empty, not from the last byte.
TEST(ClusterCutter, WindowStartsAtOpeningAtQuietArrivalAndAtEachCut) {
  ClusterCutter cutter;
  const auto t0 = kWindowStart;
  cutter.restart(t0);
  // A reply already arriving at the first look is timed from the opening.
  EXPECT_FALSE(cutter.look(t0 + 10ms, "DRC:", 0));
  EXPECT_EQ(cutter.windowStart(), t0);
  auto first = cutter.look(t0 + 251ms, "0123", 0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->bytes, "DRC:0123");
  EXPECT_EQ(cutter.windowStart(), t0 + 251ms) << "a cut starts the next window";

  // Quiet line: bytes arriving later are timed from their arrival.
  cutter.quietUntil(t0 + 5s);
  EXPECT_FALSE(cutter.look(t0 + 5s, "x", 0));
  cutter.quietUntil(t0 + 5s + 100ms);  // bytes waiting: no restart
  EXPECT_EQ(cutter.windowStart(), t0 + 5s);
  EXPECT_EQ(cutter.deadline(), t0 + 5s + 250043us + 1ns);
  EXPECT_FALSE(cutter.look(cutter.deadline() - 1ns, "", 0));
  auto second = cutter.look(cutter.deadline(), "", 0);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->bytes, "x");

  // An empty look restarts the window; an error seen then marks the next cluster.
  EXPECT_FALSE(cutter.look(t0 + 9s, "", kParityError));
  EXPECT_EQ(cutter.windowStart(), t0 + 9s);
  auto flagged = cutter.look(t0 + 9s + 1ms, "y", 0);
  ASSERT_TRUE(flagged);
  EXPECT_EQ(flagged->errorFlags, kParityError);

  EXPECT_FALSE(cutter.flush(t0 + 9s + 2ms));
  EXPECT_FALSE(cutter.look(t0 + 9s + 2ms, "tail", 0));
  auto flushed = cutter.flush(t0 + 9s + 3ms);
  ASSERT_TRUE(flushed);
  EXPECT_EQ(flushed->bytes, "tail");
  EXPECT_EQ(cutter.waiting(), 0u);
}

TEST(CutAtCarriageReturn, EachCrEndsAClusterAndWhatFollowsWaitsForTheNext) {
  ClusterTiming timing;
  timing.cutAtCarriageReturn = true;
  const Clock::time_point t0{};
  const struct {
    const char* name;
    std::vector<std::string> looks;  // bytes arriving at each look, 10 ms apart
    std::vector<std::string> cut;    // clusters, in order
    std::size_t waiting;             // bytes left waiting after the last look
    std::vector<int> beganMs;        // the look that read each cluster's first byte
  } cases[] = {
      {"a reply in one piece", {"DRC:0123:04:05:06,00\r"}, {"DRC:0123:04:05:06,00\r"}, 0, {10}},
      {"a reply in pieces", {"DRC:01", "23:04:05:06,00", "\r"}, {"DRC:0123:04:05:06,00\r"}, 0, {10}},
      {"two replies and the start of a third", {"a\rb\rc"}, {"a\r"}, 3, {10}},
      {"the rest is cut at the next look", {"a\rb\rc", ""}, {"a\r", "b\r"}, 1, {10, 10}},
      {"a quiet look, then a reply", {"", "x\r", "", "y", "\r"}, {"x\r", "y\r"}, 0, {20, 40}},
      {"no CR yet", {"DRC:0123"}, {}, 8, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClusterCutter cutter(timing);
    cutter.restart(t0);
    std::vector<std::string> cut;
    std::vector<int> began;
    auto now = t0;
    for (const auto& arrived : c.looks) {
      now += 10ms;
      if (auto cluster = cutter.look(now, arrived, 0)) {
        cut.push_back(cluster->bytes);
        began.push_back(
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(cluster->began - t0).count()));
      }
    }
    EXPECT_EQ(cut, c.cut);
    EXPECT_EQ(cutter.waiting(), c.waiting);
    EXPECT_EQ(began, c.beganMs);
  }
  // Without a CR the reply window still ends the cluster.
  ClusterCutter cutter(timing);
  cutter.restart(t0);
  EXPECT_FALSE(cutter.look(t0 + 1ms, "DRC:0123", 0));
  const auto cluster = cutter.look(t0 + 300ms, "", 0);
  ASSERT_TRUE(cluster);
  EXPECT_EQ(cluster->bytes, "DRC:0123");
  EXPECT_EQ(cluster->began, t0 + 1ms);
}

TEST(EventLoop, RunsPostsFromOtherThreadsOnItsOwnThreadInOrder) {
  EventLoop loop;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  const auto record = [&](int n) {
    order.push_back(n);
    threads.push_back(std::this_thread::get_id());
  };
  std::thread poster([&, dispatch = loop.dispatcher()] {
    dispatch([&] { record(1); });
    // A function that posts again must not deadlock the loop.
    dispatch([&] {
      record(2);
      loop.post([&] { record(3); });
    });
  });
  EXPECT_TRUE(loop.runUntil([&] { return order.size() == 3; }, 5s));
  poster.join();

  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(threads, std::vector<std::thread::id>(3, std::this_thread::get_id()));
}

TEST(EventLoop, RunUntilTimesOut) {
  EventLoop loop;
  const auto start = Clock::now();
  EXPECT_FALSE(loop.runUntil([] { return false; }, 50ms));
  EXPECT_GE(Clock::now() - start, 50ms);
}

}  // namespace
}  // namespace battery::serial
