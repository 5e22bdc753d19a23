// The process-wide state that downloads and probes read outlives the process's static
// destructors: a thread that nobody joins may still read it while a program or a test ends.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/child_process.h"

namespace {

using namespace std::chrono_literals;

// The helper fills that state, starts a thread it never joins and ends normally; the thread reads
// everything once the static destructors have run. Under the address sanitizer a read of anything
// destroyed ends the helper with a heap-use-after-free report instead of exit status 0.
TEST(LateReader, AThreadNobodyJoinsReadsTheDownloadStateAfterTheStaticDestructorsRan) {
    ostrel::test::ChildProcess probe({LATE_READER_PROBE});
    ASSERT_TRUE(probe.started());
    EXPECT_EQ(probe.read_line(60s), std::optional<std::string>("started"));
    const std::optional<std::string> read = probe.read_line(60s);
    ASSERT_TRUE(read.has_value()) << "the thread read nothing after the destructors";
    const std::string expected_fields[] = {
        "read the user agent of the late reader, on the heap",
        "|Basic ",
        "|http://127.0.0.1:9/the-page-of-the-late-reader.html",
        "|the user agent of the late reader, on the heap",  // the shared agent
        "|the user agent of the late reader, on the heap",  // the user-agent setting
        "|the ftp probe of the late reader answered",
        "|the transfer routine of the late reader answered",
        "|noted",
    };
    std::size_t at = 0;
    for (const std::string& field : expected_fields) {
        const std::size_t found = read->find(field, at);
        EXPECT_NE(found, std::string::npos) << "missing \"" << field << "\" in: " << *read;
        if (found != std::string::npos) at = found + field.size();
    }
    EXPECT_EQ(probe.wait_exit(60s), std::optional<int>(0)) << "the helper did not end normally";
}

}  // namespace
