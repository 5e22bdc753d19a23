// Stream downloads through the real program: HLS addresses handed over by the bridge, one of
// whose servers answers a segment with a web page instead of video. That download ends in Error
// (never Complete with the page written as video); the whole one beside it ends Complete.
#include <httplib.h>

#include "media/scripted_answers.h"
#include "program_runner.h"
#include "support/test_server.h"

namespace ostrel::e2e {
namespace {

std::optional<Download> saved_download(const ProgramRun& run, const std::string& url) {
    auto st = read_state(run.state_path());
    if (!st) return std::nullopt;
    for (const auto& d : st->downloads)
        if (d.url == url) return d;
    return std::nullopt;
}

bool ended(const std::optional<Download>& d) {
    return d && (d->status == DownloadStatus::Complete || d->status == DownloadStatus::Error ||
                 d->status == DownloadStatus::Stopped);
}

TEST(ProgramStreams, SegmentAnsweredWithARedirectPageIsNotComplete) {
    ProgramRun run;
    test::ScriptedAnswers server;
    const std::string playlist = "#EXTM3U\n#EXTINF:1,\na.ts\n#EXTINF:1,\nb.ts\n#EXTINF:1,\nc.ts\n#EXT-X-ENDLIST\n";
    const std::string a = test::test_bytes(5000, 1), b = test::test_bytes(7000, 2), c = test::test_bytes(4000, 3);
    const std::string page = "<html><body><a href=\"/elsewhere\">This page has moved</a></body></html>";
    for (const char* dir : {"/moved", "/whole"}) {
        server.add(std::string(dir) + "/index.m3u8", test::ScriptedAnswers::ok(playlist));
        server.add(std::string(dir) + "/a.ts", test::ScriptedAnswers::ok(a));
        server.add(std::string(dir) + "/c.ts", test::ScriptedAnswers::ok(c));
    }
    server.add("/whole/b.ts", test::ScriptedAnswers::ok(b));
    server.add("/moved/b.ts", {"HTTP/1.1 302 Found\r\nContent-Type: text/html\r\nContent-Length: " +
                               std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page});

    const SavedState st = bridge_run_state(run);
    const fs::path downloads = st.settings.base_dir;
    ASSERT_NO_FATAL_FAILURE(start_state_and_wait_for_bridge(run, st));
    const std::string moved = server.url("/moved/index.m3u8"), whole = server.url("/whole/index.m3u8");
    ASSERT_NO_FATAL_FAILURE(post_add(moved));
    ASSERT_NO_FATAL_FAILURE(post_add(whole));

    ASSERT_TRUE(wait_in_folder(
        run.state_path().parent_path(),
        [&] { return ended(saved_download(run, moved)) && ended(saved_download(run, whole)); }, 60s))
        << read_file(run.state_path());
    const Download bad = *saved_download(run, moved);
    const Download good = *saved_download(run, whole);
    EXPECT_EQ(bad.status, DownloadStatus::Error);
    EXPECT_EQ(bad.message, "Server answered 302");
    EXPECT_EQ(server.requests("/moved/b.ts"), 3u) << "three attempts, as for any failed fetch";
    ASSERT_EQ(good.status, DownloadStatus::Complete) << good.message;
    const fs::path folder = downloads / "Video";
    EXPECT_TRUE(read_file(folder / good.file_name) == a + b + c) << good.file_name << " holds other bytes";
    // No file in the folder holds the page: the only finished file is the whole download's.
    for (const auto& e : fs::directory_iterator(folder)) {
        EXPECT_EQ(read_file(e.path()).find(page), std::string::npos) << e.path();
        if (e.path().extension() == ".ts") {
            EXPECT_EQ(e.path().filename(), good.file_name);
        }
    }
}

}  // namespace
}  // namespace ostrel::e2e
