// The driver's line-error counters (Linux): which flags a change in the
// totals gives, and a source that yields nothing where no counters are kept.
#include "platform/serial/linux/error_counters.h"

#include <gtest/gtest.h>

#include <optional>

#include "tests/support/pty.h"

namespace battery::serial {
namespace {

TEST(ErrorCounters, FlagsEveryCounterThatChanged) {
  // Const without an initializer compiles only while ErrorCounts gives its members default values.
  const ErrorCounts zero;
  // Each counter stands at its 32-bit maximum, so one more event takes it to 0. The wrapped case
  // ends at 0 to 4, below where it began: a test for "greater than" would miss all five changes, a
  // test for "different" finds them.
  const ErrorCounts nearWrap{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  const struct {
    const char* what;
    ErrorCounts before;
    ErrorCounts after;
    std::uint32_t flags;
  } cases[] = {
      {"unchanged", {3, 4, 5, 6, 7}, {3, 4, 5, 6, 7}, 0},
      {"buffer overflow", zero, {1, 0, 0, 0, 0}, kBufferOverflow},
      {"overrun", zero, {0, 2, 0, 0, 0}, kOverrun},
      {"parity", zero, {0, 0, 1, 0, 0}, kParityError},
      {"framing", zero, {0, 0, 0, 1, 0}, kFramingError},
      {"break", zero, {0, 0, 0, 0, 1}, kBreak},
      {"several", zero, {0, 1, 0, 1, 0}, kOverrun | kFramingError},
      {"all wrapped round",
       nearWrap,
       {0, 1, 2, 3, 4},
       kBufferOverflow | kOverrun | kParityError | kFramingError | kBreak},
  };
  for (const auto& c : cases) {
    // A mismatch names its case and lets the remaining ones run.
    EXPECT_EQ(errorFlagsBetween(c.before, c.after), c.flags) << c.what;
  }
}

TEST(ErrorCounters, DriverSourceYieldsNothingWithoutCounters) {
  test::BarePty pty;
  const int slave = pty.openSlave();
  // Stops here on a failed open, since a negative descriptor would merely repeat the -1 case
  // below.
  ASSERT_GE(slave, 0);

  const auto source = makeDriverErrorCounters();
  // An empty result, unlike all-zero counts, cannot be mistaken for a line without errors.
  EXPECT_EQ(source->read(slave), std::nullopt);
  EXPECT_EQ(source->read(pty.master()), std::nullopt);
  EXPECT_EQ(source->read(-1), std::nullopt);
}

}  // namespace
}  // namespace battery::serial
