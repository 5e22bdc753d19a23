/*
 * Checks format_size and format_duration against tables of inputs and expected text, naming the
 * input in each failure.
 */
#include <gtest/gtest.h>

#include "app/core/display_format.h"

namespace ostrel {
namespace {

TEST(DisplayFormat, Sizes) {
    // The unit changes only at each next power of 1024, and GB is the largest unit: 1048575 / 1024
    // = 1023.999 rounds to "1024.00 KB".
    const struct {
        std::uint64_t n;
        const char* text;
    } cases[] = {
        {0, "0 Bytes"},          {1023, "1023 Bytes"},       {1024, "1.00 KB"},
        {1536, "1.50 KB"},       {1152, "1.12 KB"},  // 1.125: the exact half goes to the even digit
        {1048575, "1024.00 KB"}, {1048576, "1.00 MB"},       {1073741823, "1024.00 MB"},
        {1073741824, "1.00 GB"}, {5ull << 40, "5120.00 GB"}, {UINT64_MAX, "17179869184.00 GB"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_size(c.n), c.text) << c.n;
}

// Hours drop the seconds and never roll into days: 90061 s is 25 h, 1 min and 1 s, so it reads "25
// hour(s) 1 min".
TEST(DisplayFormat, Durations) {
    const struct {
        std::uint64_t s;
        const char* text;
    } cases[] = {
        {0, "0 sec"},
        {59, "59 sec"},
        {60, "1 min 0 sec"},
        {3599, "59 min 59 sec"},
        {3600, "1 hour(s) 0 min"},
        {3661, "1 hour(s) 1 min"},
        {90061, "25 hour(s) 1 min"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_duration(c.s), c.text) << c.s;
}

}  // namespace
}  // namespace ostrel
