// The texts for byte counts and durations shown across the main window and its windows. They
// are never translated.
#pragma once

#include <cstdint>
#include <string>

namespace ostrel {

// "{n} Bytes" below 1 KiB, else KB, MB or GB (powers of 1024) with two decimals, an exact half
// going to the even digit; there is no TB step.
std::string format_size(std::uint64_t bytes);

// "{s} sec", "{m} min {s} sec", or from one hour on "{h} hour(s) {m} min"; no day step.
std::string format_duration(std::uint64_t seconds);

// A speed in bytes per second as "{:.2} KB/sec" below 1 MiB/s, else "{:.2} MB/sec"; empty below
// 1 B/s (and for a speed that is not a number).
std::string transfer_rate_text(double bytes_per_second);

}  // namespace ostrel
