// The downloaded-bytes rule of a download.
#include "model/download.h"

#include <limits>

namespace ostrel {

std::uint64_t downloaded_bytes(const Download& d) {
  if (d.hls) return d.hls->bytes;
  std::uint64_t sum = 0;
  for (const Part& p : d.parts) {
    const std::uint64_t have = p.pos > p.start ? p.pos - p.start : 0;
    if (have > std::numeric_limits<std::uint64_t>::max() - sum) return std::numeric_limits<std::uint64_t>::max();
    sum += have;
  }
  return sum;
}

}  // namespace ostrel
