// Order statistics and result rows; plain C++ so every system's benchmarks share them.
#include "bench/results.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace battery::bench {

namespace {

// Needs a sorted, non-empty sample, since size() - 1 wraps around at zero; summarize() sees to
// both.
double percentile(const std::vector<double>& sorted, double p) {
  // Ranks count from 0: with 40 values, p = 0.99 gives 38.61, so the result lies 61 % of the way
  // from sorted[38] to sorted[39].
  const double rank = p * static_cast<double>(sorted.size() - 1);
  const auto low = static_cast<std::size_t>(std::floor(rank));
  // Keeps the upper index in range when the rank is already the last one, as with a single value.
  const std::size_t high = std::min(low + 1, sorted.size() - 1);
  return sorted[low] + (sorted[high] - sorted[low]) * (rank - static_cast<double>(low));
}

}  // namespace

// Takes a copy, so sorting leaves the caller's order alone; an empty sample returns zeros with
// count 0.
Summary summarize(std::vector<double> values) {
  Summary s;
  s.count = values.size();
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  s.min = values.front();
  s.max = values.back();
  s.median = percentile(values, 0.5);
  s.p99 = percentile(values, 0.99);
  return s;
}

// Text beyond 63 characters is cut off.
std::string fixed(double value, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

std::string formatSummary(const Summary& s, int decimals, std::string_view unit) {
  if (s.count == 0) return "no samples";
  return fixed(s.min, decimals) + " / " + fixed(s.median, decimals) + " / " + fixed(s.p99, decimals) + " / " +
         fixed(s.max, decimals) + " " + std::string(unit);
}

double toMs(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void row(std::string_view metric, std::string_view value, std::string_view goal) {
  // A string_view need not end in a null, so each length goes along as an int precision.
  std::printf("| %.*s | %.*s | %.*s |\n", static_cast<int>(metric.size()), metric.data(),
              static_cast<int>(value.size()), value.data(), static_cast<int>(goal.size()), goal.data());
  // Piped output is block-buffered; flushing hands over each row at once.
  std::fflush(stdout);
}

}  // namespace battery::bench
