/*
 * Tests for the list side of the app: which downloads a list filter keeps and the index of rows
 * built for it, copies of the download records, queue and selection tests on single downloads, the
 * screenshot option, stream file names, clipboard splitting, and find_download with and without a
 * current index. Most tests build an AppState with add_record from the fixture and read the
 * results back by id.
 */
#include "app/core/list_views.h"

#include "app/core/app_state.h"

#include "app/core/command_line.h"
#include "app/core/media_name.h"
#include "app/core/queue_ops.h"
#include "app/core/text_util.h"
#include "app_fixture.h"

namespace ostrel {
namespace {

using namespace testing_app;
using S = DownloadStatus;

TEST(ListViews, FilterTable) {
    AppState app;
    add_record(app, 1, S::Error, false, 0, Category::Video);
    add_record(app, 2, S::Stopped, true, 1, Category::General);
    add_record(app, 3, S::Complete, true, 1, Category::Music);
    add_record(app, 4, S::Downloading, false, 1, Category::General);  // queue id without the flag
    add_record(app, 5, S::Complete, false, 0, Category::General);
    struct Case {
        ListFilter f;
        std::vector<std::uint64_t> ids;
    };
    // Unfinished keeps records 1, 2 and 4 (error, stopped, downloading) and Finished keeps the two
    // Complete records, 3 and 5; record 4 has queue id 1 but no flag, so the Queue case for queue
    // 1 lists only 2 and 3.
    const Case cases[] = {
        {{ListFilter::All, 255, 0}, {1, 2, 3, 4, 5}},  {{ListFilter::All, 5, 0}, {2, 4, 5}},
        {{ListFilter::Unfinished, 255, 0}, {1, 2, 4}}, {{ListFilter::Unfinished, 4, 0}, {1}},
        {{ListFilter::Finished, 255, 0}, {3, 5}},      {{ListFilter::Finished, 2, 0}, {3}},
        {{ListFilter::Queue, 4, 1}, {2, 3}},           {{ListFilter::Queue, 255, 0}, {}},
    };
    // One AppState serves all cases, so each case also checks that current_list_index is rebuilt
    // when only list_filter changes.
    for (const auto& c : cases) {
        // The rows the list draws from (the index follows the filter): each place in the list
        // holds the id beside it.
        app.list_filter = c.f;
        const ListIndex& rows = current_list_index(app);
        EXPECT_EQ(rows.ids, c.ids) << int(c.f.kind) << "/" << int(c.f.category);
        // places and ids run side by side; each place is an index into app.downloads, so the loop
        // reads the id at that place to prove the two agree.
        ASSERT_EQ(rows.places.size(), rows.ids.size());
        for (std::size_t k = 0; k < rows.ids.size(); ++k)
            EXPECT_EQ(app.downloads[rows.places[k]]->snapshot().id, rows.ids[k]);
    }
}

// snapshot_downloads copies in list order, not id order, which is why 7 comes before 3.
TEST(ListViews, CopiesAreIndependentAndKeepOrder) {
    AppState app;
    auto a = add_record(app, 7, S::Stopped);
    auto b = add_record(app, 3, S::Stopped);
    {
        std::lock_guard lk(a->download_mutex);
        a->download.parts = {Part{0, 100, 40, "Receiving", 9}};
        a->download.speed = 12.5;
    }
    // The copy is taken after the changes made under download_mutex; writing to the copy does not
    // reach the record, and a later change to the record does not reach this copy, only a fresh
    // snapshot.
    auto snap = snapshot_downloads(app.downloads);
    ASSERT_EQ(snap.size(), 2u);
    EXPECT_EQ(snap[0].id, 7u);
    EXPECT_EQ(snap[1].id, 3u);
    EXPECT_EQ(snap[0].parts[0].status_text, "Receiving");
    EXPECT_EQ(snap[0].speed, 12.5);
    snap[0].parts[0].pos = 99;
    {
        std::lock_guard lk(a->download_mutex);
        EXPECT_EQ(a->download.parts[0].pos, 40u);
        a->download.file_name = "changed";
    }
    EXPECT_EQ(snap[0].file_name, "file7.bin");
    EXPECT_EQ(snapshot_downloads(app.downloads)[0].file_name, "changed");
    (void)b;
}

// in_queue_of needs both the queue flag and a matching queue id.
TEST(ListPredicates, OnOneDownload) {
    AppState app;
    auto member = add_record(app, 1, S::Stopped, true, 4);
    auto flag_only = add_record(app, 2, S::Stopped, false, 4);  // queue id without the flag
    auto other = add_record(app, 3, S::Downloading, true, 5);
    EXPECT_TRUE(in_queue_of(member->download, 4));
    EXPECT_FALSE(in_queue_of(member->download, 5));
    EXPECT_FALSE(in_queue_of(flag_only->download, 4));
    EXPECT_FALSE(in_queue_of(flag_only->download, 0));
    EXPECT_TRUE(in_queue_of(other->download, 5));

    EXPECT_FALSE(is_selected_download(app, member));
    // The selection holds ids; 9 names no download and changes nothing.
    app.selection = {1, 3, 9};
    EXPECT_TRUE(is_selected_download(app, member));
    EXPECT_FALSE(is_selected_download(app, flag_only));
    EXPECT_TRUE(is_selected_download(app, other));
    // The selection operations act on exactly these downloads.
    stop_selected(app);
    EXPECT_TRUE(member->stop_requested.load());
    EXPECT_FALSE(flag_only->stop_requested.load());
    EXPECT_TRUE(other->stop_requested.load());
}

// The first exact "--screenshot" takes the next argument as it stands, even another
// "--screenshot"; with nothing after it there is no path, and other spellings or the "=" form are
// not recognised.
TEST(CommandLine, OnlyTheExactFirstScreenshotOptionCounts) {
    using V = std::vector<std::string>;
    struct Case {
        V args;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {{"ostrel"}, std::nullopt},
        {{"ostrel", "--screenshot"}, std::nullopt},
        {{"ostrel", "--screenshot", "a.png", "--screenshot", "b.png"}, "a.png"},
        {{"ostrel", "--screenshot", "--screenshot"}, "--screenshot"},
        {{"ostrel", "--Screenshot", "x.png"}, std::nullopt},
        {{"ostrel", "--screenshot=x.png"}, std::nullopt},
        {{"ostrel", "other", "--screenshot", "/tmp/s.png"}, "/tmp/s.png"},
    };
    for (const auto& c : cases) EXPECT_EQ(screenshot_path_from_args(c.args), c.path);
}

// Stream links get their stream's extension: an m3u8 link gives .ts and an mpd link .mp4, so
// "clip.ts" becomes "clip.mp4" while "show.mkv" gets ".ts" added; a plain file link keeps its
// name.
TEST(MediaName, StreamsGetTheirExtension) {
    struct Case {
        const char* url;
        const char* name;
        const char* want;
    };
    const Case cases[] = {
        {"http://h/live/video.M3U8", "video.M3U8", "video.ts"}, {"http://h/a.mpd?x=1", "clip.ts", "clip.mp4"},
        {"http://h/p.m3u8", "show.mkv", "show.mkv.ts"},         {"http://h/p.m3u8", "noext", "noext.ts"},
        {"http://h/file.zip", "file.zip", "file.zip"},
    };
    for (const auto& c : cases) EXPECT_EQ(media_file_name(c.url, c.name), c.want) << c.url;
}

// No-break and ideographic spaces, quotes, angle brackets, commas and semicolons all split, and
// empty pieces are dropped.
TEST(ClipboardPieces, SplitsAtSpacesQuotesAndBrackets) {
    EXPECT_EQ(split_clipboard_pieces("a\u00a0b \"c\"<d>,; e,\u3000f;"),
              (std::vector<std::string>{"a", "b", "c", "d", "e", "f"}));
    EXPECT_EQ(trim_unicode("\u2003 http://x/y \t\u00a0"), "http://x/y");
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

using namespace testing_app;
using S = DownloadStatus;

// find_download gives the same answer through the list index as through the list: the first
// download with the id, or none; an index that no longer describes the list is not used.
TEST(FindDownload, AlikeThroughTheIndexAndTheList) {
    // Two records share id 3, so the index must keep the first of them, as a walk over the list
    // does.
    AppState app;
    const std::vector<SharedDownloadPtr> h = {add_record(app, 7, S::Stopped), add_record(app, 3, S::Complete),
                                              add_record(app, 9, S::Stopped), add_record(app, 3, S::Stopped)};
    auto check = [&](const char* when) {
        EXPECT_EQ(find_download(app, 7), h[0]) << when;
        EXPECT_EQ(find_download(app, 3), h[1]) << when;  // the first of two with that id
        EXPECT_EQ(find_download(app, 9), h[2]) << when;
        EXPECT_EQ(find_download(app, 42), nullptr) << when;
    };
    check("no index yet");
    EXPECT_FALSE(indexed_download(app, 7).has_value());
    current_list_index(app);
    // A present optional holding nullptr means the index answered that no download has the id.
    ASSERT_TRUE(indexed_download(app, 42).has_value());  // answered by the index: none
    check("through the index");
    // The list changes: until the index is rebuilt the list itself answers.
    app.downloads.erase(app.downloads.begin());
    // Bumping list_generation is what marks the index as out of date after the erase; the next
    // current_list_index call builds it again.
    ++app.list_generation;
    EXPECT_FALSE(indexed_download(app, 9).has_value());
    EXPECT_EQ(find_download(app, 7), nullptr);
    EXPECT_EQ(find_download(app, 9), h[2]);
    current_list_index(app);
    EXPECT_EQ(indexed_download(app, 9), std::optional<SharedDownloadPtr>(h[2]));
    EXPECT_EQ(find_download(app, 3), h[1]);
    EXPECT_EQ(find_download(app, 7), nullptr);
}

}  // namespace
}  // namespace ostrel
