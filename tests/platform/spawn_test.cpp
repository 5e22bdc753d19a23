#include "platform/spawn.h"
#include <fcntl.h>

#include <atomic>

#include "support/test_hooks.h"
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

std::atomic<int> g_starts{0};
void count_start(const std::vector<std::string>&) { ++g_starts; }

// The thread that reaps a helper is made first: with no thread to give, no child is started (so
// none is left unreaped), and the system's text comes back to be told; a program that is not
// there stays a quiet failure.
TEST(Spawn, WithNoThreadToReapItNoChildIsStarted) {
    ostrel::TestHooks hooks;
    g_starts = 0;
    hooks.spawn(count_start);
    hooks.thread_starts(ostrel::TestHooks::no_thread);
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{"sh", "-c", "exit 0"}, std::vector<std::string>{"ostrel-no-such-program"}}) {
        SCOPED_TRACE(argv[0]);
        const Spawned started = spawn_detached(argv);
        ASSERT_FALSE(started);
        EXPECT_FALSE(started.error().missing);
        EXPECT_EQ(failure_to_tell(started), std::optional<std::string>("Resource temporarily unavailable"));
    }
    EXPECT_EQ(g_starts.load(), 0);
    hooks.reset();
    const Spawned missing = spawn_detached({"ostrel-no-such-program"});
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().missing);
    EXPECT_EQ(failure_to_tell(missing), std::nullopt);
    EXPECT_TRUE(spawn_detached({"sh", "-c", "exit 0"}));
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
