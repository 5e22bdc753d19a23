#include "app/core/grabber_scan.h"

#include "app/core/app_state.h"
#include "app/core/queue_ops.h"
#include "app_fixture.h"
#include "model/rules.h"
#include "support/test_server.h"
#include "support/waits.h"

namespace ostrel {
namespace {

using namespace testing_app;
using namespace std::chrono_literals;

TEST(GrabberTypes, WordsAndMatching) {
    EXPECT_EQ(type_words("  ZIP\tr0*  mp4\n"), (std::vector<std::string>{"zip", "r0*", "mp4"}));
    EXPECT_TRUE(type_words(" \t ").empty());

    struct Case {
        const char* types;
        const char* link;
        bool matches;
    };
    const Case cases[] = {
        {"ZIP", "http://h/a/Archive.Zip", true},     // both sides lower-cased
        {"r0*", "http://h/archive.part.r05", true},  // prefix word
        {"r0*", "http://h/archive.r15", false},
        {"zip", "http://h/noextension", false},  // no dot: only a lone *
        {"*", "http://h/noextension", true},
        {"*", "http://h/a.exe", true},
        {"zip", "http://h/dir/", false},  // named index.html
        {"html", "http://h/dir/", true},
        {"ht*", "http://h/dir/", true},
        {"zip", "http://h/a.zip?x=1.exe", true},  // the query is not part of the name
        {"", "http://h/a.zip", false},            // no words: nothing matches
        {"exe msi", "http://h/setup.MSI", true},
        {"exe", "http://h/a.exe.part", false},
    };
    for (const auto& c : cases) EXPECT_EQ(link_matches_types(type_words(c.types), c.link), c.matches) << c.link;

    // The default types keep what a user would want from a page of files.
    const auto defaults = type_words(default_grabber_file_types());
    EXPECT_TRUE(link_matches_types(defaults, "http://h/a.7z"));
    EXPECT_TRUE(link_matches_types(defaults, "http://h/movie.webm"));
    EXPECT_FALSE(link_matches_types(defaults, "http://h/page.html"));
}

TEST(GrabberScan, ResultsReplaceTheListOrReportAnError) {
    GrabberState g;
    g.file_types = "zip pdf";
    g.found = {{false, "http://h/old.zip"}};
    take_scan_result(g, std::unexpected(std::string("HTTP 404")));
    EXPECT_EQ(g.message, std::optional<std::string>("HTTP 404"));
    ASSERT_EQ(g.found.size(), 1u);  // an error leaves the list alone

    take_scan_result(g, std::vector<std::string>{"http://h/a.zip", "http://h/b.html", "http://h/c.PDF"});
    EXPECT_FALSE(g.message.has_value());
    ASSERT_EQ(g.found.size(), 2u);
    EXPECT_EQ(g.found[0].link, "http://h/a.zip");
    EXPECT_EQ(g.found[1].link, "http://h/c.PDF");
    EXPECT_TRUE(g.found[0].ticked && g.found[1].ticked);

    take_scan_result(g, std::vector<std::string>{"http://h/b.html"});
    EXPECT_TRUE(g.found.empty());
    EXPECT_EQ(g.message, std::optional<std::string>("No matching files were found on this page."));
}

// The scan the window starts: the page's links arrive on the window's channel and are taken by
// the frame's poll; a page that cannot be fetched leaves an error and no links.
TEST(GrabberScan, StartedScanIsTakenByThePoll) {
    test::TestServer srv;
    srv.add_file("/files/", "<a href=\"a.zip\">a</a> <a href='b.html'>b</a> <img src=\"/c.PDF\">");
    struct Case {
        std::string page;
        std::vector<std::string> found;
        bool message;
    };
    const Case cases[] = {
        {"  " + srv.url("/files/") + " ", {srv.url("/files/a.zip"), srv.url("/c.PDF")}, false},
        {srv.url("/missing/"), {}, true},
    };
    for (const auto& c : cases) {
        AppState app;
        open_grabber(app);
        app.grabber->start_page = c.page;
        app.grabber->file_types = "zip pdf";
        app.grabber->found = {{true, "http://h/old.zip"}};
        EXPECT_FALSE(poll_grabber_scan(app));  // nothing started: nothing taken
        ASSERT_TRUE(grabber_can_scan(*app.grabber));
        start_grabber_scan(*app.grabber);
        EXPECT_TRUE(app.grabber->found.empty());       // the list empties when the scan starts
        EXPECT_FALSE(grabber_can_scan(*app.grabber));  // one scan at a time
        ASSERT_TRUE(app.grabber->scan_rx->wait_ready(test::kEventLimit));
        ASSERT_TRUE(poll_grabber_scan(app)) << c.page;
        EXPECT_FALSE(app.grabber->scan_rx.has_value());
        std::vector<std::string> links;
        for (const auto& f : app.grabber->found) links.push_back(f.link);
        EXPECT_EQ(links, c.found) << c.page;
        EXPECT_EQ(app.grabber->message.has_value(), c.message) << c.page;
        EXPECT_FALSE(poll_grabber_scan(app));  // the one result was taken
    }
}

}  // namespace
}  // namespace ostrel
