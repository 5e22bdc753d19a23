/*
 * Turns byte counts, durations and speeds into the fixed texts of the interface, stepping by
 * powers of 1024.
 */
#include "app/core/display_format.h"

#include <cmath>
#include <cstdio>

namespace ostrel {

std::string format_size(std::uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " Bytes";
    const double n = static_cast<double>(bytes);
    double value;
    const char* unit;
    if (bytes < (1ull << 20)) {
        // ldexp divides by an exact power of two: 1536 bytes gives 1.5, shown as "1.50 KB".
        value = std::ldexp(n, -10);
        unit = "KB";
    } else if (bytes < (1ull << 30)) {
        value = std::ldexp(n, -20);
        unit = "MB";
    } else {
        value = std::ldexp(n, -30);
        unit = "GB";
    }
    // printf rounds the exact binary value, so an exact half goes to the even digit.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f %s", value, unit);
    return buf;
}

std::string format_duration(std::uint64_t s) {
    if (s < 60) return std::to_string(s) + " sec";
    if (s < 3600) return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " sec";
    // Seconds are dropped from one hour on: 3725 gives "1 hour(s) 2 min".
    return std::to_string(s / 3600) + " hour(s) " + std::to_string(s % 3600 / 60) + " min";
}

std::string transfer_rate_text(double speed) {
    // Written as a negated comparison so that NaN also gives an empty text, since every comparison
    // with NaN is false.
    if (!(speed >= 1.0)) return {};
    char buf[48];
    if (speed < 1048576.0)
        std::snprintf(buf, sizeof buf, "%.2f KB/sec", speed / 1024.0);
    else
        std::snprintf(buf, sizeof buf, "%.2f MB/sec", speed / 1048576.0);
    return buf;
}

}  // namespace ostrel
