// The small windows: Properties rows, the Confirm deletion, the address entry, Tell a Friend,
// About, the information window and the drawing order of show_windows.
#include <mutex>

#include "app/windows/complete_window.h"
#include "app/windows/small_windows.h"
#include "app/windows/windows.h"
#include "app_fixture.h"
#include "i18n/tr.h"
#include "imgui_headless.h"

namespace ostrel {
namespace {

using namespace testing_app;
using S = DownloadStatus;

// Returns the value of the first pair whose label matches; a missing label records a non-fatal
// failure and yields an empty string, so the remaining checks still run.
std::string row(const std::vector<std::pair<std::string, std::string>>& rows, const std::string& label) {
    for (const auto& [l, v] : rows)
        if (l == label) return v;
    ADD_FAILURE() << "no row " << label;
    return {};
}

// Covers the label order of the grid and how each value is formatted, first with a plain download
// and then with a stream, a size, a limit and a queue.
TEST(PropertiesRows, ValuesOfTheGrid) {
    Settings settings;
    // Queue ids 0 and 3. A download pointing at id 8 later has no matching entry and must show the
    // first queue's name.
    settings.queues = {QueueDef{0, "Main download queue", {}}, QueueDef{3, "Night", {}}};
    Download d;
    d.file_name = "movie.ts";
    d.save_dir = "/home/u/Video";
    d.url = "https://example.com/live.m3u8";
    d.category = Category::Video;
    // The expected "90 Bytes" equals (60 - 0) + (130 - 100): each part's third value taken from
    // its first value.
    d.parts = {Part{0, 100, 60, "", 0}, Part{100, 200, 130, "", 0}};
    d.connections = 4;
    d.last_try = "Dec 14 10:00:00";
    d.description = "note";

    auto rows = properties_rows(d, settings);
    const std::vector<std::string> labels = {
        "File name",         "Save To",     "URL",         "Category", "Size",     "Downloaded",
        "Resume capability", "Connections", "Speed limit", "In queue", "Last try", "Description"};
    // Asserted rather than expected, so the indexed loop below never reads past the end of `rows`.
    ASSERT_EQ(rows.size(), labels.size());
    for (std::size_t i = 0; i < labels.size(); ++i) EXPECT_EQ(rows[i].first, labels[i]);
    EXPECT_EQ(row(rows, "Save To"), "/home/u/Video");
    EXPECT_EQ(row(rows, "Category"), "Video");
    // `d.size` is left unset here, which the grid shows as "Unknown".
    EXPECT_EQ(row(rows, "Size"), "Unknown");
    EXPECT_EQ(row(rows, "Downloaded"), "90 Bytes");
    EXPECT_EQ(row(rows, "Resume capability"), "No");
    EXPECT_EQ(row(rows, "Connections"), "4");
    EXPECT_EQ(row(rows, "Speed limit"), "None");
    EXPECT_EQ(row(rows, "In queue"), "No");

    // A stream counts its own bytes; a limit and a known size; queues by id, a deleted one as main.
    d.hls = HlsState{10, 4, 2048, false};
    // 1048576 is 1024 * 1024, shown as "1.00 MB".
    d.size = 1048576;
    d.resumable = true;
    d.speed_limit_kbps = 300;
    d.in_queue = true;
    d.queue_id = 3;
    rows = properties_rows(d, settings);
    EXPECT_EQ(row(rows, "Downloaded"), "2.00 KB");
    EXPECT_EQ(row(rows, "Size"), "1.00 MB");
    EXPECT_EQ(row(rows, "Resume capability"), "Yes");
    EXPECT_EQ(row(rows, "Speed limit"), "300 KB/s");
    EXPECT_EQ(row(rows, "In queue"), "Night");
    d.queue_id = 8;
    EXPECT_EQ(row(properties_rows(d, settings), "In queue"), "Main download queue");
}

// Each test gets a fresh temporary folder, app state, host and headless ImGui context. `draw`
// captures `this` and can be reassigned by a test that draws more than `show_windows`.
struct WindowsFixture : ::testing::Test {
    fs::path root = make_temp_dir();
    AppState app;
    FakeHost host;
    HeadlessImGui ui;
    std::function<void()> draw = [this] { show_windows(app, host); };

    // The Persian switch is global. It is reset on both construction and destruction, so a test
    // that turns it on cannot leak it into the next.
    WindowsFixture() { set_persian_ui(false); }
    ~WindowsFixture() override {
        set_persian_ui(false);
        // Removes the temporary folder along with whatever the app saved into it.
        remove_after_saves(app, root);
    }
    // Adds a record with the given status under the test folder and writes both a ".part" and a
    // final file. The delete tests can then see which of the two names a deletion removes. The
    // checks below expect record n's file to be named "filen.bin".
    SharedDownloadPtr add(std::uint64_t id, S status) {
        auto h = add_record(app, id, status);
        // The download's fields are changed under its own mutex, as other code reads them through
        // it.
        std::lock_guard lk(h->download_mutex);
        h->download.save_dir = root;
        write_file(root / (h->download.file_name + ".part"), "partial");
        write_file(root / h->download.file_name, "final");
        return h;
    }
    // Returns ids in list order, read through each record's snapshot instead of its locked fields.
    std::vector<std::uint64_t> ids() {
        std::vector<std::uint64_t> out;
        for (const auto& h : app.downloads) out.push_back(h->snapshot().id);
        return out;
    }
};

// The window must close both from its close button and, within one frame, when its id names no
// download.
TEST_F(WindowsFixture, PropertiesClosesWithItsDownloadOrItsCloseButton) {
    add(1, S::Stopped);
    app.properties_id = 1;
    ui.frame(draw);
    EXPECT_NE(ui.window("###properties"), nullptr);
    ASSERT_TRUE(ui.click("###properties", "#CLOSE", draw));
    EXPECT_FALSE(app.properties_id.has_value());
    app.properties_id = 42;  // no such download
    ui.frame(draw);
    EXPECT_FALSE(app.properties_id.has_value());
    EXPECT_EQ(ui.window("###properties"), nullptr);
}

// Records 1 (stopped), 2 (complete) and 3 (downloading) are deleted, and 4 (complete) stays. It is
// also selected and has progress and complete windows open, so the clean-up must keep its entries
// while dropping the others.
TEST_F(WindowsFixture, ConfirmRemovesOnlyWhatItMay) {
    auto unfinished = add(1, S::Stopped);
    auto complete = add(2, S::Complete);
    auto running = add(3, S::Downloading);
    add(4, S::Complete);
    app.selection = {1, 2, 4};
    app.progress_windows = {3, 4};
    app.complete_windows = {4};

    // Id 99 matches no record and must be skipped. `false` means finished files are not removed
    // from disk.
    apply_delete_confirm(app, DeleteConfirm{{1, 2, 3, 99}, false});
    EXPECT_EQ(ids(), (std::vector<std::uint64_t>{4}));
    EXPECT_FALSE(fs::exists(root / "file1.bin.part"));  // unfinished: partial file goes unasked
    EXPECT_TRUE(fs::exists(root / "file1.bin"));        // a file it never finished is not its own
    EXPECT_TRUE(fs::exists(root / "file2.bin"));        // complete, box not ticked: kept
    EXPECT_FALSE(fs::exists(root / "file3.bin.part"));
    // Both the running and the stopped record get a stop request before removal.
    EXPECT_TRUE(running->stop_requested.load());
    EXPECT_TRUE(unfinished->stop_requested.load());
    EXPECT_EQ(app.selection, (std::set<std::uint64_t>{4}));
    EXPECT_EQ(app.progress_windows, (std::vector<std::uint64_t>{4}));
    EXPECT_EQ(app.complete_windows, (std::vector<std::uint64_t>{4}));

    // With the box ticked, the finished file of a complete download is removed too.
    apply_delete_confirm(app, DeleteConfirm{{4}, true});
    EXPECT_TRUE(app.downloads.empty());
    EXPECT_FALSE(fs::exists(root / "file4.bin"));
    (void)complete;
}

// A download whose finish step is moving its file (a long copy to another file system) is not
// touched by a confirmed Delete: it stays in the list with its files, the others go.
TEST_F(WindowsFixture, ConfirmLeavesADownloadBeingFinishedAlone) {
    // Being in the middle of finishing must protect record 1 even though it is selected and the
    // box is ticked.
    auto finishing = add(1, S::Downloading);
    add(2, S::Stopped);
    finishing->finishing.store(true);
    app.selection = {1, 2};
    apply_delete_confirm(app, DeleteConfirm{{1, 2}, true});
    EXPECT_EQ(ids(), (std::vector<std::uint64_t>{1}));
    EXPECT_TRUE(fs::exists(root / "file1.bin.part"));
    EXPECT_TRUE(fs::exists(root / "file1.bin"));
    EXPECT_FALSE(finishing->stop_requested.load());
    EXPECT_FALSE(fs::exists(root / "file2.bin.part"));
    EXPECT_EQ(app.selection, (std::set<std::uint64_t>{1}));
    // Cleared again before the fixture is destroyed.
    finishing->finishing.store(false);
}

// Deleting record 1 with its files must keep "file1.bin", because record 2, which stays in the
// list, names the same file.
TEST_F(WindowsFixture, ConfirmNeverRemovesAFileADownloadThatStaysNames) {
    auto a = add(1, S::Complete);
    auto b = add(2, S::Complete);
    {
        std::lock_guard lk(b->download_mutex);
        b->download.file_name = "file1.bin";  // both name the same finished file
    }
    apply_delete_confirm(app, DeleteConfirm{{1}, true});
    EXPECT_EQ(ids(), (std::vector<std::uint64_t>{2}));
    // Reading "final" shows the file is still the one `add` wrote, not merely recreated.
    EXPECT_EQ(read_file(root / "file1.bin"), "final");
    (void)a;
}

// The leftover ".part" is another name for the finished file. It is removed even with the box
// unticked, and the finished file's content must survive.
TEST_F(WindowsFixture, ConfirmDropsTheLeftoverPartialNameOfAFinishedFile) {
    auto h = add(1, S::Complete);
    fs::remove(root / "file1.bin.part");
    // A hard link gives one file two names, so removing the ".part" name must leave "file1.bin"
    // readable.
    fs::create_hard_link(root / "file1.bin", root / "file1.bin.part");  // the finish step's second name
    {
        std::lock_guard lk(h->download_mutex);
        // `partial_left` is the slot the delete reads to find that leftover name.
        h->partial_left = std::make_unique<std::filesystem::path>(root / "file1.bin.part");
    }
    apply_delete_confirm(app, DeleteConfirm{{1}, false});
    EXPECT_FALSE(fs::exists(root / "file1.bin.part"));
    EXPECT_EQ(read_file(root / "file1.bin"), "final");
}

// Where the desktop has no chooser, the question is a path field in the window: its title says
// what is asked, OK hands the typed path to the asker and Cancel drops the question.
TEST_F(WindowsFixture, PathFieldStandsInForTheChooser) {
    // Runs each asker with the title its field must show.
    for (const auto& [asker, title] : {std::pair<std::string, std::string>{"export", "Export list..."},
                                       {"import", "Import list..."},
                                       {"move_rename", "Browse folder"}}) {
        PathChoice c;
        c.asker = asker;
        c.typing = true;
        c.typed = root.string() + "/x";
        app.path_choice = c;
        HeadlessImGui fresh;  // a window keeps the title it was created with
        fresh.frame(draw);
        ImGuiWindow* w = fresh.window("###path_field");
        ASSERT_NE(w, nullptr) << asker;
        // The part after "###" stays fixed while the translated title before it changes, so the
        // same id finds the window for every asker.
        EXPECT_EQ(std::string(w->Name), tr(title) + "###path_field") << asker;
        ASSERT_TRUE(fresh.click("###path_field", tr("    OK    "), draw)) << asker;
        // `value_or("")` turns a missing answer into a failed comparison instead of an exception.
        EXPECT_EQ(take_chosen_path(app, asker).value_or(""), root.string() + "/x") << asker;
    }
    PathChoice c;
    c.asker = "export";
    c.typing = true;
    c.typed = "/tmp/x.json";
    app.path_choice = c;
    ASSERT_TRUE(ui.click("###path_field", tr("Cancel"), draw));
    EXPECT_FALSE(app.path_choice.has_value());
    // One more frame shows that clearing the question also stops the window from being drawn.
    ui.frame(draw);
    EXPECT_EQ(ui.window("###path_field"), nullptr);
}

// "No" must keep both the record and its partial file. "Yes" removes the record and its ".part"
// file, even with the box unticked.
TEST_F(WindowsFixture, ConfirmWindowYesAndNo) {
    add(1, S::Stopped);
    app.delete_confirm = DeleteConfirm{{1}, false};
    ui.frame(draw);
    ImGuiWindow* w = ui.window("###delete_confirm");
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(ui.click("###delete_confirm", tr("  No  "), draw));
    EXPECT_FALSE(app.delete_confirm.has_value());
    EXPECT_EQ(ids(), (std::vector<std::uint64_t>{1}));
    EXPECT_TRUE(fs::exists(root / "file1.bin.part"));

    app.delete_confirm = DeleteConfirm{{1}, false};
    ASSERT_TRUE(ui.click("###delete_confirm", tr("  Yes  "), draw));
    EXPECT_FALSE(app.delete_confirm.has_value());
    EXPECT_TRUE(app.downloads.empty());
    EXPECT_FALSE(fs::exists(root / "file1.bin.part"));
}

TEST_F(WindowsFixture, AddressEntryAcceptsOnlyAnAddress) {
    // Maps ImGui's Enter to key slot 13, so that setting `KeysDown[13]` acts as Enter.
    ui.io().KeyMap[ImGuiKey_Enter] = 13;
    // Focuses the field with a click, then holds Enter for one frame and releases it on the next,
    // so the press is seen.
    auto press_enter_in_field = [&] {
        ASSERT_TRUE(ui.click("###add_url", "##add_url_field", draw));  // gives the field the focus
        ui.io().KeysDown[13] = true;
        ui.frame(draw);
        ui.io().KeysDown[13] = false;
        ui.frame(draw);
    };
    // "ab" is not an address: neither the OK button nor Enter may accept it.
    app.add_url = "ab";
    // The result of the click is ignored because the button is disabled.
    ui.click("###add_url", tr("    OK    "), draw);  // disabled: inert
    press_enter_in_field();
    EXPECT_EQ(app.add_url, std::optional<std::string>("ab"));
    EXPECT_FALSE(app.add_dialog.has_value());
    // Taking the focus away keeps the next press from starting in a half-edited state.
    ui.click_at(ImVec2(5, 5), draw);  // the field loses the focus

    app.add_url = "http://127.0.0.1:9/by-enter.zip";
    press_enter_in_field();
    // An accepted address closes the entry and hands the text to the add dialog unchanged.
    EXPECT_FALSE(app.add_url.has_value());
    ASSERT_TRUE(app.add_dialog.has_value());
    EXPECT_EQ(app.add_dialog->url, "http://127.0.0.1:9/by-enter.zip");
    // Called before the dialog is reset, so the next case starts with no probe pending.
    finish_probe(app);
    app.add_dialog.reset();

    app.add_url = "http://127.0.0.1:9/setup.exe";
    ASSERT_TRUE(ui.click("###add_url", tr("    OK    "), draw));
    EXPECT_FALSE(app.add_url.has_value());
    ASSERT_TRUE(app.add_dialog.has_value());
    EXPECT_EQ(app.add_dialog->url, "http://127.0.0.1:9/setup.exe");
    finish_probe(app);

    app.add_url = "http://127.0.0.1:9/other.exe";
    app.add_dialog.reset();
    // Cancel clears both the entry and any dialog, the dialog having been reset beforehand.
    ASSERT_TRUE(ui.click("###add_url", tr("Cancel"), draw));
    EXPECT_FALSE(app.add_url.has_value());
    EXPECT_FALSE(app.add_dialog.has_value());
}

TEST_F(WindowsFixture, TellAFriendCopiesItsTextAndClosesByItsButton) {
    app.tell_a_friend_open = true;
    ASSERT_TRUE(ui.click("###tell_a_friend", tr("Copy message"), draw));
    // The copy leaves the window open; only its close button closes it.
    EXPECT_STREQ(ImGui::GetClipboardText(), kTellAFriendText);
    EXPECT_TRUE(app.tell_a_friend_open);
    ASSERT_TRUE(ui.click("###tell_a_friend", "#CLOSE", draw));
    EXPECT_FALSE(app.tell_a_friend_open);
    app.about_open = true;
    ASSERT_TRUE(ui.click("###about", "#CLOSE", draw));
    EXPECT_FALSE(app.about_open);
}

// A second message set before the first is acknowledged replaces it, and a single OK clears it.
TEST_F(WindowsFixture, InformationMessageIsReplacedAndAcknowledged) {
    app.info_message = "first";
    ui.frame(draw);
    app.info_message = "second";
    ASSERT_TRUE(ui.click("###info_message", tr("    OK    "), draw));
    EXPECT_FALSE(app.info_message.has_value());
}

// Properties of a download with a long name and a long address opens within the main window,
// its close button in view, from the first frame it is seen in, in a wide and in a small main
// window.
TEST_F(WindowsFixture, PropertiesOpensWithinTheMainWindow) {
    // Repeated three times in the file name, and a 400-character address, make the contents far
    // wider than either display size.
    const std::string words = "a very long name for a file that somebody saved from a page with many words in it";
    auto h = add(1, S::Complete);
    {
        std::lock_guard lk(h->download_mutex);
        h->download.file_name = words + words + words + ".zip";
        h->download.url = "https://downloads.example.com/" + std::string(400, 'x') + "/file.zip";
    }
    for (const ImVec2 size : {ImVec2(1280, 800), ImVec2(700, 480)}) {
        ui.io().DisplaySize = size;
        // Two frames with the window closed let it be created fresh at each display size.
        app.properties_id.reset();
        ui.frame(draw);
        ui.frame(draw);
        app.properties_id = 1;
        for (int i = 0; i < 6; ++i) {
            ui.frame(draw);
            const ImGuiWindow* w = ui.window("###properties");
            ASSERT_NE(w, nullptr);
            // Frames in which the window is hidden are skipped; every visible frame must lie
            // within the display.
            if (w->Hidden) continue;  // laid out unseen in its first frame
            const ImRect r = w->Rect();
            EXPECT_GE(r.Min.x, 0.0f) << size.x << ", frame " << i;
            EXPECT_GE(r.Min.y, 0.0f) << size.x << ", frame " << i;
            EXPECT_LE(r.Max.x, size.x) << size.x << ", frame " << i << ": past the right edge";
            EXPECT_LE(r.Max.y, size.y) << size.x << ", frame " << i;
        }
    }
}

// Opens one of each window in a single frame and checks the order ImGui keeps them in.
TEST_F(WindowsFixture, OpenWindowsAreDrawnTogetherInTheirOrder) {
    add(1, S::Complete);
    app.about_open = true;
    app.tell_a_friend_open = true;
    app.delete_confirm = DeleteConfirm{{1}, false};
    app.complete_windows = {1};
    app.add_url = "";
    app.properties_id = 1;
    app.refresh_window = RefreshAddressState{1, "http://x"};
    app.move_rename = MoveRenameState{"a", "/tmp", std::nullopt, 1};
    app.info_message = "hello";
    ui.frame(draw);
    std::vector<std::string> order;
    const std::vector<std::string> ours = {"###info_message",   "###move_rename",   "###refresh_address",
                                           "###properties",     "###add_url",       "###done_1",
                                           "###delete_confirm", "###tell_a_friend", "###about"};
    // `Windows` holds the context's windows back to front. Matching on the "###" suffix ignores
    // translated titles.
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
        const std::string name = w->Name;
        for (const auto& id : ours)
            if (name.ends_with(id)) order.push_back(id);
    }
    EXPECT_EQ(order, ours);
}

TEST_F(WindowsFixture, CentredWindowsStayCentredAndCannotBeDragged) {
    // An empty id list is enough to open the window.
    app.delete_confirm = DeleteConfirm{{}, false};
    ui.frame(draw);
    ui.frame(draw);
    ImGuiWindow* w = ui.window("###delete_confirm");
    ASSERT_NE(w, nullptr);
    // 640 and 400 are half of the 1280 by 800 display; the window's centre must be within one
    // pixel of it.
    EXPECT_NEAR(w->Pos.x + w->Size.x / 2, 640.0f, 1.0f);
    EXPECT_NEAR(w->Pos.y + w->Size.y / 2, 400.0f, 1.0f);
    // Drag by the title bar: it stays.
    const ImVec2 before = w->Pos;
    // Presses 10 pixels right of and 5 below the window's corner, on its title bar, then moves 200
    // by 150 while holding the button.
    ui.io().MousePos = ImVec2(w->Pos.x + 10, w->Pos.y + 5);
    ui.frame(draw);
    ui.io().MouseDown[0] = true;
    ui.frame(draw);
    ui.io().MousePos = ImVec2(w->Pos.x + 200, w->Pos.y + 150);
    ui.frame(draw);
    ui.io().MouseDown[0] = false;
    ui.frame(draw);
    EXPECT_EQ(ui.window("###delete_confirm")->Pos.x, before.x);
    EXPECT_EQ(ui.window("###delete_confirm")->Pos.y, before.y);
    // A larger main window: centred again.
    ui.io().DisplaySize = ImVec2(1600, 1000);
    ui.frame(draw);
    w = ui.window("###delete_confirm");
    EXPECT_NEAR(w->Pos.x + w->Size.x / 2, 800.0f, 1.0f);
}

TEST_F(WindowsFixture, PersianTitlesAreTranslatedAndFixedTextsAreNot) {
    set_persian_ui(true);
    add(1, S::Stopped);
    app.about_open = true;
    app.delete_confirm = DeleteConfirm{{1}, false};
    ui.frame(draw);
    ImGuiWindow* about = ui.window("###about");
    ASSERT_NE(about, nullptr);
    // Confirms the Persian table has its own "About", so the title check below proves a
    // translation.
    EXPECT_NE(tr("About"), "About");
    EXPECT_TRUE(std::string(about->Name).starts_with(tr("About")));
    // The question and the check box keep their English text.
    ImGuiWindow* confirm = ui.window("###delete_confirm");
    ASSERT_NE(confirm, nullptr);
    // Clicking by the English label succeeds only if the check box was not translated.
    ASSERT_TRUE(ui.click("###delete_confirm", "Also delete finished files from disk", draw));
    EXPECT_TRUE(app.delete_confirm->delete_files);
}

// A window that opens by itself inside the main window (a message, and the drawn-inside stand-ins
// of the quota window and Download complete) stands beside the window the user is typing in, which
// stays in sight and keeps the keyboard; with nobody typing it stands centred as before.
TEST_F(WindowsFixture, AWindowThatOpensByItselfLeavesTheUsersWindowInSight) {
    add(1, S::Complete);
    bool quota = false;
    // Also draws the quota window when `quota` is set, as the main frame would.
    draw = [&] {
        show_windows(app, host);
        if (quota) quota_message_window(50, 24);
    };
    // A window the user types in and how to open it. A null window means nobody types.
    struct Typed {
        const char* what;
        const char* window;  // none: nobody types
        std::function<void()> open;
    };
    const Typed typed[] = {
        {"the address window", "###add_url",
         [&] {
             app.add_url = "http";
             app.add_url_focus = true;
         }},
        {"Move / Rename", "###move_rename",
         [&] {
             app.move_rename = MoveRenameState{"a.zip", "/tmp", std::nullopt, 1};
         }},
        {"a new queue's name", "New queue",
         [&] {
             app.queue_name = QueueNameState{0, 0, "Night"};
         }},
        {"nobody", nullptr, [] {}},
    };
    // A window that opens by itself and how to open it.
    struct Itself {
        const char* what;
        const char* window;
        std::function<void()> open;
    };
    const Itself itself[] = {
        {"the information window", "###info_message", [&] { app.info_message = "The list was saved."; }},
        {"Download complete", "###done_1", [&] { app.complete_windows = {1}; }},
        {"the quota window", "###quota_window", [&] { quota = true; }},
    };
    const ImRect screen(ImVec2(0, 0), ui.io().DisplaySize);
    for (const Typed& t : typed) {
        for (const Itself& i : itself) {
            SCOPED_TRACE(std::string(i.what) + " while " + t.what + " types");
            // Closes everything from the previous combination, and two frames let the closed
            // windows go.
            app.add_url.reset(), app.move_rename.reset(), app.queue_name.reset(), app.info_message.reset();
            app.complete_windows.clear();
            quota = false;
            // The user's window gets three frames to take the focus before the other window opens,
            // and that one gets three frames to settle.
            for (int f = 0; f < 2; ++f) ui.frame(draw);
            t.open();
            for (int f = 0; f < 3; ++f) ui.frame(draw);
            i.open();
            for (int f = 0; f < 3; ++f) ui.frame(draw);
            ImGuiWindow* opened = ui.window(i.window);
            ASSERT_NE(opened, nullptr);
            const ImRect r = opened->Rect();
            EXPECT_TRUE(screen.Contains(r)) << "outside the main window";
            // With nobody typing, the window must sit centred in the display, within one pixel.
            if (t.window == nullptr) {
                EXPECT_NEAR(r.GetCenter().x, screen.GetCenter().x, 1.0f);
                EXPECT_NEAR(r.GetCenter().y, screen.GetCenter().y, 1.0f);
                continue;
            }
            ImGuiWindow* user = ui.window(t.window);
            ASSERT_NE(user, nullptr);
            // The window that opened by itself must not cover the typing window, which must also
            // keep the keyboard.
            EXPECT_FALSE(r.Overlaps(user->Rect())) << "the user's window is hidden behind it";
            EXPECT_EQ(ImGui::GetCurrentContext()->NavWindow, user) << "the user's window lost the keyboard";
        }
    }
}

}  // namespace
}  // namespace ostrel
