// What every benchmark program prints, on every system: order statistics of
// a sample and result rows ("| metric | value | goal |") on standard output,
// which scripts/bench gathers into one table.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace battery::bench {

// The clock every benchmark time-stamps with (SerialPort's too).
using Clock = std::chrono::steady_clock;

// Order statistics of a sample (linear interpolation between ranks).
struct Summary {
  double min = 0, median = 0, p99 = 0, max = 0;
  std::size_t count = 0;
};
Summary summarize(std::vector<double> values);
// "min / median / p99 / max" with `decimals` places and a unit.
std::string formatSummary(const Summary& s, int decimals, std::string_view unit);
double toMs(Clock::duration d);

// Prints one result row on standard output.
void row(std::string_view metric, std::string_view value, std::string_view goal);

std::string fixed(double value, int decimals);

}  // namespace battery::bench
