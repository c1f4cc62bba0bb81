// Test data for floods and bursts on the line.
#pragma once

#include <cstddef>
#include <string>

namespace battery::test {

// `size` bytes of every value without a short period, so that a lost, doubled
// or reordered stretch shows in a comparison. 1 MiB unless told otherwise.
inline std::string floodBytes(std::size_t size = std::size_t{1} << 20) {
  std::string flood(size, '\0');
  for (std::size_t i = 0; i < flood.size(); ++i) flood[i] = static_cast<char>((i * 131) ^ (i >> 8));
  return flood;
}

}  // namespace battery::test
