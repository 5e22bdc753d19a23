// Shared pieces of the stream-download tests: temporary folders, media made by ffmpeg, a
// test server that serves a folder, downloads to run jobs on, and the outside checks
// (ffprobe, ffmpeg decoding, openssl) whose output we compare against.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/shared_download.h"
#include "platform/spawn.h"
#include "support/temp_dir.h"
#include "support/test_files.h"
#include "support/test_server.h"

extern char** environ;

namespace ostrel::test {

namespace fs = std::filesystem;

// Byte equality without printing megabytes of binary on a mismatch.
inline ::testing::AssertionResult same_bytes(const std::string& got, const std::string& expected) {
    if (got == expected) return ::testing::AssertionSuccess();
    std::size_t i = 0;
    while (i < got.size() && i < expected.size() && got[i] == expected[i]) ++i;
    return ::testing::AssertionFailure() << "got " << got.size() << " bytes, expected " << expected.size()
                                         << ", first difference at offset " << i;
}

struct RunResult {
    int exit_code = -1;
    std::string output;  // standard output and standard error together
};

// Runs a program (no shell) with both output streams collected through a file.
inline RunResult run_program(const std::vector<std::string>& argv, const fs::path& log) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    RunResult r;
    if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&fa);
    r.output = read_file(log);
    return r;
}

// Adds every file of a folder to the server under prefix + "/" + name.
inline void serve_folder(TestServer& srv, const fs::path& dir, const std::string& prefix) {
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) srv.add_file(prefix + "/" + e.path().filename().string(), read_file(e.path()));
}

// The partial name of a stream download swapped while its job runs: for another file, or for a
// symlink to one. Each case has a folder of its own and a file of the user's that must stay as
// it is.
struct PartialSwap {
    const char* what;
    bool symlink;
    fs::path folder;
    fs::path victim;

    // Puts the stranger in place of the partial file at `part`.
    void apply(const fs::path& part) const {
        fs::remove(part);
        if (symlink)
            fs::create_symlink(victim, part);
        else
            fs::copy_file(victim, part);
    }
    // The user's file, and the file now under the partial name, hold what they held.
    void expect_untouched(const fs::path& part) const {
        EXPECT_TRUE(read_file(victim) == "the user's own file") << "written through the swapped-in name";
        EXPECT_TRUE(read_file(part) == "the user's own file") << "the file put in its place was written";
    }
};

inline std::vector<PartialSwap> partial_swaps(const fs::path& root) {
    std::vector<PartialSwap> swaps;
    for (const bool symlink : {false, true}) {
        const char* kind = symlink ? "link" : "file";
        PartialSwap s{symlink ? "a symlink" : "another file", symlink, root / kind,
                      root / (std::string("victim-") + kind)};
        fs::create_directories(s.folder);
        write_file(s.victim, "the user's own file");
        swaps.push_back(std::move(s));
    }
    return swaps;
}

inline SharedDownloadPtr make_download(const std::string& url, const std::string& file_name, const fs::path& save_dir) {
    Download d;
    d.id = 7;
    d.url = url;
    d.file_name = file_name;
    d.save_dir = save_dir;
    d.status = DownloadStatus::Connecting;
    d.message = "Connecting...";
    d.in_queue = true;
    return std::make_shared<SharedDownload>(std::move(d));
}

// "codec_type=video,duration=3.0" lines of ffprobe for each stream, and the container duration.
struct ProbeSummary {
    std::vector<std::string> stream_types;
    double duration = 0;
};

inline ProbeSummary ffprobe(const fs::path& file, const fs::path& scratch) {
    auto r = run_program({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type:format=duration", "-of",
                          "default=noprint_wrappers=1", file.string()},
                         scratch / "ffprobe.log");
    ProbeSummary s;
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("codec_type=")) s.stream_types.push_back(line.substr(11));
        if (line.starts_with("duration=")) s.duration = std::atof(line.c_str() + 9);
    }
    return s;
}

// What ffmpeg reports while decoding the whole file (empty for a clean file).
inline std::string decode_errors(const fs::path& file, const fs::path& scratch) {
    auto r = run_program({"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-f", "null", "-"},
                         scratch / "decode.log");
    if (r.exit_code != 0 && r.output.empty()) return "ffmpeg exit code " + std::to_string(r.exit_code);
    return r.output;
}

// Makes media with ffmpeg: 320x240 test picture and a sine tone, `seconds` long, then the
// given output arguments.
inline bool make_media(double seconds, const std::vector<std::string>& output_args, const fs::path& scratch) {
    std::string d = std::to_string(seconds);
    std::vector<std::string> argv = {"ffmpeg",
                                     "-nostdin",
                                     "-v",
                                     "error",
                                     "-y",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "testsrc=size=320x240:rate=24:duration=" + d,
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "sine=frequency=440:duration=" + d,
                                     "-c:v",
                                     "libx264",
                                     "-preset",
                                     "ultrafast",
                                     "-g",
                                     "12",
                                     "-c:a",
                                     "aac"};
    argv.insert(argv.end(), output_args.begin(), output_args.end());
    auto r = run_program(argv, scratch / "ffmpeg.log");
    if (r.exit_code != 0) ADD_FAILURE() << "ffmpeg failed: " << r.output;
    return r.exit_code == 0;
}

// Media made once per build and shared by the test processes (ctest runs every test case in a
// process of its own): made under a lock into a temporary folder, then renamed into place.
// Change the name when the way the media is made changes.
inline fs::path shared_media(const std::string& name, const std::function<bool(const fs::path&)>& make) {
    const fs::path root = fs::path(OSTREL_BINARY_DIR) / "test-media";
    const fs::path dir = root / name;
    if (fs::exists(dir)) return dir;
    fs::create_directories(root);
    int lock = ::open((root / (name + ".lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock >= 0) flock(lock, LOCK_EX);
    if (!fs::exists(dir)) {
        std::string tmpl = (root / (name + ".tmp-XXXXXX")).string();
        if (mkdtemp(tmpl.data())) {
            if (make(tmpl)) {
                std::error_code ec;
                fs::rename(tmpl, dir, ec);
            }
            std::error_code ec;
            fs::remove_all(tmpl, ec);
        }
    }
    if (lock >= 0) ::close(lock);
    return dir;
}

}  // namespace ostrel::test
