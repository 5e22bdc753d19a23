// Shared pieces of the application tests: a window host that records what the logic asks of
// it, temporary folders, and stub programs on PATH that log how they were started.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/core/app_state.h"
#include "app/core/persistence.h"
#include "app/core/window_host.h"
#include "support/engine_events.h"
#include "support/test_files.h"
#include "support/waits.h"
#include "support/temp_dir.h"

namespace ostrel::testing_app {

namespace fs = std::filesystem;

class FakeHost : public WindowHost {
public:
    std::optional<std::string> clipboard;
    bool close_button = false;
    int close_requests = 0;
    int cancels = 0;
    int hides = 0;
    int shows = 0;
    std::vector<bool> on_top;
    std::vector<std::chrono::milliseconds> repaints;
    int screenshot_requests = 0;
    std::optional<RgbaImage> screenshot;
    FrameKeys frame_keys;
    int quota_windows = 0;
    bool press_quota_ok = false;
    std::vector<std::pair<std::string, std::uint64_t>> countdowns;
    bool press_cancel = false;
    std::vector<std::string> clipboard_writes;  // every text put on the clipboard, in order
    std::vector<Theme> themes;                  // every theme whose look was installed, in order

    std::optional<std::string> clipboard_text() override { return clipboard; }
    void set_clipboard_text(const std::string& text) override {
        clipboard = text;
        clipboard_writes.push_back(text);
    }
    // Recorded; where the windows are linked the look is also installed on the ImGui context.
    void apply_theme(Theme theme) override;
    bool close_requested() override { return close_button; }
    void cancel_close() override {
        ++cancels;
        close_button = false;
    }
    void request_close() override { ++close_requests; }
    void show_and_focus() override { ++shows; }
    void set_always_on_top(bool on) override { on_top.push_back(on); }
    void hide_to_tray() override { ++hides; }
    void request_repaint_after(std::chrono::milliseconds d) override { repaints.push_back(d); }
    void request_screenshot() override { ++screenshot_requests; }
    std::optional<RgbaImage> take_screenshot() override {
        auto s = std::move(screenshot);
        screenshot.reset();
        return s;
    }
    FrameKeys keys() override { return frame_keys; }
    bool quota_window(std::uint64_t, std::uint64_t) override {
        ++quota_windows;
        return press_quota_ok;
    }
    bool countdown_window(std::string_view name, std::uint64_t left) override {
        countdowns.emplace_back(std::string(name), left);
        return press_cancel;
    }
    // Defined once per test program: the floating stand-in where the windows are linked
    // (fake_host_drawn.cpp), a failure in the core's tests (core/fake_host_core.cpp).
    bool native_window(const NativeWindowSpec& spec, const std::function<void()>& contents) override;
};

// Waits for the saves handed to the saver's thread, then takes their outcome as the next frame
// would.
inline void wait_for_saves(AppState& app) {
    app.saver->wait_idle();
    take_save_outcome(app);
}

// The file's inode: each save replaces the state file, so an unchanged inode means nothing was
// written.
inline ino_t inode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_ino;
}

// Whether the state file is on disk once the saves handed to the saver's thread have ended.
inline bool state_file_written(AppState& app) {
    wait_for_saves(app);
    return app.state_path && fs::exists(*app.state_path);
}

// Removes a test's temporary folder once the saves handed to the saver's thread have ended: a
// save still running would write into the folder while it goes.
inline void remove_after_saves(AppState& app, const fs::path& dir) {
    wait_for_saves(app);
    test::remove_folder(dir);
}

// A temporary folder that goes when the running test ends, passed or failed.
inline fs::path make_temp_dir() { return test::test_folder(); }

// A fresh temporary folder made the home of everything the program keeps (HOME and the XDG
// folders), with the variables that would point elsewhere unset, for as long as it lives; the
// variables it changed are put back as they were when it goes (a later test must not write into
// a home that is gone).
class TempHome {
public:
    TempHome() : path_(make_temp_dir()) {
        for (const char* name : kNames) {
            const char* v = getenv(name);
            saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
        }
        unsetenv("APPDATA");
        setenv("HOME", path_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (path_ / ".config").c_str(), 1);
        setenv("XDG_DATA_HOME", (path_ / ".local/share").c_str(), 1);
        unsetenv("QVR_SHOT_DATA");
        unsetenv("QVR_LANG");
    }
    ~TempHome() {
        for (std::size_t i = 0; i < std::size(kNames); ++i) {
            if (saved_[i])
                setenv(kNames[i], saved_[i]->c_str(), 1);
            else
                unsetenv(kNames[i]);
        }
        test::remove_folder(path_);
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;
    const fs::path& path() const { return path_; }

private:
    static constexpr const char* kNames[] = {"APPDATA",       "HOME",          "XDG_CONFIG_HOME",
                                             "XDG_DATA_HOME", "QVR_SHOT_DATA", "QVR_LANG"};
    fs::path path_;
    std::vector<std::optional<std::string>> saved_;
};

using test::read_file;
using test::write_file;

// Stub programs: each logs "name arg1 arg2 ..." (one line per start, arguments separated by
// a unit separator) into dir/calls.log. PATH is replaced by dir only.
class PathStubs {
public:
    explicit PathStubs(const std::vector<std::string>& names) : dir_(make_temp_dir()) {
        for (const auto& n : names) {
            const fs::path p = dir_ / n;
            std::ofstream(p) << "#!/bin/sh\n"
                             << "out=\"" << n << "\"\n"
                             << "for a in \"$@\"; do out=\"$out\037$a\"; done\n"
                             << "printf '%s\\n' \"$out\" >> \"" << (dir_ / "calls.log").string() << "\"\n";
            fs::permissions(p, fs::perms::owner_all);
        }
        old_path_ = getenv("PATH") ? getenv("PATH") : "";
        setenv("PATH", (dir_.string() + ":/bin:/usr/bin").c_str(), 1);
    }
    ~PathStubs() { setenv("PATH", old_path_.c_str(), 1); }

    // Every logged start, split into words; waits (bounded) for at least `want` of them, woken
    // by each write into the stubs' folder.
    std::vector<std::vector<std::string>> calls(std::size_t want = 0) const {
        std::vector<std::vector<std::string>> out;
        test::wait_in_folder(dir_, [&] {
            out.clear();
            std::istringstream in(read_file(dir_ / "calls.log"));
            std::string line;
            while (std::getline(in, line)) {
                std::vector<std::string> words;
                std::string w;
                for (char c : line) {
                    if (c == '\037') {
                        words.push_back(w);
                        w.clear();
                    } else {
                        w += c;
                    }
                }
                words.push_back(w);
                out.push_back(words);
            }
            return out.size() >= want;
        });
        return out;
    }
    const fs::path& dir() const { return dir_; }

private:
    fs::path dir_;
    std::string old_path_;
};

// A clock the test moves by hand.
struct ManualClock {
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1000);
    std::string hhmm = "07:58";
    AppClock clock() {
        AppClock c;
        c.now = [this] { return now; };
        c.local_hhmm = [this] { return hhmm; };
        return c;
    }
};

// Waits for the open add window's probe to answer and to let go of its channel (its thread's
// last act), so that no probe thread outlives the test.
inline void finish_probe(AppState& app) {
    if (!app.add_dialog || !app.add_dialog->probe_rx) return;
    auto& rx = *app.add_dialog->probe_rx;
    auto r = rx.recv_for(test::kEventLimit);
    EXPECT_TRUE(r.has_value()) << "the probe did not answer";
    EXPECT_FALSE(rx.recv_for(test::kEventLimit).has_value());
    EXPECT_TRUE(rx.disconnected()) << "the probe thread still holds its channel";
}

// Waits until the download the test started has left Connecting and Downloading (the engine's
// job-end and record-change hooks wake the wait), so that no job outlives the test.
inline void wait_job_end(const SharedDownloadPtr& h) {
    test::EngineEvents events;
    EXPECT_TRUE(events.wait_until(*h, [](const Download& d) { return !is_running(d.status); }));
}

inline SharedDownloadPtr add_record(AppState& app, std::uint64_t id, DownloadStatus st, bool in_queue = false,
                                    std::uint32_t queue_id = 0, Category cat = Category::General) {
    Download d;
    d.id = id;
    d.url = "http://127.0.0.1:9/file" + std::to_string(id) + ".bin";
    d.file_name = "file" + std::to_string(id) + ".bin";
    d.status = st;
    d.in_queue = in_queue;
    d.queue_id = queue_id;
    d.category = cat;
    auto h = std::make_shared<SharedDownload>(std::move(d));
    app.downloads.push_back(h);
    ++app.list_generation;
    return h;
}

}  // namespace ostrel::testing_app
