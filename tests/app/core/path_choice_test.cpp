// A file chooser never holds up the window: while it is open the frame logic goes on (an
// automatic save happens), and its answer is taken in a later frame. One test per chooser: the
// desktop portal (a fake one on a private bus), zenity (a stub on PATH), and none at all (the
// in-window path field).
#include "app/core/path_choice.h"

#include <condition_variable>
#include <functional>
#include <mutex>

#include "app/core/frame_logic.h"
#include "app/core/persistence.h"
#include "app_fixture.h"
#include "platform/fake_portal.h"
#include "platform/private_bus.h"
#include "platform/stub_programs.h"

namespace ostrel {
namespace {

using namespace testing_app;
using namespace std::chrono_literals;
using S = DownloadStatus;


class ChooserWhileRunning : public ::testing::Test {
protected:
    void SetUp() override {
        dir = make_temp_dir();
        app.clock = clock.clock();
        app.state_path = dir / "downloads.json";
        app.settings.watch_clipboard = false;
        app.wake_window = [this] {
            {
                std::lock_guard lk(wake_mutex);
                ++wakes;
            }
            woken.notify_all();
        };
        add_record(app, 1, S::Stopped);
        frame_logic(app, host);  // the first frame saves at once
        wait_for_saves(app);
        fs::remove(*app.state_path);
    }

    // Frames four times a second for `span` of the injected clock.
    void run_frames(std::chrono::milliseconds span) {
        for (auto t = 0ms; t < span; t += 250ms) {
            clock.now += 250ms;
            frame_logic(app, host);
        }
    }

    // While the chooser for the export stays open, the frame logic goes on: the list is saved
    // automatically within its 3 seconds.
    void expect_frames_go_on_while_open() {
        ASSERT_TRUE(export_question_open());
        run_frames(4s);
        EXPECT_TRUE(export_question_open()) << "the chooser is still open";
        EXPECT_TRUE(state_file_written(app)) << "no automatic save while the chooser was open";
    }

    // The export's question is asked and not yet answered.
    bool export_question_open() const {
        return app.path_choice && app.path_choice->asker == kExportAsker && !app.path_choice->chosen;
    }

    int wake_count() {
        std::lock_guard lk(wake_mutex);
        return wakes;
    }

    // Runs a frame (the injected clock moved on by `step`) until `done`; between frames it waits
    // for the chooser to wake the window, as the window thread would. False when no wake came
    // (the bound only keeps a broken chooser from hanging the run).
    bool frames_until(const std::function<bool()>& done, std::chrono::milliseconds step = 0ms) {
        for (;;) {
            const int seen = wake_count();
            clock.now += step;
            frame_logic(app, host);
            if (done()) return true;
            std::unique_lock lk(wake_mutex);
            if (!woken.wait_for(lk, 30s, [&] { return wakes > seen; })) return false;
        }
    }

    bool frames_until_exported(const fs::path& file) {
        return frames_until([&] { return fs::exists(file); }, 250ms);
    }

    bool frames_until_the_field_asks() {
        return frames_until([&] { return app.path_choice && app.path_choice->typing; });
    }

    fs::path dir;
    ManualClock clock;
    FakeHost host;
    AppState app;
    std::mutex wake_mutex;
    std::condition_variable woken;
    int wakes = 0;
};

TEST_F(ChooserWhileRunning, DesktopPortal) {
    test::PrivateBus bus;
    ASSERT_TRUE(bus.ok());
    test::FakePortal portal(bus);
    ASSERT_TRUE(portal.ok());
    test::SessionBusAddress session(bus.address());
    test::StubPrograms stubs(false);  // no zenity or kdialog: the portal answers

    export_list(app);
    const auto requests = portal.wait_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "SaveFile");
    EXPECT_EQ(requests[0].current_name, "downloads-export.json");
    expect_frames_go_on_while_open();

    portal.answer(requests[0].handle, 0, "file://" + (dir / "list.json").string());
    ASSERT_TRUE(frames_until_exported(dir / "list.json"));
    EXPECT_EQ(app.info_message.value_or(""), "1 download(s) exported to " + (dir / "list.json").string());
    EXPECT_FALSE(app.path_choice.has_value());
    EXPECT_GE(wake_count(), 1) << "the answer wakes the window";
}

TEST_F(ChooserWhileRunning, Zenity) {
    test::SessionBusAddress no_portal("unix:path=/nonexistent/ostrel-test-bus");
    test::StubPrograms stubs;
    const std::string go = stubs.dir() + "/go";
    stubs.add("zenity", "while [ ! -e '" + go + "' ]; do sleep 0.02; done; echo '" + (dir / "z.json").string() + "'");

    export_list(app);
    ASSERT_EQ(stubs.wait_calls("zenity").size(), 1u);
    expect_frames_go_on_while_open();

    std::ofstream(go) << "";
    ASSERT_TRUE(frames_until_exported(dir / "z.json"));
    EXPECT_FALSE(app.path_choice.has_value());
}

TEST_F(ChooserWhileRunning, NoChooserAsksInTheWindow) {
    test::SessionBusAddress no_portal("unix:path=/nonexistent/ostrel-test-bus");
    test::StubPrograms stubs(false);  // nothing on PATH

    export_list(app);
    ASSERT_TRUE(frames_until_the_field_asks()) << "the in-window field never came";
    EXPECT_EQ(app.path_choice->typed, (app.settings.base_dir / "downloads-export.json").string())
        << "the field starts with the suggested name in the Downloads folder";
    expect_frames_go_on_while_open();

    app.path_choice->typed = "  " + (dir / "typed.json").string() + " ";
    answer_path_field(app, true);
    ASSERT_TRUE(frames_until_exported(dir / "typed.json"));
    EXPECT_EQ(app.info_message.value_or(""), "1 download(s) exported to " + (dir / "typed.json").string());

    // A bare name or a relative path is taken in the Downloads folder, not the working folder,
    // and the message names the whole path.
    app.settings.base_dir = dir / "Downloads";
    std::filesystem::create_directories(dir / "Downloads" / "lists");
    for (const std::string typed : {"bare.json", "lists/../lists/relative.json"}) {
        export_list(app);
        ASSERT_TRUE(frames_until_the_field_asks());
        app.path_choice->typed = typed;
        answer_path_field(app, true);
        const auto whole = (dir / "Downloads" / typed).lexically_normal();
        ASSERT_TRUE(frames_until_exported(whole)) << typed;
        EXPECT_EQ(app.info_message.value_or(""), "1 download(s) exported to " + whole.string()) << typed;
    }

    // Cancel, and OK on an empty field, drop the question without doing anything.
    for (const bool ok : {false, true}) {
        import_list(app);
        ASSERT_TRUE(frames_until_the_field_asks());
        app.path_choice->typed = " ";
        answer_path_field(app, ok);
        EXPECT_FALSE(app.path_choice.has_value());
    }
}

TEST(PathChoice, AnswerGoesOnlyToItsAskerOnce) {
    AppState app;
    PathChoice c;
    c.asker = "move_rename";
    c.chosen = "/srv/a";
    app.path_choice = c;
    EXPECT_FALSE(take_chosen_path(app, "options:1").has_value());
    EXPECT_FALSE(take_chosen_path(app, kExportAsker).has_value());
    EXPECT_EQ(take_chosen_path(app, "move_rename").value_or(""), "/srv/a");
    EXPECT_FALSE(take_chosen_path(app, "move_rename").has_value()) << "handed out once";
    EXPECT_FALSE(app.path_choice.has_value());
}

}  // namespace
}  // namespace ostrel
