/*
 * Tests for the add-download dialog, which the app drives through one optional AddDialogState. A
 * probe answer arrives on a channel and is read by poll_add_dialog_probe, which fills the name,
 * category and folder. apply_add_dialog_result turns Start, Later or cancel into downloads, queue
 * choices and remembered folders. show_add_dialog_window draws the dialog headlessly, so its
 * buttons, combo and raising can be driven by clicks, and bridge_requests_step keeps browser
 * requests waiting while a dialog is open.
 */
#include "app/windows/add_dialog_window.h"

#include "app/core/add_download.h"
#include "app/core/frame_logic.h"
#include "app/windows/windows.h"
#include "app_fixture.h"
#include "i18n/tr.h"
#include "imgui_headless.h"
#include "model/rules.h"
#include "net/url.h"

namespace ostrel {
namespace {

using namespace testing_app;
using namespace std::chrono_literals;

// The "###" prefix makes the ImGui window ID depend only on the text after it, so the window is
// found under either language's title.
const std::string kWindow = "###add_dialog";

// Records the raising the window asks for.
struct RaiseHost : FakeHost {
    std::vector<std::string> raised;
    // Each call is appended, so a test can count how many frames asked for a raise and with which
    // title.
    void raise_window_by_title(const std::string& title) override { raised.push_back(title); }
};

struct AddDialogFixture : ::testing::Test {
    AppState app;
    RaiseHost host;
    void SetUp() override {
        app.settings.base_dir = "/downloads";
        // The UI language is global state, so it is reset before and after each test because some
        // tests switch Persian on.
        set_persian_ui(false);
    }
    void TearDown() override { set_persian_ui(false); }

    // An open window for `url` with no probe running.
    AddDialogState& open(const std::string& url = "http://127.0.0.1:9/file.zip") {
        // Builds the state the same way from the address: the name comes from the URL, the
        // category from the name, and the folder from that category's directory.
        AddDialogState st;
        st.url = url;
        st.file_name = file_name_from_url(url);
        st.category = category_from_name(st.file_name);
        st.folder = folder_display_text(category_dir(app.settings, st.category));
        app.add_dialog = std::move(st);
        // The reference points into app.add_dialog and goes stale once the optional is reset or
        // reassigned.
        return *app.add_dialog;
    }
    void draw() { show_add_dialog_window(app, host); }
};

TEST_F(AddDialogFixture, ProbeAnswerReplacesNameAndFollowsTheCategory) {
    struct Case {
        std::string typed_name;
        std::string probed_name;
        Category expect_category;
        bool folder_replaced;
    };
    // open() starts from file.zip, which is Compressed. The first case stays Compressed, so the
    // typed "/my/own" survives, while the other two change category and take the category's
    // directory.
    const Case cases[] = {
        // The typed name goes; the folder follows only when the category changes.
        {"mine.zip", "server.zip", Category::Compressed, false},
        {"mine.zip", "movie.MP4", Category::Video, true},
        {"", "notes.pdf", Category::Documents, true},
    };
    for (const auto& c : cases) {
        AddDialogState& st = open();
        st.file_name = c.typed_name;
        st.folder = "/my/own";
        auto [tx, rx] = make_channel<ProbeResult>();
        st.probe_rx = std::move(rx);
        // With nothing sent, the receiver must stay in place so that a later poll can still read
        // the answer.
        poll_add_dialog_probe(app);  // nothing yet: nothing changes
        ASSERT_TRUE(app.add_dialog->probe_rx.has_value());
        EXPECT_EQ(app.add_dialog->file_name, c.typed_name);

        ProbeInfo info;
        info.file_name = c.probed_name;
        info.size = 2048;
        tx.send(info);
        poll_add_dialog_probe(app);
        const AddDialogState& after = *app.add_dialog;
        // Once an answer is read, the receiver is dropped, so the probe is polled only once.
        EXPECT_FALSE(after.probe_rx.has_value()) << c.probed_name;
        EXPECT_EQ(after.file_name, c.probed_name);
        EXPECT_EQ(after.category, c.expect_category) << c.probed_name;
        EXPECT_EQ(after.folder, c.folder_replaced ? category_dir(app.settings, c.expect_category).string() : "/my/own")
            << c.probed_name;
        ASSERT_TRUE(after.info.has_value());
        EXPECT_EQ(after.info->size, std::optional<std::uint64_t>(2048));
        EXPECT_FALSE(after.error.has_value());
    }
}

TEST_F(AddDialogFixture, ProbeErrorIsKeptAndTheFieldsStay) {
    AddDialogState& st = open();
    st.file_name = "typed.zip";
    auto [tx, rx] = make_channel<ProbeResult>();
    st.probe_rx = std::move(rx);
    // An error result must leave info empty and the typed name untouched.
    tx.send(std::unexpected(std::string("Connection failed. refused")));
    poll_add_dialog_probe(app);
    EXPECT_EQ(app.add_dialog->error, std::optional<std::string>("Connection failed. refused"));
    EXPECT_FALSE(app.add_dialog->info.has_value());
    EXPECT_FALSE(app.add_dialog->probe_rx.has_value());
    EXPECT_EQ(app.add_dialog->file_name, "typed.zip");
}

TEST(AddDialogTexts, WindowPlaceSizeAndTitle) {
    // A small main window near the corner of the second of two monitors side by side.
    const MainWindowPlace place{{1930, 20, 700, 400}, {1920, 0, 1920, 1080}};
    const auto centred = add_dialog_window_spec(place, true);
    EXPECT_EQ(centred.title, "Download File Info");
    EXPECT_FLOAT_EQ(centred.width, 545);
    EXPECT_FLOAT_EQ(centred.height, 240);
    EXPECT_FLOAT_EQ(centred.min_width, 420);
    EXPECT_FLOAT_EQ(centred.min_height, 220);
    ASSERT_TRUE(centred.position.has_value());
    // Centred on the main window, x = 1930 + (700 − 545) / 2 = 2007.5, expected as 2008, and y =
    // 20 + (400 − 240) / 2 = 100.
    EXPECT_FLOAT_EQ(centred.position->first, 2008.0f);  // over the main window, not the monitor's middle
    EXPECT_FLOAT_EQ(centred.position->second, 100.0f);
    EXPECT_TRUE(centred.focus);
    // Without a known main-window place, no position is set and the host decides.
    EXPECT_FALSE(add_dialog_window_spec(std::nullopt, false).position.has_value());
    // The native title never changes with the language; the floating stand-in's does.
    set_persian_ui(true);
    const auto fa = add_dialog_window_spec(std::nullopt, false);
    EXPECT_EQ(fa.title, "Download File Info");
    EXPECT_EQ(fa.fallback_title, tr("Download File Info"));
    EXPECT_NE(fa.fallback_title, fa.title);
    set_persian_ui(false);
}

TEST(AddDialogTexts, SizeLineAndFolderComparison) {
    ProbeInfo info;
    info.size = 1536;
    info.resumable = true;
    // 1536 / 1024 gives 1.50 KB; an empty size reads "Unknown".
    EXPECT_EQ(probe_size_text(info), "1.50 KB   (resume capability: Yes)");
    info.size.reset();
    info.resumable = false;
    EXPECT_EQ(probe_size_text(info), "Unknown   (resume capability: No)");

    struct Case {
        const char* typed;
        const char* category;
        bool differs;
    };
    // A trailing or doubled separator does not count as a difference, but a longer last component
    // or a parent folder does.
    for (const auto& c :
         {Case{"/d/Video", "/d/Video", false}, Case{"/d/Video/", "/d/Video", false},
          Case{"/d//Video", "/d/Video", false}, Case{"/d/Videos", "/d/Video", true}, Case{"/d", "/d/Video", true}})
        EXPECT_EQ(folder_differs(c.typed, c.category), c.differs) << c.typed;
}

TEST_F(AddDialogFixture, CancelWinsOverAnActionInTheSameFrame) {
    open();
    // The final true marks cancel in the same frame, so Start is ignored and nothing is added or
    // opened.
    apply_add_dialog_result(app, AddDialogAction::Start, true);
    EXPECT_FALSE(app.add_dialog.has_value());
    EXPECT_TRUE(app.downloads.empty());
    EXPECT_TRUE(app.progress_windows.empty());
}

TEST_F(AddDialogFixture, StartAddsStartsAndOpensTheProgressWindow) {
    AddDialogState& st = open("http://127.0.0.1:9/pkg.zip");
    const fs::path dir = make_temp_dir();
    // The padding around the folder must be trimmed before it becomes save_dir.
    st.folder = "  " + dir.string() + "  ";
    st.description = "from a test";
    ProbeInfo info;
    info.file_name = "pkg.zip";
    info.size = 4096;
    info.resumable = true;
    st.info = info;
    // The new download takes next_id, so 9 appears both as its id and as the one progress window.
    app.next_id = 9;
    apply_add_dialog_result(app, AddDialogAction::Start, false);
    EXPECT_FALSE(app.add_dialog.has_value());
    ASSERT_EQ(app.downloads.size(), 1u);
    const Download d = app.downloads[0]->snapshot();
    EXPECT_EQ(d.id, 9u);
    EXPECT_EQ(d.url, "http://127.0.0.1:9/pkg.zip");
    EXPECT_EQ(d.file_name, "pkg.zip");
    EXPECT_EQ(d.save_dir, dir);  // trimmed
    EXPECT_EQ(d.category, Category::Compressed);
    EXPECT_EQ(d.description, "from a test");
    EXPECT_EQ(d.size, std::optional<std::uint64_t>(4096));
    EXPECT_FALSE(d.in_queue);
    EXPECT_NE(d.status, DownloadStatus::Stopped);  // started
    EXPECT_EQ(app.progress_windows, std::vector<std::uint64_t>{9});
    EXPECT_FALSE(app.queue_pick.has_value());
    // The started job is let finish before the temporary folder is removed.
    wait_job_end(app.downloads[0]);
    remove_after_saves(app, dir);
}

TEST_F(AddDialogFixture, LaterQueuesAndOffersTheQueueChoiceOnlyWithTwoQueues) {
    struct Case {
        int queues;
        bool panel_on;
        bool expect_pick;
    };
    // A queue choice is offered only when more than the default queue exists and
    // queue_panel_on_later is set; otherwise the download just goes to queue 0.
    for (const auto& c : {Case{1, true, false}, Case{2, true, true}, Case{2, false, false}}) {
        app.downloads.clear();
        app.queue_pick.reset();
        app.settings.queues = default_queues();
        if (c.queues == 2) add_queue(app.settings, "Night");
        app.settings.queue_panel_on_later = c.panel_on;
        open();
        apply_add_dialog_result(app, AddDialogAction::Later, false);
        EXPECT_FALSE(app.add_dialog.has_value());
        ASSERT_EQ(app.downloads.size(), 1u);
        const Download d = app.downloads[0]->snapshot();
        EXPECT_TRUE(d.in_queue);
        EXPECT_EQ(d.queue_id, 0u);
        EXPECT_EQ(d.status, DownloadStatus::Stopped);
        EXPECT_TRUE(app.progress_windows.empty());
        ASSERT_EQ(app.queue_pick.has_value(), c.expect_pick) << c.queues << " " << c.panel_on;
        if (c.expect_pick) {
            EXPECT_EQ(app.queue_pick->ids, std::vector<std::uint64_t>{d.id});
            EXPECT_EQ(app.queue_pick->queue_id, 0u);
        }
    }
}

TEST_F(AddDialogFixture, RememberedFolder) {
    struct Case {
        bool remember;
        Category category;
        std::string folder;
        bool stored;
    };
    const std::string video_dir = category_dir(app.settings, Category::Video).string();
    // A folder is remembered only when remembering is on, the category is not General, and the
    // folder differs from the category's directory by more than a trailing separator.
    const Case cases[] = {
        {true, Category::Video, "/elsewhere/films", true},
        {true, Category::Video, video_dir + "/", false},  // only a trailing separator apart
        {true, Category::General, "/elsewhere/any", false},
        {false, Category::Video, "/elsewhere/films", false},
    };
    for (const auto& c : cases) {
        app.settings.category_dirs.clear();
        app.settings.remember_last_dir = c.remember;
        AddDialogState& st = open();
        st.category = c.category;
        // The trailing space checks that the stored folder is the trimmed one.
        st.folder = c.folder + " ";
        apply_add_dialog_result(app, AddDialogAction::Later, false);
        const std::string key(enum_name(c.category));
        EXPECT_EQ(app.settings.category_dirs.contains(key), c.stored) << c.folder;
        if (c.stored) {
            EXPECT_EQ(app.settings.category_dirs[key], fs::path(c.folder));
        }
    }
}

TEST_F(AddDialogFixture, BlankNameOrFolderKeepsTheWindowAndAddsNothing) {
    // A pointer to a member runs the same checks for a blank name and a blank folder; spaces and
    // tabs alone count as blank.
    for (auto blank : {&AddDialogState::file_name, &AddDialogState::folder}) {
        app.add_dialog.reset();
        AddDialogState& st = open();
        st.*blank = " \t ";
        EXPECT_FALSE(add_dialog_can_add(st));
        apply_add_dialog_result(app, AddDialogAction::Start, false);
        EXPECT_TRUE(app.add_dialog.has_value());
        EXPECT_TRUE(app.downloads.empty());
    }
}

TEST_F(AddDialogFixture, DrawnWindowRaisesForFourFramesAndItsButtonsAct) {
    HeadlessImGui ui;
    set_persian_ui(true);  // the raising looks for the untranslated title all the same
    open();
    // Six frames show that the raise stops after four, once focus_frames has counted down to 0.
    for (int i = 0; i < 6; ++i) ui.frame([&] { draw(); });
    ASSERT_NE(ui.window(kWindow), nullptr);
    EXPECT_EQ(host.raised, std::vector<std::string>(4, "Download File Info"));
    EXPECT_EQ(app.add_dialog->focus_frames, 0);
    // A 0 ms repaint request is looked for, so the host draws the next frame at once while the
    // dialog raises itself.
    EXPECT_NE(std::find(host.repaints.begin(), host.repaints.end(), 0ms), host.repaints.end());

    // Without a file name the two action buttons are inert.
    app.add_dialog->file_name = "";
    // With an empty name both action buttons must do nothing, leaving the dialog open.
    ui.click(kWindow, "###fi_later", [&] { draw(); });
    ui.click(kWindow, "###fi_start", [&] { draw(); });
    EXPECT_TRUE(app.add_dialog.has_value());
    EXPECT_TRUE(app.downloads.empty());

    app.add_dialog->file_name = "file.zip";
    ASSERT_TRUE(ui.click(kWindow, "###fi_later", [&] { draw(); }));
    EXPECT_FALSE(app.add_dialog.has_value());
    ASSERT_EQ(app.downloads.size(), 1u);
    EXPECT_TRUE(app.downloads[0]->snapshot().in_queue);

    open();
    // Cancel on a fresh dialog must close it without touching the one download already added.
    ASSERT_TRUE(ui.click(kWindow, "###fi_cancel", [&] { draw(); }));
    EXPECT_FALSE(app.add_dialog.has_value());
    EXPECT_EQ(app.downloads.size(), 1u);
}

// A Persian file name in the fields is drawn joined (the final meem) while it is not edited, and
// as typed while it is; the field keeps the text as typed.
TEST_F(AddDialogFixture, PersianNamesInTheFieldsAreDrawnJoinedAndKeptAsTyped) {
    HeadlessImGui ui;
    const std::string name = "\u0641\u06CC\u0644\u0645.mp4";
    open("http://127.0.0.1:9/" + name);
    // Whether the glyph of `cp` is drawn (not transparent) in the window.
    const auto drawn = [&](char32_t cp) {
        const ImFontGlyph* g = ImGui::GetIO().Fonts->Fonts[0]->FindGlyphNoFallback(static_cast<ImWchar>(cp));
        EXPECT_NE(g, nullptr);
        if (g == nullptr) return false;
        for (const ImDrawVert& v : ui.window(kWindow)->DrawList->VtxBuffer)
            if (v.uv.x == g->U0 && v.uv.y == g->V0 && (v.col & IM_COL32_A_MASK) != 0) return true;
        return false;
    };
    // Several frames let the layout settle before the vertex buffer is inspected.
    for (int i = 0; i < 3; ++i) ui.frame([&] { draw(); });
    ASSERT_EQ(app.add_dialog->file_name, name);
    EXPECT_TRUE(drawn(0xFEE2)) << "the name is not drawn joined";
    EXPECT_FALSE(drawn(0x0645)) << "a letter is drawn unjoined";
    // Edited: the address field, read-only, keeps drawing it joined; the name field shows it as typed.
    ASSERT_TRUE(ui.click(kWindow, "##fi_name", [&] { draw(); }));
    ui.frame([&] { draw(); });
    EXPECT_TRUE(drawn(0x0645));
    EXPECT_TRUE(drawn(0xFEE2));
    EXPECT_EQ(app.add_dialog->file_name, name);
    EXPECT_EQ(app.add_dialog->url, "http://127.0.0.1:9/" + name);
}

TEST_F(AddDialogFixture, CategoryComboReplacesTheFolderOnlyOnAChange) {
    HeadlessImGui ui;
    AddDialogState& st = open("http://127.0.0.1:9/song.mp3");
    ASSERT_EQ(st.category, Category::Music);
    st.folder = "/typed";
    const auto pick = [&](int index) {
        // "##Combo_00" is the popup ImGui opens for the first combo; each item is the translated
        // category name plus "##cat" and its index.
        ASSERT_TRUE(ui.click(kWindow, "##fi_cat", [&] { draw(); }));
        ImGuiWindow* popup = ImGui::FindWindowByName("##Combo_00");
        ASSERT_NE(popup, nullptr);
        const std::string item = tr(enum_names<Category>()[index]) + "##cat" + std::to_string(index);
        auto at = ui.find_item("##Combo_00", HeadlessImGui::item_id(popup, item), [&] { draw(); });
        ASSERT_TRUE(at.has_value());
        ui.click_at(*at, [&] { draw(); });
    };
    // Picking the category already set must leave the typed folder alone.
    pick(2);  // Music again
    EXPECT_EQ(app.add_dialog->category, Category::Music);
    EXPECT_EQ(app.add_dialog->folder, "/typed");
    pick(4);  // Video
    EXPECT_EQ(app.add_dialog->category, Category::Video);
    EXPECT_EQ(app.add_dialog->folder, category_dir(app.settings, Category::Video).string());
}

TEST_F(AddDialogFixture, CloseButtonOfTheNativeWindowDropsTheStateAndTheLateProbe) {
    struct ClosingHost : FakeHost {
        // This host reports its close button as pressed on every frame, so the first drawn frame
        // closes the dialog.
        bool native_window(const NativeWindowSpec& spec, const std::function<void()>& contents) override {
            floating_native_window(spec, contents);
            return true;
        }
    } closing;
    HeadlessImGui ui;
    AddDialogState& st = open();
    auto [tx, rx] = make_channel<ProbeResult>();
    st.probe_rx = std::move(rx);
    ui.frame([&] { show_add_dialog_window(app, closing); });
    EXPECT_FALSE(app.add_dialog.has_value());
    ProbeInfo late;
    late.file_name = "late.zip";
    // Dropping the state drops the probe receiver, so a late answer has nowhere to go and send
    // returns false.
    EXPECT_FALSE(tx.send(late));  // nobody listens any more
}

TEST_F(AddDialogFixture, BrowserRequestsWaitWhileTheWindowIsOpen) {
    auto [tx, rx] = make_channel<AddRequest>();
    app.bridge_rx = std::move(rx);
    // With show_start_dialog on, each request opens the dialog; the second must wait while the
    // first is shown.
    app.settings.show_start_dialog = true;
    tx.send(AddRequest{"http://127.0.0.1:9/one.zip", "", "", "", "", ""});
    tx.send(AddRequest{"http://127.0.0.1:9/two.zip", "", "", "", "", ""});
    bridge_requests_step(app);
    ASSERT_TRUE(app.add_dialog.has_value());
    EXPECT_EQ(app.add_dialog->url, "http://127.0.0.1:9/one.zip");
    EXPECT_EQ(app.waiting_bridge_requests.size(), 1u);
    finish_probe(app);

    HeadlessImGui ui;
    ASSERT_TRUE(ui.click(kWindow, "###fi_cancel", [&] { draw(); }));
    EXPECT_FALSE(app.add_dialog.has_value());
    // After cancel, the next step takes the waiting request and opens it.
    bridge_requests_step(app);
    ASSERT_TRUE(app.add_dialog.has_value());
    EXPECT_EQ(app.add_dialog->url, "http://127.0.0.1:9/two.zip");
    EXPECT_TRUE(app.waiting_bridge_requests.empty());
    finish_probe(app);
}

}  // namespace
}  // namespace ostrel
