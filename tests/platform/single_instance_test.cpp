// Single instance: two real processes, one lock and one socket in a private runtime folder.
#include "platform/single_instance.h"

#include "platform/child_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

using namespace std::chrono_literals;
using ostrel::test::ChildProcess;

namespace {

class SingleInstance : public ::testing::Test {
protected:
    void SetUp() override { setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1); }

    // Starts the first instance and waits until it is ready; collects what it said before.
    std::unique_ptr<ChildProcess> start_first(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> argv = {SINGLE_INSTANCE_PROBE};
        argv.insert(argv.end(), extra.begin(), extra.end());
        auto child = std::make_unique<ChildProcess>(argv);
        EXPECT_TRUE(child->started());
        said_.clear();
        for (int i = 0; i < 20; ++i) {
            auto line = child->read_line(10s);
            if (!line) break;
            said_.push_back(*line);
            if (*line == "ready") break;
        }
        return child;
    }

    ostrel::test::TempDir tmp_;
    std::string dir_ = tmp_.str();
    std::vector<std::string> said_;
};

}  // namespace

TEST_F(SingleInstance, SecondStartEndsAtOnceAndTheFirstIsAskedToShow) {
    auto first = start_first();
    ASSERT_EQ(said_, (std::vector<std::string>{"first", "ready"}));  // nothing inheritable
    EXPECT_EQ(ostrel::platform::single_instance_lock_path(), dir_ + "/OstrelDownloadManager.lock");

    struct stat st;
    ASSERT_EQ(lstat((dir_ + "/OstrelDownloadManager.sock").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    for (int round = 0; round < 2; ++round) {
        ChildProcess second({SINGLE_INSTANCE_PROBE});
        ASSERT_TRUE(second.started());
        // A later start must end promptly (generous bound for a loaded machine).
        auto code = second.wait_exit(3s);
        ASSERT_TRUE(code.has_value()) << "the second start did not end";
        EXPECT_EQ(*code, 0);
        EXPECT_EQ(first->read_line(5s).value_or("<nothing>"), "show");
    }
}

TEST_F(SingleInstance, AfterTheFirstEndsTheNextStartIsFirst) {
    {
        auto first = start_first();
        ASSERT_FALSE(said_.empty());
        EXPECT_EQ(said_[0], "first");
        first->close_stdin();
        ASSERT_EQ(first->wait_exit(5s).value_or(-1), 0);
    }
    // The stale socket is replaced; the new first instance gets show requests.
    auto again = start_first();
    ASSERT_FALSE(said_.empty());
    EXPECT_EQ(said_[0], "first");
    ChildProcess second({SINGLE_INSTANCE_PROBE});
    EXPECT_EQ(second.wait_exit(3s).value_or(-1), 0);
    EXPECT_EQ(again->read_line(5s).value_or("<nothing>"), "show");
}

TEST_F(SingleInstance, RequestBeforeTheHandlerIsSetIsDropped) {
    auto first = start_first({"--no-handler"});
    ASSERT_FALSE(said_.empty());
    ChildProcess second({SINGLE_INSTANCE_PROBE});
    EXPECT_EQ(second.wait_exit(3s).value_or(-1), 0);
    EXPECT_FALSE(first->read_line(500ms).has_value());
}

// A show handler that throws still has the connection closed: the asking side sees the end of
// the connection instead of waiting on it, and the next request is served as well.
TEST_F(SingleInstance, ConnectionIsClosedWhenTheHandlerThrows) {
    auto first = start_first({"--throwing-handler"});
    ASSERT_FALSE(said_.empty());
    for (int round = 0; round < 2; ++round) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = ostrel::platform::single_instance_socket_path();
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
        ASSERT_EQ(write(fd, "show\n", 5), 5);
        EXPECT_EQ(first->read_line(5s).value_or("<nothing>"), "show");
        pollfd p{fd, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 10000), 1) << "the connection was left open";
        char c;
        EXPECT_EQ(read(fd, &c, 1), 0);
        close(fd);
    }
}

TEST_F(SingleInstance, FallsBackToAPerUserFileInTmp) {
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(ostrel::platform::single_instance_lock_path(),
              "/tmp/OstrelDownloadManager-" + std::to_string(getuid()) + ".lock");
    EXPECT_EQ(ostrel::platform::single_instance_socket_path(),
              "/tmp/OstrelDownloadManager-" + std::to_string(getuid()) + ".sock");
}

// Two logins (or a container) on one home folder: each program has its own runtime folder, so
// the runtime lock cannot see the other. The lock beside the state file does: the second program
// hands over to the first, or, when it cannot reach it, ends with a message. It never runs beside
// the first.
TEST_F(SingleInstance, ASecondProgramOnTheSameListNeverRunsBesideTheFirst) {
    const std::string state = dir_ + "/home/OstrelDownloadManager/downloads.json";
    auto first = start_first({"--state", state});
    ASSERT_FALSE(said_.empty());
    ASSERT_EQ(said_[0], "first");
    struct stat st;
    ASSERT_EQ(stat((state + ".lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const ostrel::test::TempDir other_tmp;
    const std::string other_runtime = other_tmp.str();
    setenv("XDG_RUNTIME_DIR", other_runtime.c_str(), 1);
    {
        ChildProcess second({SINGLE_INSTANCE_PROBE, "--state", state});
        ASSERT_TRUE(second.started());
        EXPECT_EQ(second.read_line(3s).value_or("<nothing>"), "<nothing>") << "the second program ran";
        EXPECT_EQ(second.wait_exit(5s).value_or(-1), 0);
        EXPECT_EQ(first->read_line(5s).value_or("<nothing>"), "show");
    }
    // The first program's show socket is out of reach (another container): the second says so.
    std::filesystem::remove(dir_ + "/OstrelDownloadManager.sock");
    {
        ChildProcess second({SINGLE_INSTANCE_PROBE, "--state", state});
        ASSERT_TRUE(second.started());
        EXPECT_EQ(second.wait_exit(5s).value_or(-1), 3);
        EXPECT_EQ(second.read_line(1s).value_or("<nothing>"), "<nothing>");
    }
    // Another list is another matter: a program on it runs.
    {
        ChildProcess third({SINGLE_INSTANCE_PROBE, "--state", other_runtime + "/downloads.json"});
        ASSERT_TRUE(third.started());
        EXPECT_EQ(third.read_line(10s).value_or("<nothing>"), "first");
        third.close_stdin();
        EXPECT_EQ(third.wait_exit(5s).value_or(-1), 0);
    }
    first->close_stdin();
    EXPECT_EQ(first->wait_exit(5s).value_or(-1), 0);
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
}

// A lock file that cannot be locked lets nobody see a second program on the list: when it is a
// folder, a symlink, a pipe or another user's file, the program says why and does not run on
// that list. A plain file (or none yet) is taken.
TEST_F(SingleInstance, ALockFileThatCannotBeTakenStopsTheProgram) {
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        std::function<void(const std::string& lock)> arrange;
        const char* reason;  // nullptr: the lock is held
    };
    const Case cases[] = {
        {"no lock file yet", [](const std::string&) {}, nullptr},
        {"a plain file left by an earlier run", [](const std::string& l) { std::ofstream(l) << "x"; }, nullptr},
        {"a folder", [](const std::string& l) { fs::create_directory(l); }, "Is a directory"},
        {"a symlink to a file",
         [this](const std::string& l) {
             std::ofstream(dir_ + "/target") << "";
             fs::create_symlink(dir_ + "/target", l);
         },
         "Too many levels of symbolic links"},
        {"a dangling symlink", [this](const std::string& l) { fs::create_symlink(dir_ + "/nowhere", l); },
         "Too many levels of symbolic links"},
        {"a pipe", [](const std::string& l) { ASSERT_EQ(mkfifo(l.c_str(), 0600), 0); }, "it is not a regular file"},
        {"another user's file",
         [](const std::string& l) {
             std::ofstream(l) << "";
             if (getuid() == 0) {
                 ASSERT_EQ(chown(l.c_str(), 65534, 65534), 0);
             }
         },
         "it belongs to another user"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what) == "another user's file" && getuid() != 0) continue;  // needs chown
        // Each case in a child: a lock that is held stays held for the life of the process.
        const std::string state = dir_ + "/list" + std::to_string(++n) + "/downloads.json";
        fs::create_directories(fs::path(state).parent_path());
        c.arrange(state + ".lock");
        ChildProcess p({SINGLE_INSTANCE_PROBE, "--state", state});
        ASSERT_TRUE(p.started());
        if (!c.reason) {
            EXPECT_EQ(p.read_line(10s).value_or("<nothing>"), "first");
            p.close_stdin();
            EXPECT_EQ(p.wait_exit(10s).value_or(-1), 0);
        } else {
            EXPECT_EQ(p.read_line(10s).value_or("<nothing>"),
                      "refused Cannot lock the download list: " + state + ".lock: " + c.reason);
            EXPECT_EQ(p.wait_exit(10s).value_or(-1), 4) << "it ran on a list it could not lock";
        }
        fs::remove_all(fs::path(state).parent_path());
        std::error_code ec;
        fs::remove(dir_ + "/target", ec);
        fs::remove(dir_ + "/OstrelDownloadManager.sock", ec);
    }
}

// Log-out (SIGTERM), Ctrl+C (SIGINT) and a closed terminal (SIGHUP) reach the program's handler
// instead of ending the process on the spot, so that it can exit in order; the single-instance
// listener thread, started after, never takes them either.
TEST_F(SingleInstance, ExitSignalsReachTheHandlerInsteadOfEndingTheProcess) {
    auto first = start_first({"--signals"});
    ASSERT_FALSE(said_.empty());
    ASSERT_EQ(said_[0], "first");
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        ASSERT_EQ(::kill(first->pid(), sig), 0);
        EXPECT_EQ(first->read_line(5s).value_or("<nothing>"), "exit asked") << sig;
    }
    first->close_stdin();
    EXPECT_EQ(first->wait_exit(5s).value_or(-1), 0);
}
