// "Move / Rename": what OK does to the download and to its file on disk, and the window itself.
#include <sys/stat.h>

#include <mutex>

#include "app/windows/move_rename_window.h"
#include "app/windows/refresh_window.h"
#include "app/windows/windows.h"
#include "app_fixture.h"
#include "i18n/tr.h"
#include "imgui_headless.h"

namespace ostrel {
namespace {

using namespace testing_app;
using S = DownloadStatus;

struct MoveRenameFixture : ::testing::Test {
    fs::path root = make_temp_dir();
    AppState app;
    FakeHost host;

    // The destructor passes both app and root to remove_after_saves to clean up the temporary
    // folder.
    ~MoveRenameFixture() override { remove_after_saves(app, root); }

    // Creates a record through add_record, then sets its name and folder under download_mutex, the
    // same lock the snapshot reads take.
    SharedDownloadPtr add(std::uint64_t id, S status, const std::string& name, const fs::path& dir) {
        auto h = add_record(app, id, status);
        std::lock_guard lk(h->download_mutex);
        h->download.file_name = name;
        h->download.save_dir = dir;
        return h;
    }
    // Acts like pressing OK: it builds a MoveRenameState with no error for the given id and
    // returns apply_move_rename's result.
    std::expected<void, std::string> ok(std::uint64_t id, const std::string& name, const std::string& folder) {
        return apply_move_rename(app, MoveRenameState{name, folder, std::nullopt, id});
    }
};

TEST_F(MoveRenameFixture, RefusedRequestsChangeNothing) {
    add(1, S::Stopped, "a.bin", root);
    add(2, S::Downloading, "b.bin", root);
    // The partial file exists so the test can show that no refused request touches it.
    write_file(root / "a.bin.part", "partial");
    struct Case {
        std::uint64_t id;
        std::string name, folder, error;
    };
    // The rows cover a name or folder that is blank once trimmed, names with a colon, a slash,
    // wildcards or "..", an unknown id (9) and a download that is still running (2).
    const std::vector<Case> cases = {
        {1, "   ", root.string(), "File name and folder are required"},
        {1, "new.bin", " \t", "File name and folder are required"},
        {1, "c:d.bin", root.string(), "The file name contains invalid characters"},
        {1, "sub/evil.bin", root.string(), "The file name contains invalid characters"},
        {1, "a*?.bin", root.string(), "The file name contains invalid characters"},
        {1, "..", root.string(), "The file name contains invalid characters"},
        {9, "new.bin", root.string(), "Download not found"},
        {2, "new.bin", root.string(), "Stop the download first"},
    };
    for (const auto& c : cases) {
        auto r = ok(c.id, c.name, c.folder);
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
    }
    // After all eight refusals, download 1 keeps its name and folder, and its partial file keeps
    // its contents.
    const Download d = find_download(app, 1)->snapshot();
    EXPECT_EQ(d.file_name, "a.bin");
    EXPECT_EQ(d.save_dir, root);
    EXPECT_EQ(read_file(root / "a.bin.part"), "partial");
}

TEST_F(MoveRenameFixture, NeverStartedDownloadOnlyChangesItsRecord) {
    add(1, S::Stopped, "a.bin", root);
    const fs::path elsewhere = root / "not" / "made";
    // The name's trailing blank and the folder's leading blank are both trimmed off before they
    // are stored.
    ASSERT_TRUE(ok(1, "renamed.bin ", " " + elsewhere.string()).has_value());
    const Download d = find_download(app, 1)->snapshot();
    EXPECT_EQ(d.file_name, "renamed.bin");  // trailing blank dropped
    EXPECT_EQ(d.save_dir, elsewhere);
    // No file exists for this download, so only the record changes and the new folder is not
    // created.
    EXPECT_FALSE(fs::exists(root / "not"));  // no file touched, no folder made
}

TEST_F(MoveRenameFixture, UnfinishedDownloadTakesItsPartialFileAlong) {
    // An Error status counts as unfinished, so the "<name>.part" file moves and is renamed with
    // the download.
    add(1, S::Error, "a.bin", root);
    write_file(root / "a.bin.part", "partial bytes");
    ASSERT_TRUE(ok(1, "b.bin", (root / "new").string()).has_value());
    EXPECT_FALSE(fs::exists(root / "a.bin.part"));
    EXPECT_EQ(read_file(root / "new" / "b.bin.part"), "partial bytes");
}

TEST_F(MoveRenameFixture, CompleteDownloadMovesItsFinishedFileIntoANewFolder) {
    add(1, S::Complete, "done.iso", root);
    write_file(root / "done.iso", "finished");
    // Both levels of the target folder are created as part of the move.
    ASSERT_TRUE(ok(1, "done.iso", (root / "deep" / "er").string()).has_value());
    EXPECT_FALSE(fs::exists(root / "done.iso"));
    EXPECT_EQ(read_file(root / "deep" / "er" / "done.iso"), "finished");
    const Download d = find_download(app, 1)->snapshot();
    EXPECT_EQ(d.save_dir, root / "deep" / "er");
}

TEST_F(MoveRenameFixture, ATakenNameIsNeverReplaced) {
    add(1, S::Complete, "mine.txt", root);
    add(2, S::Complete, "gone.txt", root);  // its file was removed outside the program
    write_file(root / "mine.txt", "mine");
    write_file(root / "theirs.txt", "theirs");
    // Download 1 has its own file, and download 2's file is missing; both are refused, because
    // theirs.txt already exists at the target.
    for (std::uint64_t id : {1u, 2u}) {
        auto r = ok(id, "theirs.txt", root.string());
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), "A file with this name already exists");
    }
    EXPECT_EQ(read_file(root / "mine.txt"), "mine");
    EXPECT_EQ(read_file(root / "theirs.txt"), "theirs");
    EXPECT_EQ(find_download(app, 2)->snapshot().file_name, "gone.txt");
    // The same path written differently is no move at all.
    EXPECT_TRUE(ok(1, "mine.txt", root.string() + "/").has_value());
    EXPECT_EQ(read_file(root / "mine.txt"), "mine");
}

TEST_F(MoveRenameFixture, SeparatePartialFolderRenamesInsideIt) {
    // With temp_dir set, the partial file lives there and is named "<id>-<name>.part", here
    // 7-a.bin.part.
    const fs::path temp = root / "partials";
    auto h = add(7, S::Stopped, "a.bin", root / "dl");
    {
        std::lock_guard lk(h->download_mutex);
        h->download.temp_dir = temp;
    }
    write_file(temp / "7-a.bin.part", "p");
    // Only the folder: the partial file stays where it is.
    ASSERT_TRUE(ok(7, "a.bin", (root / "other").string()).has_value());
    EXPECT_EQ(read_file(temp / "7-a.bin.part"), "p");
    // A new name renames the partial file inside temp_dir, from 7-a.bin.part to 7-b.bin.part.
    ASSERT_TRUE(ok(7, "b.bin", (root / "other").string()).has_value());
    EXPECT_FALSE(fs::exists(temp / "7-a.bin.part"));
    EXPECT_EQ(read_file(temp / "7-b.bin.part"), "p");
}

TEST(MoveFile, AcrossFileSystemsCopiesThenRemoves) {
    struct stat a {
    }, b{};
    const fs::path shm = test::shared_memory_folder();
    // The test needs two different devices; it is skipped if either stat fails or both folders
    // report the same st_dev.
    if (::stat(fs::temp_directory_path().c_str(), &a) != 0 || ::stat(shm.c_str(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system to move to";
    const test::TempDir src_tmp, dst_tmp(shm);
    const fs::path src_dir = src_tmp.path();
    const fs::path dst_dir = dst_tmp.path();
    // 3 << 20 is 3,145,728 bytes (3 MiB), checked again after the move.
    write_file(src_dir / "f.bin", std::string(3 << 20, 'x'));
    write_file(dst_dir / "taken.bin", "keep");
    // A taken target is refused before any copying starts: both the source and the existing file
    // stay as they were.
    auto refused = move_file_no_replace(src_dir / "f.bin", dst_dir / "taken.bin");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "A file with this name already exists");
    EXPECT_EQ(read_file(dst_dir / "taken.bin"), "keep");
    EXPECT_TRUE(fs::exists(src_dir / "f.bin"));
    ASSERT_TRUE(move_file_no_replace(src_dir / "f.bin", dst_dir / "f.bin").has_value());
    EXPECT_FALSE(fs::exists(src_dir / "f.bin"));
    EXPECT_EQ(fs::file_size(dst_dir / "f.bin"), std::uintmax_t(3 << 20));
    // Counts entries in the destination whose names start with ".ostrel"; after a finished move
    // there must be none.
    std::size_t leftovers = 0;
    for (const auto& e : fs::directory_iterator(dst_dir))
        leftovers += e.path().filename().string().starts_with(".ostrel");
    EXPECT_EQ(leftovers, 0u);
}

TEST_F(MoveRenameFixture, WindowKeepsTypedTextAndShowsTheErrorUntilCancel) {
    // Connecting is a running status, so the first OK has to be refused with "Stop the download
    // first".
    add(1, S::Connecting, "a.bin", root);
    app.move_rename = MoveRenameState{"typed.bin", root.string(), std::nullopt, 1};
    HeadlessImGui ui;
    auto draw = [&] { show_windows(app, host); };
    ASSERT_TRUE(ui.click("###move_rename", tr("    OK    "), draw));
    ASSERT_TRUE(app.move_rename.has_value());
    EXPECT_EQ(app.move_rename->error, "Stop the download first");
    // A refused OK keeps the window open, keeps the text typed into the name field and shows the
    // error.
    EXPECT_EQ(app.move_rename->file_name, "typed.bin");
    {
        auto h = find_download(app, 1);
        std::lock_guard lk(h->download_mutex);
        // The status is changed under download_mutex; the second OK then succeeds, closes the
        // window and renames the record.
        h->download.status = S::Stopped;
    }
    ASSERT_TRUE(ui.click("###move_rename", tr("    OK    "), draw));
    EXPECT_FALSE(app.move_rename.has_value());
    EXPECT_EQ(find_download(app, 1)->snapshot().file_name, "typed.bin");

    app.move_rename = MoveRenameState{"other.bin", root.string(), std::nullopt, 1};
    // Cancel closes the window without applying the new name "other.bin".
    ASSERT_TRUE(ui.click("###move_rename", tr("Cancel"), draw));
    EXPECT_FALSE(app.move_rename.has_value());
    EXPECT_EQ(find_download(app, 1)->snapshot().file_name, "typed.bin");
}

// A Persian name in a field that is not being edited is drawn laid out (its letters joined), as
// the list draws it, and a right-to-left path too long for its field keeps its beginning in
// sight; the field being edited shows the text as typed. (The folders are texts only: their
// length depends on nothing outside the test.)
TEST_F(MoveRenameFixture, APersianNameNotBeingEditedIsDrawnLaidOut) {
    add(1, S::Stopped, "a.bin", root);
    const std::string word = "\u062F\u0627\u0646\u0644\u0648\u062F";  // its last letter stands alone
    HeadlessImGui ui;
    auto draw = [&] { show_windows(app, host); };
    // The glyph is looked up without fallback, so a font that lacks this form fails the assertion
    // instead of matching the fallback glyph.
    const ImFontGlyph* alone = ui.io().Fonts->Fonts[0]->FindGlyphNoFallback(0xFEA9);
    ASSERT_NE(alone, nullptr) << "the font has no presentation form";
    // Whether the window draws that letter's standing-alone form somewhere.
    const auto laid_out_drawn = [&] {
        // Detects the drawn glyph by finding a vertex whose texture coordinates equal that glyph's
        // top-left corner in the font atlas.
        const ImGuiWindow* w = ui.window("###move_rename");
        if (w == nullptr) return false;
        for (const ImDrawVert& v : w->DrawList->VtxBuffer)
            if (v.uv.x == alone->U0 && v.uv.y == alone->V0) return true;
        return false;
    };
    struct Case {
        const char* what;
        std::string name, folder;
    };
    std::string long_folder = "/" + word;
    // Thirty extra path parts make the folder longer than its field; the standing-alone letter is
    // only in the first part, so it is found only if the beginning stays in view.
    for (int i = 0; i < 30; ++i) long_folder += "/\u067E\u0648\u0634\u0647";  // "folder", no standing-alone letter
    const Case cases[] = {
        {"a Persian folder beside the name being edited", "a.bin", "/" + word},
        {"a Persian folder longer than its field, its beginning", "a.bin", long_folder},
        {"a Persian name once the folder is being edited", word + ".bin", "/srv"},
    };
    for (const Case& c : cases) {
        app.move_rename = MoveRenameState{c.name, c.folder, std::nullopt, 1};
        // Three frames let the new window settle; the next step expects the name field to be the
        // active item by then.
        for (int i = 0; i < 3; ++i) ui.frame(draw);
        if (c.folder == "/srv") {
            // Tab from the name to the folder.
            const ImGuiID name_field = ImGui::GetActiveID();
            ASSERT_NE(name_field, 0u) << c.what;
            // Presses Tab for one frame through KeyMap and KeysDown, then releases it and draws
            // more frames so the focus can move.
            ui.io().KeyMap[ImGuiKey_Tab] = 258;
            ui.io().KeysDown[258] = true;
            ui.frame(draw);
            ui.io().KeysDown[258] = false;
            for (int i = 0; i < 3; ++i) ui.frame(draw);
            // Focus is now on the folder field, so the Persian file name is no longer being edited
            // and should be drawn laid out.
            ASSERT_NE(ImGui::GetActiveID(), name_field) << c.what << ": the name is still being edited";
            ASSERT_NE(ImGui::GetActiveID(), 0u) << c.what;
        }
        EXPECT_TRUE(laid_out_drawn()) << c.what;
        // Closing the window and drawing one frame clears its state before the next case opens it
        // again.
        app.move_rename.reset();
        ui.frame(draw);
    }
}

TEST_F(MoveRenameFixture, RefreshWindowStartsOneCheckOfTheTrimmedAddress) {
    add(1, S::Stopped, "a.bin", root);
    HeadlessImGui ui;
    auto draw = [&] { show_windows(app, host); };
    app.refresh_window = RefreshAddressState{1, "not an address"};
    // With an address that cannot be parsed, OK is disabled: the window stays open and no check
    // starts.
    ui.click("###refresh_address", tr("    OK    "), draw);  // disabled
    EXPECT_TRUE(app.refresh_window.has_value());
    EXPECT_FALSE(app.refresh_probe.has_value());

    app.refresh_window->address = "  http://127.0.0.1:9/a.bin ";
    ASSERT_TRUE(ui.click("###refresh_address", tr("    OK    "), draw));
    EXPECT_FALSE(app.refresh_window.has_value());
    ASSERT_TRUE(app.refresh_probe.has_value());
    // The probe keeps the trimmed address and the id of the download being refreshed.
    EXPECT_EQ(app.refresh_probe->address, "http://127.0.0.1:9/a.bin");
    EXPECT_EQ(app.refresh_probe->id, 1u);
    EXPECT_EQ(app.info_message, std::optional<std::string>(tr("Checking the new address...")));
    // The check answers through the channel (nothing listens on port 9: an error).
    auto answer = app.refresh_probe->rx.recv_for(std::chrono::seconds(20));
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->has_value());

    // A second refresh replaces the pending check.
    start_refresh_check(app, 1, "http://127.0.0.1:9/b.bin");
    ASSERT_TRUE(app.refresh_probe.has_value());
    EXPECT_EQ(app.refresh_probe->address, "http://127.0.0.1:9/b.bin");
    // The answer is received here so that the second check is finished before the test goes on.
    app.refresh_probe->rx.recv_for(std::chrono::seconds(20));

    app.refresh_window = RefreshAddressState{1, "http://127.0.0.1:9/c.bin"};
    // The probe is cleared first, so the final check shows that Cancel starts no new one.
    app.refresh_probe.reset();
    ASSERT_TRUE(ui.click("###refresh_address", tr("Cancel"), draw));
    EXPECT_FALSE(app.refresh_window.has_value());
    EXPECT_FALSE(app.refresh_probe.has_value());
}

}  // namespace
}  // namespace ostrel
