#include "platform/spawn.h"
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace ostrel::platform;

TEST(Spawn, ArgumentsReachTheProgramUnchanged) {
    // Each argument arrives as one word, whatever shell characters it holds.
    const std::vector<std::string> words = {"a b", "it's", "$(touch /tmp/x)", "; rm -rf /", "\"q\""};
    std::vector<std::string> argv = {"printf", "%s\\n"};
    argv.insert(argv.end(), words.begin(), words.end());
    auto r = run_capture(argv);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->exit_code, 0);
    std::string expected;
    for (const auto& w : words) expected += w + "\n";
    EXPECT_EQ(r->output, expected);
}

TEST(Spawn, MissingProgramIsQuietFailure) {
    EXPECT_FALSE(run_capture({"ostrel-no-such-program"}).has_value());
    EXPECT_EQ(run_wait({"ostrel-no-such-program"}), -1);
    EXPECT_FALSE(spawn_detached({"ostrel-no-such-program"}));
    EXPECT_FALSE(program_exists("ostrel-no-such-program"));
    EXPECT_TRUE(program_exists("sh"));
}

TEST(Spawn, ExitCodeAndTimeout) {
    EXPECT_EQ(run_wait({"sh", "-c", "exit 3"}), 3);
    auto r = run_capture({"sleep", "5"}, std::chrono::milliseconds(200));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->exit_code, -1);
}

TEST(Spawn, ChildInheritsNoDescriptorAboveStderr) {
    // A descriptor opened without O_CLOEXEC must still not reach the child.
    int fd = dup2(open("/dev/null", O_RDONLY), 117);
    ASSERT_EQ(fd, 117);
    auto r = run_capture({"sh", "-c", "ls /proc/self/fd"});
    close(fd);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->exit_code, 0);
    EXPECT_NE(r->output.find("0\n"), std::string::npos) << r->output;
    EXPECT_EQ(r->output.find("117\n"), std::string::npos) << r->output;
}
