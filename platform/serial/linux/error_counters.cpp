// Line-error counters from the driver's TIOCGICOUNT totals.
//
// The kernel keeps running totals per port; the receiver compares two
// readings, so only changes matter and the absolute values never do.
#include "platform/serial/linux/error_counters.h"

#include <linux/serial.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace battery::serial {

namespace {

// The kernel counts in unsigned 32 bits and hands the totals out as int.
std::uint64_t counter(int value) { return static_cast<std::uint32_t>(value); }

class DriverErrorCounters final : public ErrorCounterSource {
 public:
  std::optional<ErrorCounts> read(int fd) override {
    serial_icounter_struct icount{};
    int rc = 0;
    do {
      rc = ::ioctl(fd, TIOCGICOUNT, &icount);
    } while (rc == -1 && errno == EINTR);
    // Pseudo-terminals and some USB drivers keep no counters (ENOTTY, EINVAL).
    if (rc == -1) return std::nullopt;
    ErrorCounts counts;
    counts.bufferOverflow = counter(icount.buf_overrun);
    counts.overrun = counter(icount.overrun);
    counts.parity = counter(icount.parity);
    counts.framing = counter(icount.frame);
    counts.breaks = counter(icount.brk);
    return counts;
  }
};

}  // namespace

std::unique_ptr<ErrorCounterSource> makeDriverErrorCounters() { return std::make_unique<DriverErrorCounters>(); }

std::uint32_t errorFlagsBetween(const ErrorCounts& before, const ErrorCounts& after) {
  // Any change counts: a counter that wrapped round reads lower, yet it grew.
  std::uint32_t flags = 0;
  if (after.bufferOverflow != before.bufferOverflow) flags |= kBufferOverflow;
  if (after.overrun != before.overrun) flags |= kOverrun;
  if (after.parity != before.parity) flags |= kParityError;
  if (after.framing != before.framing) flags |= kFramingError;
  if (after.breaks != before.breaks) flags |= kBreak;
  return flags;
}

}  // namespace battery::serial
