// Threads that cannot start or that end: the window that waits for them says so instead of
// waiting for ever. The probe of the "Download File Info" window and the update check are started
// through AppState::start_thread, made to fail here as std::thread fails when the system has no
// thread to give; the bridge's thread ends when it cannot listen. Then every other place that
// starts a thread, with every start failing as the system fails it: each goes on as it should.
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "app/core/add_download.h"
#include "app/core/desktop.h"
#include "app/core/frame_logic.h"
#include "app/core/grabber_scan.h"
#include "app/core/queue_ops.h"
#include "app/core/refresh_check.h"
#include "app/core/user_action.h"
#include "app/core/when_done.h"
#include "app_fixture.h"
#include "engine/download_job.h"
#include "engine/http_download.h"
#include "i18n/shaping.h"
#include "i18n/tr.h"
#include "media/segment_batch.h"
#include "model/rules.h"
#include "platform/exit_signals.h"
#include "platform/file_picker.h"
#include "server/bridge_server.h"
#include "support/test_hooks.h"

namespace ostrel {
namespace {

using namespace testing_app;

constexpr const char* kNoThread = "Resource temporarily unavailable";

// A starter that fails every start, as std::thread does with EAGAIN, and counts the starts asked
// for; the bodies are dropped unrun (with the sending ends they hold).
struct FailingStarter {
    std::shared_ptr<int> asked = std::make_shared<int>(0);
    ThreadStarter starter() const {
        return [asked = asked](ThreadBody) -> std::expected<void, std::string> {
            ++*asked;
            return std::unexpected(std::string(kNoThread));
        };
    }
};

TEST(ThreadFailures, AProbeThatCannotStartIsToldInTheWindow) {
    set_persian_ui(false);
    AppState app;
    FailingStarter failing;
    app.start_thread = failing.starter();
    open_add_dialog(app, "http://127.0.0.1:9/files/report.pdf");
    ASSERT_TRUE(app.add_dialog);
    EXPECT_EQ(*failing.asked, 1);
    // Nothing to wait for: the window shows why there is no file information.
    EXPECT_FALSE(app.add_dialog->probe_rx);
    EXPECT_EQ(app.add_dialog->error, std::optional<std::string>(std::string("Cannot start the check: ") + kNoThread));
    EXPECT_EQ(app.add_dialog->file_name, "report.pdf");  // the window is usable all the same

    // The address window's check of a new address says so too.
    start_refresh_check(app, 7, "http://127.0.0.1:9/other.bin");
    EXPECT_EQ(*failing.asked, 2);
    EXPECT_FALSE(app.refresh_probe);
    EXPECT_EQ(app.info_message, std::optional<std::string>(tr("The new address could not be checked") + ": " +
                                                           "the check could not be started"));
}

TEST(ThreadFailures, AnUpdateCheckThatCannotStartIsToldAndCanBeAskedAgain) {
    set_persian_ui(false);
    AppState app;
    FailingStarter failing;
    app.start_thread = failing.starter();
    const std::string told = std::string("Could not check for updates: Cannot start the check: ") + kNoThread;
    check_for_updates(app);
    EXPECT_FALSE(app.update_rx);
    EXPECT_EQ(app.info_message, std::optional<std::string>(told));
    // The next frames do not replace the message with a wait that never ends ...
    update_result_step(app);
    EXPECT_EQ(app.info_message, std::optional<std::string>(told));
    // ... and the user's next try is a new try, not refused as one under way.
    app.info_message.reset();
    check_for_updates(app);
    EXPECT_EQ(*failing.asked, 2);
    EXPECT_EQ(app.info_message, std::optional<std::string>(told));
}

// The bridge's thread holds the channel's only sending end. While it serves, nothing is said;
// once it has ended (here: its port is taken, so it cannot listen) the status bar's notice is on.
TEST(ThreadFailures, TheEndOfTheBridgeThreadIsNoticed) {
    const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(taken, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    socklen_t len = sizeof at;
    ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&at), &len), 0);
    const std::uint16_t port = ntohs(at.sin_port);

    AppState app;
    auto [tx, rx] = make_channel<AddRequest>();
    app.bridge_rx = std::move(rx);
    bridge_requests_step(app);
    EXPECT_FALSE(app.bridge_stopped) << "the bridge has not ended";

    bool listened = false;
    bridge_server_thread(std::move(tx), {}, port, [&] { listened = true; });  // returns at once
    EXPECT_FALSE(listened);
    bridge_requests_step(app);
    EXPECT_TRUE(app.bridge_stopped);
    bridge_requests_step(app);
    EXPECT_TRUE(app.bridge_stopped) << "the notice stays";
    ::close(taken);

    // A state without a bridge (screenshot mode keeps its own sending end) says nothing.
    AppState shot;
    auto [kept, shot_rx] = make_channel<AddRequest>();
    shot.bridge_rx = std::move(shot_rx);
    bridge_requests_step(shot);
    EXPECT_FALSE(shot.bridge_stopped);
    AppState none;
    bridge_requests_step(none);
    EXPECT_FALSE(none.bridge_stopped);
}

// The starter the program uses runs the body on a thread of its own.
TEST(ThreadFailures, TheProgramsStarterRunsTheBody) {
    auto [tx, rx] = make_channel<int>();
    ASSERT_TRUE(start_detached_thread([tx = std::move(tx)] { tx.send(42); }));
    EXPECT_EQ(rx.recv_for(test::kEventLimit), std::optional<int>(42));
}

std::atomic<int> g_helper_starts{0};
void count_helper_start(const std::vector<std::string>&) { ++g_helper_starts; }

// Every thread start fails as the system fails it when it has no thread to give (a full process
// table, the user's process limit). Desktop programs are stubs on PATH, and every start of a
// helper program is counted.
struct NoThreadToGive : ::testing::Test {
    fs::path dir = make_temp_dir();
    PathStubs stubs{{"xdg-open", "gio", "chromium", "systemctl", "nmcli", "paplay", "canberra-gtk-play", "zenity"}};
    FakeHost host;
    AppState app;
    SharedDownloadPtr done;  // a Complete row, its file in `dir`
    TestHooks hooks;

    NoThreadToGive() {
        set_persian_ui(false);
        g_helper_starts = 0;
        done = add_record(app, 1, DownloadStatus::Complete);
        std::lock_guard lk(done->download_mutex);
        done->download.save_dir = dir;
        write_file(dir / done->download.file_name, "finished");
        hooks.spawn(count_helper_start);
        hooks.thread_starts(TestHooks::no_thread);
    }
    ~NoThreadToGive() override {
        hooks.reset();
        set_persian_ui(false);
        remove_after_saves(app, dir);
    }
    // What the user is told in the information window (empty: nothing).
    std::string told() const { return app.info_message.value_or(""); }
    // How a download ended: "Error: " and its message, or not.
    static std::string ending(const Download& d) {
        return std::string(d.status == DownloadStatus::Error ? "Error: " : "not in Error: ") + d.message;
    }
};

// The places the user asks for something: nothing is started (so no child is left unreaped),
// the program goes on, and the information window says what could not be done and why, in the
// interface's language.
TEST_F(NoThreadToGive, WhatTheUserAskedForIsToldInTheInformationWindow) {
    const std::string no = kNoThread;
    struct Place {
        const char* what;
        std::function<void(NoThreadToGive&)> act;
        std::string told;
    };
    const Place places[] = {
        {"Open on a Complete row", [](NoThreadToGive& f) { carry_out(f.app, f.host, UserAction::OpenFile, 1); },
         "The file could not be opened: " + no},
        {"a double click on a Complete row",
         [](NoThreadToGive& f) { carry_out(f.app, f.host, UserAction::OpenDownload, 1); },
         "The file could not be opened: " + no},
        {"Open folder", [](NoThreadToGive& f) { carry_out(f.app, f.host, UserAction::OpenFolder, 1); },
         "The folder could not be opened: " + no},
        {"Open with (the desktop's list)", [](NoThreadToGive& f) { carry_out(f.app, f.host, UserAction::OpenWith, 1); },
         "The file could not be opened: " + no},
        {"Open with (the chosen application)",
         [](NoThreadToGive& f) {
             open_with_chosen_app(f.app, (f.dir / "file1.bin").string(),
                                  {"viewer.desktop", "Viewer", "/x/viewer.desktop"});
         },
         "The file could not be opened: " + no},
        {"the web page of the Firefox extension",
         [](NoThreadToGive& f) { carry_out(f.app, f.host, UserAction::InstallFirefoxExtension); },
         "The web page could not be opened: " + no},
        {"the Chrome extension page",
         [](NoThreadToGive& f) { carry_out(f.app, f.host, UserAction::InstallChromeExtension); },
         "The extension page could not be opened: " + no},
        {"Shut down after all downloads",
         [](NoThreadToGive& f) {
             f.app.info_message = run_when_done_action({true, WhenDoneAction::ShutDown, {}});
         },
         "Shut down could not be started: " + no},
        {"Disconnect after all downloads",
         [](NoThreadToGive& f) {
             f.app.info_message = run_when_done_action({false, WhenDoneAction::Disconnect, {}});
         },
         "Disconnect from the internet could not be started: " + no},
    };
    for (const Place& p : places) {
        SCOPED_TRACE(p.what);
        app.info_message.reset();
        p.act(*this);
        EXPECT_EQ(told(), p.told);
        EXPECT_FALSE(app.open_with);
    }
    EXPECT_EQ(g_helper_starts.load(), 0) << "a helper was started with no thread to reap it";
    EXPECT_TRUE(stubs.calls().empty());

    // In Persian, the first words are Persian.
    set_persian_ui(true);
    app.info_message.reset();
    carry_out(app, host, UserAction::OpenFile, 1);
    EXPECT_EQ(told(), drawn_text(tr_text("The file could not be opened") + ": " + no));
    EXPECT_NE(tr_text("The file could not be opened"), "The file could not be opened");
}

// The places the program starts a thread of its own: each goes on as fits it.
TEST_F(NoThreadToGive, EveryOtherStartGoesOnAsFitsIt) {
    const std::string no = kNoThread;
    struct Place {
        const char* what;
        std::function<std::string(NoThreadToGive&)> outcome;
        std::string expected;
    };
    const Place places[] = {
        {"a sound",
         [](NoThreadToGive& f) {
             play_sound_file((f.dir / "file1.bin").string());
             return f.told() + (g_helper_starts.load() == 0 ? "dropped" : "played");
         },
         "dropped"},
        {"the state saver's thread",
         [](NoThreadToGive& f) {
             f.app.state_path = f.dir / "downloads.json";
             f.app.saver->save_later(SaveOrder{*f.app.state_path, {}, f.app.settings, 7, true});
             // Written before save_later returned, and its outcome taken as a background save's.
             const bool on_disk = fs::exists(*f.app.state_path);
             const auto outcome = f.app.saver->take_outcome();
             return std::string(on_disk && outcome && !*outcome ? "saved on the calling thread" : "not saved");
         },
         "saved on the calling thread"},
        {"the list read ahead",
         [](NoThreadToGive& f) {
             return std::string(read_list_ahead(f.dir / "downloads.json").valid() ? "on a thread"
                                                                                  : "left to the window");
         },
         "left to the window"},
        {"a download's job",
         [](NoThreadToGive& f) {
             auto h = add_record(f.app, 2, DownloadStatus::Stopped);
             start_download(h);
             return ending(h->snapshot());
         },
         "Error: Cannot start the download: " + no},
        {"an HTTP download's connections",
         [](NoThreadToGive& f) {
             auto h = add_record(f.app, 3, DownloadStatus::Connecting);
             {
                 std::lock_guard lk(h->download_mutex);
                 Download& d = h->download;
                 d.save_dir = f.dir;
                 d.size = 1 << 20;
                 d.resumable = true;
                 d.connections = 2;
                 d.parts = split_into_parts(d.size, true, 2);
             }
             run_http_download(h);
             const Download d = h->snapshot();
             std::string out = ending(d);
             for (const Part& p : d.parts)
                 if (p.owner != 0) out += " (a part still taken)";
             if (d.active_connections != 0) out += " (connections counted)";
             return out;
         },
         "Error: Cannot start a connection: " + no},
        {"a stream's segment batch",
         [](NoThreadToGive&) {
             std::atomic<int> ran{0};
             const auto results = run_segment_batch(3, [&](std::size_t) -> SegmentResult {
                 ++ran;
                 return SegmentBody("x");
             });
             std::string out;
             for (const auto& r : results) out += (r ? std::string("body") : r.error()) + "; ";
             return out + std::to_string(ran.load()) + " ran";
         },
         "Cannot start a download thread: " + no + "; Cannot start a download thread: " + no +
             "; Cannot start a download thread: " + no + "; 0 ran"},
        {"the site grabber's scan",
         [](NoThreadToGive&) {
             GrabberState g;
             g.start_page = "http://127.0.0.1:9/page.html";
             start_grabber_scan(g);
             return g.message.value_or("") + (g.scan_rx ? " (waiting)" : "");
         },
         "The page could not be explored."},
        {"the Download File Info window's check",
         [](NoThreadToGive& f) {
             open_add_dialog(f.app, "http://127.0.0.1:9/files/report.pdf");
             return f.app.add_dialog ? f.app.add_dialog->error.value_or("") : std::string("no window");
         },
         "Cannot start the check: " + no},
        {"the file chooser",
         [](NoThreadToGive&) {
             platform::FilePicker picker(platform::PickKind::Folder, "/tmp");
             const auto answer = picker.poll();
             return std::string(answer && answer->status == platform::PickStatus::NoChooser ? "asked in the window"
                                                                                            : "no answer");
         },
         "asked in the window"},
        {"the exit signals' watcher",
         [](NoThreadToGive&) {
             const bool watched = platform::watch_exit_signals([] {});
             sigset_t now;
             pthread_sigmask(SIG_BLOCK, nullptr, &now);
             return std::string(watched ? "watched" : "not watched") +
                    (sigismember(&now, SIGTERM) ? ", SIGTERM held back" : ", SIGTERM as before");
         },
         "not watched, SIGTERM as before"},
    };
    for (const Place& p : places) {
        SCOPED_TRACE(p.what);
        app.info_message.reset();
        EXPECT_EQ(p.outcome(*this), p.expected);
        EXPECT_EQ(told(), "") << "nothing is told for it";
    }
    EXPECT_EQ(g_helper_starts.load(), 0);
}

}  // namespace
}  // namespace ostrel
