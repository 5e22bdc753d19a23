// Runs the real program for end-to-end tests: a temporary home with its own runtime, config
// and data folders, the state file written beforehand, the program started under the test's
// display (or xvfb-run when there is none) in a process group of its own, and ended with the
// whole group. Each start gives the program a socket of the run's own in NOTIFY_SOCKET, where it
// says when it is ready, as it would to a service manager.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_files.h"
#include "support/waits.h"
#include "model/model.h"
#include "support/temp_dir.h"

extern char** environ;

namespace ostrel::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline const std::string kProgram = std::string(OSTREL_BINARY_DIR) + "/ostrel";

using test::read_file;
using test::write_file;

using test::wait_in_folder;

class ProgramRun {
public:
    ProgramRun() {
        home_ = root_ / "home";
        fs::create_directories(home_);
        fs::create_directories(root_ / "run");
        fs::permissions(root_ / "run", fs::perms::owner_all);
    }
    // A run on another run's home folder (the same download list) with a runtime folder of its
    // own, as a second login on the same home would have.
    explicit ProgramRun(const fs::path& shared_home) : ProgramRun() { home_ = shared_home; }
    ~ProgramRun() {
        stop();
        if (notify_fd_ >= 0) close(notify_fd_);
    }
    // Runs another build of the program (one with a test hook of its own) instead of kProgram.
    void use_program(const std::string& path) { program_ = path; }
    const fs::path& root() const { return root_; }
    const fs::path& home() const { return home_; }
    fs::path state_path() const { return home_ / "OstrelDownloadManager" / "downloads.json"; }

    // Starts the program with the given arguments and extra environment entries.
    void start(const std::vector<std::string>& args = {}, const std::vector<std::string>& extra_env = {}) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string kv(*e);
            for (const char* drop : {"HOME=", "APPDATA=", "XDG_RUNTIME_DIR=", "XDG_CONFIG_HOME=", "XDG_DATA_HOME=",
                                     "QVR_SHOT_DATA=", "QVR_LANG=", "NOTIFY_SOCKET="})
                if (kv.rfind(drop, 0) == 0) goto skip;
            env.push_back(kv);
        skip:;
        }
        env.push_back("HOME=" + home_.string());
        env.push_back("XDG_RUNTIME_DIR=" + (root_ / "run").string());
        env.push_back("XDG_CONFIG_HOME=" + (home_ / ".config").string());
        env.push_back("XDG_DATA_HOME=" + (home_ / ".local/share").string());
        ASSERT_NO_FATAL_FAILURE(open_notify_socket());
        env.push_back("NOTIFY_SOCKET=" + notify_path().string());
        for (const auto& e : extra_env) env.push_back(e);

        std::vector<std::string> argv;
        const char* display = getenv("DISPLAY");
        if (!display || !*display) argv = {"xvfb-run", "-a", "-s", "-screen 0 1280x1024x24"};
        argv.push_back(program_);
        for (const auto& a : args) argv.push_back(a);

        std::vector<char*> cargv, cenv;
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        for (auto& e : env) cenv.push_back(e.data());
        cenv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 2, (root_ / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        pid_t pid = 0;
        const int rc = posix_spawnp(&pid, cargv[0], &fa, &attr, cargv.data(), cenv.data());
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&fa);
        ASSERT_EQ(rc, 0) << "cannot start " << argv[0];
        pid_ = pid;
        pgid_ = pid;
    }

    // Waits for the program to end by itself; its exit code, or -1 after the limit.
    int wait_exit(std::chrono::milliseconds limit = 60s) {
        if (pid_ <= 0 || !test::wait_process_end(pid_, limit)) return -1;
        int status = 0;
        if (waitpid(pid_, &status, 0) != pid_) return -1;
        pid_ = -1;
        end_group();  // whatever the wrapper left behind (its X server)
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // Ends the program's group; returns once the program itself has ended (and so let go of
    // its port), also when pid() is a wrapper that ends first.
    void stop() {
        if (pid_ <= 0) {
            end_group();
            return;
        }
        const pid_t program = program_pid();
        std::optional<test::ProcessWatch> wrapped;
        if (program > 0 && program != pid_) wrapped.emplace(program);
        kill(-pid_, SIGTERM);
        if (wait_exit(5s) == -1 && pid_ > 0) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
        if (wrapped && !wrapped->ended(5s)) {
            wrapped->kill(SIGKILL);
            wrapped->ended();
        }
    }

    // Waits for the program's ready notice: its bridge listens and serves the settings of its
    // list. A program that ends first, or no notice within the limit, fails with the program's
    // error output.
    ::testing::AssertionResult wait_ready(std::chrono::milliseconds limit = test::kEventLimit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            char buf[4096];
            ssize_t n;
            while ((n = recv(notify_fd_, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
                std::istringstream lines(std::string(buf, static_cast<std::size_t>(n)));
                for (std::string line; std::getline(lines, line);)
                    if (line == "READY=1") return ::testing::AssertionSuccess();
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // A notice sent just before the end makes the socket readable too, and is read first.
            const auto woke = left.count() > 0 ? test::ProcessWatch(pid_).wait(notify_fd_, left) : test::Woke::Limit;
            if (woke == test::Woke::Readable) continue;
            return ::testing::AssertionFailure()
                   << (woke == test::Woke::ProcessEnded ? "the program ended before it was ready"
                                                        : "the program did not say it was ready")
                   << "; its error output:\n"
                   << stderr_text();
        }
    }

    pid_t pid() const { return pid_; }
    // The program's own process (pid() may be the xvfb-run wrapper), or -1.
    pid_t program_pid() const {
        if (pgid_ <= 0) return -1;
        for (const auto& e : fs::directory_iterator("/proc")) {
            const std::string name = e.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            const pid_t p = static_cast<pid_t>(std::stol(name));
            std::error_code ec;
            if (fs::read_symlink(e.path() / "exe", ec) != fs::canonical(program_, ec) || getpgid(p) != pgid_) continue;
            return p;
        }
        return -1;
    }
    // What the program wrote to standard error so far.
    std::string stderr_text() const { return read_file(root_ / "stderr.txt"); }

private:
    void end_group() {
        if (pgid_ > 0) kill(-pgid_, SIGTERM);
        pgid_ = -1;
    }

    fs::path notify_path() const { return root_ / "notify"; }

    // A fresh socket for each start: nothing an earlier run said is read as this run's.
    void open_notify_socket() {
        if (notify_fd_ >= 0) close(notify_fd_);
        std::error_code ec;
        fs::remove(notify_path(), ec);
        notify_fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(notify_fd_, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = notify_path().string();
        ASSERT_LT(path.size(), sizeof addr.sun_path);
        path.copy(addr.sun_path, path.size());
        ASSERT_EQ(bind(notify_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
    }

    test::TempDir tmp_;
    fs::path root_ = tmp_.path();
    fs::path home_;
    std::string program_ = kProgram;
    pid_t pid_ = -1;
    pid_t pgid_ = -1;
    int notify_fd_ = -1;
};

// Starts the program and waits until it says it is ready; then its bridge must serve settings
// that hold `mark` (the answer comes from this run's program). A port 6800 held by another
// process fails the test.
inline void start_and_wait_for_bridge(ProgramRun& run, const std::string& mark) {
    run.start();
    ASSERT_TRUE(run.wait_ready()) << (run.stderr_text().find("failed to bind") != std::string::npos
                                          ? "port 6800 is held by another process"
                                          : "the program's bridge did not come up");
    httplib::Client c("127.0.0.1", 6800);
    auto r = c.Get("/config");
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    ASSERT_EQ(r->status, 200);
    ASSERT_NE(r->body.find(mark), std::string::npos) << r->body;
}

// Settings for a run driven through the bridge alone: no "Download File Info" window, no
// clipboard watching, downloads under the run's own "dl" folder, and this run's mark among the
// excluded sites, which start_state_and_wait_for_bridge looks for in the served settings.
inline SavedState bridge_run_state(const ProgramRun& run) {
    SavedState st;
    st.settings.show_start_dialog = false;
    st.settings.add_to_queue_only = false;
    st.settings.watch_clipboard = false;
    st.settings.base_dir = run.root() / "dl";
    st.settings.excluded_sites = "e2e-" + run.root().filename().string() + ".example";
    st.next_id = 1;
    return st;
}

// Writes `st` as the run's state file, starts the program and waits until its bridge serves
// these settings.
inline void start_state_and_wait_for_bridge(ProgramRun& run, const SavedState& st) {
    ASSERT_TRUE(save_state_file(run.state_path(), st).has_value());
    ASSERT_NO_FATAL_FAILURE(start_and_wait_for_bridge(run, st.settings.excluded_sites));
}

// Hands `url` to the running program's bridge as the extension would; it must answer ok.
inline void post_add(const std::string& url) {
    httplib::Client c("127.0.0.1", 6800);
    auto r = c.Post("/add", {{"Origin", "chrome-extension://e2e"}}, "{\"url\":\"" + url + "\"}", "application/json");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    ASSERT_EQ(r->body, "{\"ok\":true}");
}

// The state file as the program wrote it, when it reads.
inline std::optional<SavedState> read_state(const fs::path& p) {
    auto r = deserialize_saved_state(read_file(p));
    if (!r) return std::nullopt;
    return *r;
}

}  // namespace ostrel::e2e
