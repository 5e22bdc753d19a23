#include "app/core/add_download.h"

#include <cerrno>
#include <functional>
#include <set>

#include "app/core/download_files.h"
#include "app/core/persistence.h"
#include "app/core/frame_logic.h"
#include "app/core/move_rename.h"
#include "engine/partial_file.h"
#include "app_fixture.h"
#include "net/request.h"

namespace ostrel {
namespace {

using namespace testing_app;

struct AddFixture : ::testing::Test {
    AppState app;
    FakeHost host;
    void SetUp() override {
        app.settings.base_dir = "/downloads";
        app.next_id = 5;
    }
};

TEST_F(AddFixture, RecordFromTheArguments) {
    remember_browser_headers("http://127.0.0.1:9/a.zip", BrowserHeaders{"http://ref/", "c=1", "Agent/1"});
    // The headers are process-wide: another test (or an earlier repeat) may have left some for b.
    remember_browser_headers("http://127.0.0.1:9/b.zip", BrowserHeaders{});
    app.settings.temp_dir = "  /tmp/parts  ";
    app.settings.server_limits = {ServerLimit{"127.0.0.1", 3}};
    ProbeInfo probe;
    probe.size = 1234;
    probe.resumable = true;
    probe.last_modified = "Sun, 06 Nov 1994 08:49:37 GMT";
    auto a = add_download(app, "  http://127.0.0.1:9/a.zip \n", "a<b>:c?.zip", Category::Compressed, "/d/Compressed",
                          "desc", probe);
    auto b = add_download(app, "http://127.0.0.1:9/b.zip", "b.zip", Category::Compressed, "/d", "", std::nullopt);
    EXPECT_EQ(app.next_id, 7u);
    ASSERT_EQ(app.downloads.size(), 2u);
    const Download da = a->snapshot();
    const Download db = b->snapshot();
    EXPECT_EQ(da.id, 5u);
    EXPECT_EQ(db.id, 6u);
    EXPECT_EQ(da.url, "http://127.0.0.1:9/a.zip");
    EXPECT_EQ(da.file_name, "a_b__c_.zip");
    EXPECT_EQ(da.connections, 3u);
    EXPECT_EQ(da.referer, "http://ref/");
    EXPECT_EQ(da.user_agent, "Agent/1");
    EXPECT_EQ(da.temp_dir, std::optional<std::filesystem::path>("/tmp/parts"));
    EXPECT_EQ(da.size, std::optional<std::uint64_t>(1234));
    EXPECT_TRUE(da.resumable);
    EXPECT_EQ(da.server_date, probe.last_modified);
    EXPECT_EQ(da.status, DownloadStatus::Stopped);
    EXPECT_FALSE(da.in_queue);
    EXPECT_EQ(da.description, "desc");
    EXPECT_EQ(db.size, std::nullopt);
    EXPECT_FALSE(db.resumable);
    EXPECT_TRUE(db.referer.empty());

    app.settings.temp_dir = "   ";
    auto c = add_download(app, "http://127.0.0.1:9/c.zip", "c.zip", Category::Compressed, "/d", "", std::nullopt);
    EXPECT_EQ(c->snapshot().temp_dir, std::nullopt);
}

TEST_F(AddFixture, DuplicatePolicies) {
    add_record(app, 1, DownloadStatus::Complete);
    add_record(app, 2, DownloadStatus::Stopped);
    const std::string dup = "http://127.0.0.1:9/file2.bin";

    app.settings.duplicate_action = DuplicateAction::Skip;
    app.selection = {1};
    app.list_filter = ListFilter{ListFilter::Finished, 3, 0};
    open_add_dialog(app, "  " + dup + " ");
    EXPECT_FALSE(app.add_dialog.has_value());
    EXPECT_EQ(app.selection, (std::set<std::uint64_t>{2}));
    EXPECT_EQ(app.list_filter.kind, ListFilter::All);
    EXPECT_EQ(app.list_filter.category, kEveryCategory);
    EXPECT_EQ(app.info_message, "This address is already in the download list.");

    app.settings.duplicate_action = DuplicateAction::Ask;
    open_add_dialog(app, dup);
    ASSERT_TRUE(app.add_dialog.has_value());
    EXPECT_TRUE(app.add_dialog->duplicate);
    EXPECT_EQ(app.add_dialog->focus_frames, 4);
    EXPECT_TRUE(app.add_dialog->probe_rx.has_value());
    finish_probe(app);

    app.settings.duplicate_action = DuplicateAction::AutoRename;
    open_add_dialog(app, dup);
    ASSERT_TRUE(app.add_dialog.has_value());
    EXPECT_FALSE(app.add_dialog->duplicate);
    finish_probe(app);
}

TEST_F(AddFixture, StreamsAreNotProbedAndGetTheirNames) {
    open_add_dialog(app, "http://127.0.0.1:9/live/index.m3u8");
    ASSERT_TRUE(app.add_dialog.has_value());
    EXPECT_EQ(app.add_dialog->file_name, "index.ts");
    EXPECT_FALSE(app.add_dialog->probe_rx.has_value());
    EXPECT_EQ(app.add_dialog->category, Category::Video);
    EXPECT_EQ(app.add_dialog->folder, category_dir(app.settings, Category::Video).string());
    open_add_dialog(app, "http://127.0.0.1:9/m/manifest.mpd");
    EXPECT_EQ(app.add_dialog->file_name, "manifest.mp4");
    EXPECT_FALSE(app.add_dialog->probe_rx.has_value());
}

TEST_F(AddFixture, BatchFromTheClipboard) {
    add_record(app, 1, DownloadStatus::Stopped);  // http://127.0.0.1:9/file1.bin
    host.clipboard =
        "see <http://127.0.0.1:9/new1.zip> and \"http://127.0.0.1:9/file1.bin\"\n"
        "http://127.0.0.1:9/new2.iso, http://127.0.0.1:9/new2.iso;";
    add_from_clipboard(app, host);
    EXPECT_EQ(app.info_message, "2 address(es) added to the queue, 1 already in the list.");
    ASSERT_EQ(app.downloads.size(), 3u);
    const Download n1 = app.downloads[1]->snapshot();
    EXPECT_EQ(n1.url, "http://127.0.0.1:9/new1.zip");
    EXPECT_TRUE(n1.in_queue);
    EXPECT_EQ(n1.queue_id, 0u);
    EXPECT_EQ(n1.status, DownloadStatus::Stopped);
    EXPECT_EQ(n1.description, "Added from clipboard");
    EXPECT_EQ(n1.category, Category::Compressed);
    EXPECT_EQ(app.downloads[2]->snapshot().url, "http://127.0.0.1:9/new2.iso");
    EXPECT_EQ(app.list_filter.kind, ListFilter::Queue);
    EXPECT_EQ(app.list_filter.queue_id, 0u);

    app.list_filter = {};
    host.clipboard = "nothing here";
    add_from_clipboard(app, host);
    EXPECT_EQ(app.info_message, "No download addresses were found in the clipboard.");
    EXPECT_EQ(app.list_filter.kind, ListFilter::Queue);

    // In screenshot mode the clipboard is never read.
    app.clipboard_usable = false;
    host.clipboard = "http://127.0.0.1:9/x.zip";
    add_from_clipboard(app, host);
    EXPECT_EQ(app.info_message, "No download addresses were found in the clipboard.");
    add_url_from_clipboard(app, host);
    EXPECT_EQ(app.add_url, std::optional<std::string>(""));
    app.add_url.reset();  // each window closed before the next opens
    app.clipboard_usable = true;
    host.clipboard = "  http://127.0.0.1:9/x.zip  ";
    add_url_from_clipboard(app, host);
    EXPECT_EQ(app.add_url, std::optional<std::string>("http://127.0.0.1:9/x.zip"));
    app.add_url.reset();
    host.clipboard = "not an address";
    add_url_from_clipboard(app, host);
    EXPECT_EQ(app.add_url, std::optional<std::string>(""));

    // Opened again while open, the window takes an address it has not taken before in place of
    // what the user typed, and asks for the keyboard.
    app.add_url = "https://example.com/typ";
    app.add_url_focus = false;
    host.clipboard = "http://127.0.0.1:9/other.zip";
    add_url_from_clipboard(app, host);
    EXPECT_EQ(app.add_url, std::optional<std::string>("http://127.0.0.1:9/other.zip"));
    EXPECT_TRUE(app.add_url_focus);
}

// Add URL pressed again while "Enter new address to download" is open: the field takes the
// clipboard's address, trimmed, only when it is one the window has not just taken; no address,
// an unreadable or unusable clipboard, or the address it took before leave what the user typed.
// With the window closed, Add URL opens it with the clipboard's address or empty, as ever.
TEST_F(AddFixture, AddUrlWithItsWindowOpenTakesOnlyANewlyCopiedAddress) {
    using Clip = std::optional<std::string>;
    struct Case {
        const char* what;
        Clip opened_with;                          // the clipboard when the window opens
        std::string opens_showing;                 // what its field then holds
        std::vector<std::pair<Clip, bool>> later;  // each later Add URL: the clipboard, usable
        std::string expected;                      // the field after the last Add URL
    };
    const std::string typed = "https://example.com/typed-by-hand";
    const Case cases[] = {
        {"a newly copied address",
         "http://a.example/1.zip",
         "http://a.example/1.zip",
         {{"  http://a.example/2.zip \n", true}},
         "http://a.example/2.zip"},
        {"the same address again, after the user typed over it",
         " http://a.example/1.zip\t",
         "http://a.example/1.zip",
         {{"http://a.example/1.zip\n", true}},
         typed},
        {"no address", "http://a.example/1.zip", "http://a.example/1.zip", {{"some words", true}}, typed},
        {"an empty clipboard", "http://a.example/1.zip", "http://a.example/1.zip", {{"", true}}, typed},
        {"an unreadable clipboard", "http://a.example/1.zip", "http://a.example/1.zip", {{std::nullopt, true}}, typed},
        {"a clipboard that is not used",
         "http://a.example/1.zip",
         "http://a.example/1.zip",
         {{"http://a.example/2.zip", false}},
         typed},
        {"opened without an address, then one copied",
         "some words",
         "",
         {{"http://a.example/2.zip", true}},
         "http://a.example/2.zip"},
        {"opened unreadable, then one copied",
         std::nullopt,
         "",
         {{"http://a.example/2.zip", true}},
         "http://a.example/2.zip"},
        {"a second address taken, the same again",
         "http://a.example/1.zip",
         "http://a.example/1.zip",
         {{"http://a.example/2.zip", true}, {"http://a.example/2.zip", true}},
         typed},
        {"a second address taken, then the first copied again",
         "http://a.example/1.zip",
         "http://a.example/1.zip",
         {{"http://a.example/2.zip", true}, {"http://a.example/1.zip", true}},
         "http://a.example/1.zip"},
    };
    for (const Case& c : cases) {
        AppState a;
        host.clipboard = c.opened_with;
        add_url_from_clipboard(a, host);
        ASSERT_EQ(a.add_url, std::optional<std::string>(c.opens_showing)) << c.what;
        for (const auto& [clip, usable] : c.later) {
            a.add_url = typed;  // the user types over the field
            a.add_url_focus = false;
            a.add_url_replaced = false;  // the window has shown the last one
            host.clipboard = clip;
            a.clipboard_usable = usable;
            add_url_from_clipboard(a, host);
            EXPECT_TRUE(a.add_url_focus) << c.what << ": the field does not ask for the keyboard";
        }
        EXPECT_EQ(a.add_url, std::optional<std::string>(c.expected)) << c.what;
        EXPECT_EQ(a.add_url_replaced, c.expected != typed) << c.what << ": the field is told of a new address";
    }
}

// A new download's name is made free in its folder, numbered the way the finish step numbers
// final names: no unfinished download of the list has it there, and no file or partial file of
// that name is on disk. Two downloads can then never share a partial file.
TEST_F(AddFixture, NewDownloadsGetAFreeName) {
    const fs::path dir = make_temp_dir(), other_dir = make_temp_dir(), parts = make_temp_dir();
    // A download of the list named file.bin.
    auto namesake = [&](DownloadStatus status, const fs::path& folder) -> std::function<void()> {
        return [this, status, folder] {
            auto h = add_record(app, 100, status);
            h->download.file_name = "file.bin";
            h->download.save_dir = folder;
        };
    };
    struct Case {
        const char* label;
        std::function<void()> arrange;
        const char* want;
        bool temp_dir = false;
    } cases[] = {
        {"free", [] {}, "file.bin"},
        {"an unfinished download has it in the folder", namesake(DownloadStatus::Stopped, dir), "file (2).bin"},
        {"a finished download had it, its file gone", namesake(DownloadStatus::Complete, dir), "file.bin"},
        {"an unfinished download has it in another folder", namesake(DownloadStatus::Error, other_dir), "file.bin"},
        {"a file is there", [&] { write_file(dir / "file.bin", "x"); }, "file (2).bin"},
        {"a partial file is there", [&] { write_file(dir / "file.bin.part", "x"); }, "file (2).bin"},
        {"the finished file's second name is there",
         [&] {
             write_file(dir / "file.bin", "x");
             fs::create_hard_link(dir / "file.bin", dir / "file.bin.part");
             write_file(dir / "file (2).bin", "y");
         },
         "file (3).bin"},
        {"a partial file in the partial-file folder", [&] { write_file(parts / "5-file.bin.part", "x"); },
         "file (2).bin", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        app.downloads.clear();
        ++app.list_generation;
        app.next_id = 5;
        for (const auto& d : {dir, other_dir, parts})
            for (auto& e : fs::directory_iterator(d)) fs::remove(e.path());
        app.settings.temp_dir = c.temp_dir ? parts.string() : "";
        c.arrange();
        auto h =
            add_download(app, "http://127.0.0.1:9/x/file.bin", "file.bin", Category::General, dir, "", std::nullopt);
        EXPECT_EQ(h->snapshot().file_name, c.want);
    }
}

// Every way into the list goes through the same rule: the clipboard batch, an import.
TEST_F(AddFixture, SameNameFromTwoAddressesOnEveryAddPath) {
    const fs::path dir = make_temp_dir();
    app.settings.base_dir = dir;
    app.clipboard_usable = true;
    host.clipboard = "http://127.0.0.1:9/a/file.bin http://127.0.0.1:9/b/file.bin";
    add_from_clipboard(app, host);
    ASSERT_EQ(app.downloads.size(), 2u);
    EXPECT_EQ(app.downloads[0]->snapshot().file_name, "file.bin");
    EXPECT_EQ(app.downloads[1]->snapshot().file_name, "file (2).bin");

    std::vector<Download> recs(2);
    for (int i = 0; i < 2; ++i) {
        recs[i].url = "http://127.0.0.1:9/" + std::string(i == 0 ? "c" : "d") + "/file.bin";
        recs[i].file_name = "file.bin";
        recs[i].save_dir = dir;
        recs[i].status = DownloadStatus::Stopped;
    }
    ASSERT_TRUE(write_export_file(dir / "list.json", recs).has_value());
    import_list_from(app, dir / "list.json");
    ASSERT_EQ(app.downloads.size(), 4u);
    EXPECT_EQ(app.downloads[2]->snapshot().file_name, "file (3).bin");
    EXPECT_EQ(app.downloads[3]->snapshot().file_name, "file (4).bin");
}

// Names are free by what the disk will see. Each case puts one unfinished download (or none)
// into the list and adds another; the two may never share a final or a partial path.
TEST_F(AddFixture, NamesakesMeetOnDiskNotInText) {
    const fs::path root = make_temp_dir();
    const fs::path dl = root / "dl";
    fs::create_directories(dl);
    fs::create_directory_symlink(dl, root / "via-link");
    struct Case {
        const char* what;
        std::optional<std::pair<std::string, fs::path>> in_list;  // name and folder
        DownloadStatus status;
        std::string name;
        fs::path folder;
        std::string want;
    };
    const Case cases[] = {
        {"\"x.part\" beside a queued \"x\": its final path is x's partial path", std::pair{"x", dl},
         DownloadStatus::Stopped, "x.part", dl, "x (2).part"},
        {"\"x\" beside a queued \"x.part\": its partial path is the other's final path", std::pair{"x.part", dl},
         DownloadStatus::Stopped, "x", dl, "x (2)"},
        {"the folder written with a final separator", std::pair{"a.iso", dl}, DownloadStatus::Stopped, "a.iso",
         fs::path(dl.string() + "/"), "a (2).iso"},
        {"the folder written with a dot", std::pair{"a.iso", dl}, DownloadStatus::Error, "a.iso", dl / ".",
         "a (2).iso"},
        {"the folder reached through a symlink", std::pair{"a.iso", dl}, DownloadStatus::Stopped, "a.iso",
         root / "via-link", "a (2).iso"},
        {"a folder that does not exist yet, written two ways", std::pair{"a.iso", root / "later"},
         DownloadStatus::Stopped, "a.iso", fs::path((root / "later").string() + "/"), "a (2).iso"},
        {"names differing in letter case", std::pair{"Movie.MKV", dl}, DownloadStatus::Stopped, "movie.mkv", dl,
         "movie (2).mkv"},
        {"letter case and the partial name", std::pair{"X", dl}, DownloadStatus::Stopped, "x.PART", dl, "x (2).PART"},
        {"letter case beyond ASCII", std::pair{"ÉTÉ.MKV", dl}, DownloadStatus::Stopped, "été.mkv", dl, "été (2).mkv"},
        {"Greek final sigma and its capital", std::pair{"ΟΔΟΣ.iso", dl}, DownloadStatus::Stopped, "οδος.iso", dl,
         "οδος (2).iso"},
        {"sharp s and ss stay apart", std::pair{"STRASSE.iso", dl}, DownloadStatus::Stopped, "straße.iso", dl,
         "straße.iso"},
        {"a Complete namesake is no longer in the way", std::pair{"a.iso", dl}, DownloadStatus::Complete, "a.iso", dl,
         "a.iso"},
        {"another folder", std::pair{"a.iso", root}, DownloadStatus::Stopped, "a.iso", dl, "a.iso"},
        {"nobody", std::nullopt, DownloadStatus::Stopped, "a.iso", dl, "a.iso"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app.downloads.clear();
        ++app.list_generation;
        if (c.in_list) {
            auto h = add_record(app, 100, c.status);
            h->download.file_name = c.in_list->first;
            h->download.save_dir = c.in_list->second;
        }
        auto h = add_download(app, "http://127.0.0.1:9/f", c.name, Category::General, c.folder, "", std::nullopt);
        EXPECT_EQ(h->snapshot().file_name, c.want);
    }
    // Both orders of "x" and "x.part" added one after the other get apart as well.
    app.downloads.clear();
    ++app.list_generation;
    auto x = add_download(app, "http://127.0.0.1:9/1", "x", Category::General, dl, "", std::nullopt);
    auto xp = add_download(app, "http://127.0.0.1:9/2", "x.part", Category::General, dl, "", std::nullopt);
    EXPECT_EQ(x->snapshot().file_name, "x");
    EXPECT_NE(xp->snapshot().file_name, "x.part");
    EXPECT_NE(part_file_path(xp->snapshot()), join_path(dl, "x"));
    fs::remove_all(root);
}

// A folder that cannot be examined (a symlink loop, no search permission) is no reason to try
// one name after another: the name stays as it is, after one look, and the window goes on. The
// download itself then fails when it starts, with the system's reason.
TEST_F(AddFixture, AFolderThatCannotBeExaminedLeavesTheName) {
    const fs::path root = make_temp_dir();
    fs::create_symlink(root / "loop", root / "loop");  // lstat of anything inside: ELOOP
    const fs::path locked = root / "locked";
    fs::create_directories(locked);
    struct Case {
        const char* what;
        fs::path folder;
        int injected;  // 0: the real lstat
    };
    const Case cases[] = {
        {"a symlink loop", root / "loop" / "in", 0},
        {"no search permission", locked, EACCES},
        {"a dead network mount", locked, EIO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app.downloads.clear();
        ++app.list_generation;
        app.look_at_path = nullptr;
        if (c.injected) {
            const fs::path folder = c.folder;
            app.look_at_path = [folder, err = c.injected](const fs::path& p) {
                return p.parent_path() == folder ? err : ENOENT;
            };
        }
        // Many hand-overs of one name into that folder: each frame ends, each keeps its name.
        auto [tx, rx] = make_channel<AddRequest>();
        app.bridge_rx = std::move(rx);
        app.settings.show_start_dialog = false;
        app.settings.add_to_queue_only = true;
        app.settings.category_dirs["Compressed"] = c.folder;
        const std::uint64_t looks_before = app.taken_names ? app.taken_names->disk_looks : 0;
        for (int frame = 0; frame < 20; ++frame) {
            tx.send(AddRequest{"http://127.0.0.1:9/same.zip", "", "", "", "", ""});
            bridge_requests_step(app);
        }
        ASSERT_EQ(app.downloads.size(), 20u);
        for (const auto& h : app.downloads) EXPECT_EQ(h->snapshot().file_name, "same.zip");
        ASSERT_TRUE(app.taken_names);
        // The first add looks once; every later one finds the name taken in the list and
        // looks once at its first numbered name.
        EXPECT_LE(app.taken_names->disk_looks - looks_before, 2u * 20u);
    }
    app.look_at_path = nullptr;
    // Started, such a download ends in Error with the system's text.
    Download d;
    d.id = 77;
    d.url = "http://127.0.0.1:9/same.zip";
    d.file_name = "same.zip";
    d.save_dir = root / "loop" / "in";
    auto created = open_partial_file(part_file_path(d), d.id, nullptr);
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error().rfind("Cannot create file: ", 0), 0u) << created.error();
    fs::remove_all(root);
}

// Move / Rename and Redownload keep names apart by the same rule as a new download.
TEST_F(AddFixture, RenameAndRedownloadKeepNamesApart) {
    const fs::path dir = make_temp_dir(), other = make_temp_dir();
    auto named = [&](std::uint64_t id, DownloadStatus st, const std::string& name) {
        auto h = add_record(app, id, st);
        h->download.file_name = name;
        h->download.save_dir = dir;
        return h;
    };
    named(1, DownloadStatus::Stopped, "a.bin");
    auto b = named(2, DownloadStatus::Error, "b.bin");
    const auto rename = [&](const std::string& name, const fs::path& folder) {
        return apply_move_rename(app, MoveRenameState{name, folder.string(), std::nullopt, 2});
    };
    struct Case {
        const char* what;
        std::string name;
        fs::path folder;
        bool refused;
    };
    const Case cases[] = {
        {"the other's name in other letters", "A.BIN", dir, true},
        {"the other's partial name", "a.bin.part", fs::path(dir.string() + "/"), true},
        {"a name that only begins like the other's", "a", dir, false},
        {"the other's name in another folder", "a.bin", other, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = rename(c.name, c.folder);
        EXPECT_EQ(!r.has_value(), c.refused);
        if (c.refused) {
            EXPECT_EQ(r.error(), "A file with this name already exists");
            EXPECT_EQ(b->snapshot().file_name, "b.bin");
        } else {
            EXPECT_EQ(b->snapshot().file_name, c.name);
        }
        b->download.file_name = "b.bin";
        b->download.save_dir = dir;
        forget_taken_names(app);
    }

    // A Complete download whose file is gone: meanwhile a new download took its name. Started
    // again, it gets a name of its own.
    auto done = named(3, DownloadStatus::Complete, "c.bin");
    auto h = add_download(app, "http://127.0.0.1:9/c.bin", "c.bin", Category::General, dir, "", std::nullopt);
    EXPECT_EQ(h->snapshot().file_name, "c.bin");
    ASSERT_TRUE(reset_for_redownload(app, done));
    EXPECT_EQ(done->snapshot().status, DownloadStatus::Stopped);
    EXPECT_EQ(done->snapshot().file_name, "c (2).bin");
    // Its own name, free, stays: a redownload does not number a download for nothing.
    auto lone = named(4, DownloadStatus::Complete, "lone.bin");
    ASSERT_TRUE(reset_for_redownload(app, lone));
    EXPECT_EQ(lone->snapshot().file_name, "lone.bin");
    fs::remove_all(dir);
    fs::remove_all(other);
}

// Thousands of hand-overs of one name cost what thousands of different names cost: the names in
// use are looked up in a set, and a search for "name (n)" goes on where the last one stopped.
TEST_F(AddFixture, ManySameNameAddsAreLookedUpNotSearched) {
    const fs::path dir = make_temp_dir();
    constexpr std::size_t kAdds = 5000;
    auto [tx, rx] = make_channel<AddRequest>();
    app.bridge_rx = std::move(rx);
    app.settings.show_start_dialog = false;
    app.settings.add_to_queue_only = true;
    app.settings.category_dirs["Compressed"] = dir;
    for (std::size_t i = 0; i < kAdds; ++i) tx.send(AddRequest{"http://127.0.0.1:9/same.zip", "", "", "", "", ""});
    bridge_requests_step(app);
    ASSERT_EQ(app.downloads.size(), kAdds);
    std::set<std::string> names;
    for (const auto& h : app.downloads) names.insert(h->snapshot().file_name);
    EXPECT_EQ(names.size(), kAdds) << "every one has a name of its own";
    EXPECT_TRUE(names.contains("same.zip"));
    EXPECT_TRUE(names.contains("same (5000).zip"));
    ASSERT_TRUE(app.taken_names);
    // Each add examines its own name and one numbered name; each free candidate is looked at
    // on disk three times (final, partial, partial beside the final).
    EXPECT_LE(app.taken_names->candidates, 2 * kAdds);
    EXPECT_LE(app.taken_names->disk_looks, 3 * kAdds + 3);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace ostrel
