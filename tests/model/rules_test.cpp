// Model rules: categories, folders, partial files, host patterns, extension lists, time left,
// queues and the server date of a finished file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

#include "model/model.h"
#include "support/temp_dir.h"

namespace ostrel {
namespace {

// Checks the free functions of the model that turn names, URLs and settings into decisions. They
// cover which category a file name belongs to, which folder and partial file a download uses, how
// a host is taken from a URL and matched against patterns, and how many connections a server gets.
// They also cover which files are picked up or scanned, how long a download has left, which id a
// new queue takes, and how HTTP dates are read and put on a finished file. Most of them take a
// Settings or Download built in the test and return a plain answer, so each test is a table of
// inputs and expected results.
TEST(Rules, CategoryFromName) {
    struct Case {
        const char* name;
        Category category;
    } cases[] = {
        {"Setup.EXE", Category::Programs},  {"movie.part1.rar", Category::Compressed},
        {"disk.r07", Category::Compressed}, {"disk.r1x", Category::Compressed},
        {"track.ra", Category::Music},      {"archive.rar", Category::Compressed},
        {"clip.ts", Category::Video},       {"clip.tsa", Category::Music},
        {"README", Category::General},      {"name.", Category::General},
        {"photo.jpg", Category::General},   {"paper.PDF", Category::Documents},
        {"song.M4A", Category::Music},      {".hidden", Category::General},
        {"a.7z", Category::Compressed},
    };
    // Matching ignores case, and numbered archive pieces such as .part1.rar, .r07 and .r1x count
    // as compressed. A name with no extension, or ending in a dot, is General; .ra and .tsa are
    // music while .ts is video.
    for (const auto& c : cases) EXPECT_EQ(category_from_name(c.name), c.category) << c.name;
}

TEST(Rules, CategoryDirAndPartFilePath) {
    Settings s;
    s.base_dir = "/home/a/Downloads";
    // Categories other than General get a subfolder of base_dir named after them, while General
    // uses base_dir itself.
    EXPECT_EQ(category_dir(s, Category::Video), std::filesystem::path("/home/a/Downloads/Video"));
    EXPECT_EQ(category_dir(s, Category::General), std::filesystem::path("/home/a/Downloads"));
    // An entry in category_dirs replaces the computed folder.
    s.category_dirs["General"] = "/data/all";
    EXPECT_EQ(category_dir(s, Category::General), std::filesystem::path("/data/all"));
    // A trailing slash on base_dir leaves no empty path element.
    s.base_dir = "/home/a/Downloads/";
    EXPECT_EQ(category_dir(s, Category::Music), std::filesystem::path("/home/a/Downloads/Music"));

    Download d;
    d.id = 12;
    d.file_name = "a.zip";
    d.save_dir = "/dl";
    // Without temp_dir the partial file sits beside the final one with .part appended.
    EXPECT_EQ(part_file_path(d), std::filesystem::path("/dl/a.zip.part"));
    d.temp_dir = "/tmp/parts/";
    // In a temp_dir the id goes in front of the name, so two downloads with the same name get
    // different partial files.
    EXPECT_EQ(part_file_path(d), std::filesystem::path("/tmp/parts/12-a.zip.part"));
    d.temp_dir.reset();
    // Separators in the name become underscores, so the name cannot point outside save_dir.
    d.file_name = "/etc/passwd";
    EXPECT_EQ(part_file_path(d), std::filesystem::path("/dl/_etc_passwd.part")) << "never leaves its folder";
    EXPECT_EQ(join_path("", "x"), std::filesystem::path("x"));
}

TEST(Rules, HostOf) {
    struct Case {
        const char* url;
        const char* host;
    } cases[] = {
        {"https://User:Pa:ss@WWW.Example.COM:8443/path/x.zip?q=1#f", "www.example.com"},
        {"example.com/file.zip", "example.com"},
        {"file:///etc/x", ""},
        {"http://h.test?x=1", "h.test"},
        {"http://h.test#frag", "h.test"},
        {"http://a@b@c.test/", "c.test"},
        {"http://[::1]:8080/", "["},
        {"ftp://h.test://x", "h.test"},
    };
    // Scheme, user info up to the last @, port, path, query and fragment are all cut away and the
    // host is lowercased. A URL with no scheme still yields its host, and a file URL yields an
    // empty one.
    for (const auto& c : cases) EXPECT_EQ(host_of(c.url), c.host) << c.url;
}

TEST(Rules, HostMatches) {
    struct Case {
        const char* pattern;
        const char* host;
        bool match;
    } cases[] = {
        {"*.example.com", "example.com", true},
        {"*.example.com", "a.example.com", true},
        {"*.example.com", "a.b.example.com", true},
        {"*.example.com", "badexample.com", false},
        {"*.EXAMPLE.com", "a.example.com", true},
        {"example.com", "example.com", true},
        {"example.com", "a.example.com", false},
        {"*", "anything", false},
        {"*", "*", true},
        {"*.", "", true},
        {"*.", "x", false},
    };
    // *.name matches name itself and subdomains of any depth, but never a host that merely ends in
    // the same letters; case is ignored, and a lone * matches only the literal host *.
    for (const auto& c : cases) EXPECT_EQ(host_matches(c.pattern, c.host), c.match) << c.pattern << " " << c.host;
}

TEST(Rules, ConnectionsFor) {
    Settings s;
    s.connections = 8;
    s.server_limits = {{"  ", 3}, {"*.example.com", 0}, {" *.example.com ", 4}, {"a.example.com", 2}};
    // The blank pattern and the entry with count 0 are skipped, and the next pattern is matched
    // after trimming, so its 4 wins over the later exact entry of 2.
    EXPECT_EQ(connections_for(s, "http://a.example.com/x"), 4u) << "first match wins, spaces and 0 skipped";
    EXPECT_EQ(connections_for(s, "http://other.test/x"), 8u);
    // Counts are kept between 1 and 32, both the global count and the count from a server entry.
    s.connections = 0;
    EXPECT_EQ(connections_for(s, "http://other.test/x"), 1u) << "a count from a file is clamped";
    s.connections = 500;
    EXPECT_EQ(connections_for(s, "http://other.test/x"), 32u);
    s.server_limits = {{"other.test", 99}};
    EXPECT_EQ(connections_for(s, "http://other.test/x"), 32u);
}

TEST(Rules, ExtensionListsAndSites) {
    Settings s;
    // Words are split on spaces, tabs, newlines and the non-ASCII space between the second and
    // third host.
    s.excluded_sites =
        "a.test \t\n  *.b.test\xE3\x80\x80"
        "c.test";
    EXPECT_TRUE(is_excluded_site(s, "http://a.test/x.zip"));
    EXPECT_TRUE(is_excluded_site(s, "http://x.b.test/x.zip"));
    EXPECT_TRUE(is_excluded_site(s, "http://c.test/x.zip")) << "Unicode space separates words";
    EXPECT_FALSE(is_excluded_site(s, "http://d.test/x.zip"));
    s.excluded_sites = "*.";
    EXPECT_FALSE(is_excluded_site(s, "file:///x")) << "an empty host is never excluded";

    // * accepts any name with a dot, even with nothing after it, but not a name without an
    // extension.
    s.auto_extensions = "*";
    EXPECT_TRUE(is_auto_extension(s, "a.anything"));
    EXPECT_TRUE(is_auto_extension(s, "a."));
    EXPECT_FALSE(is_auto_extension(s, "noext"));
    // A list of blanks accepts nothing.
    s.auto_extensions = "  ";
    EXPECT_FALSE(is_auto_extension(s, "a.zip"));
    s.auto_extensions = default_auto_extensions();
    // Extensions match without regard to case.
    EXPECT_TRUE(is_auto_extension(s, "A.ZIP"));
    EXPECT_FALSE(is_auto_extension(s, "a.jpg"));

    s.antivirus_enabled = true;
    s.antivirus_cmd = "clamscan {path}";
    // An empty extension list scans every file, even one without an extension.
    s.antivirus_extensions = "";
    EXPECT_TRUE(should_scan(s, "anything"));
    // Words of the list match case-insensitively, and a name without an extension is not scanned.
    s.antivirus_extensions = "exe MSI";
    EXPECT_TRUE(should_scan(s, "setup.msi"));
    EXPECT_FALSE(should_scan(s, "setup"));
    EXPECT_FALSE(should_scan(s, "a.zip"));
    // A blank command turns scanning off, and so does the disabled switch below, whatever the list
    // says.
    s.antivirus_cmd = " ";
    EXPECT_FALSE(should_scan(s, "setup.msi"));
    s.antivirus_cmd = "x";
    s.antivirus_enabled = false;
    EXPECT_FALSE(should_scan(s, "setup.msi"));
}

TEST(Rules, DownloadEta) {
    // make builds a download with one part from 0 to size whose pos is the number of bytes done.
    auto make = [](DownloadStatus st, double speed, std::optional<std::uint64_t> size, std::uint64_t done) {
        Download d;
        d.status = st;
        d.speed = speed;
        d.size = size;
        d.parts = {{0, size, done, "", 0}};
        return d;
    };
    // Worked case: (1000 - 400) / 100 = 6 seconds. Connecting counts like Downloading; a speed of
    // 0.5 or NaN, a stopped status or an unknown size give none; and the largest size at speed 1
    // gives that size unchanged.
    struct Case {
        Download d;
        std::optional<std::uint64_t> eta;
    } cases[] = {
        {make(DownloadStatus::Downloading, 100, 1000, 400), 6},
        {make(DownloadStatus::Connecting, 100, 1000, 400), 6},
        {make(DownloadStatus::Downloading, 0.5, 1000, 400), std::nullopt},
        {make(DownloadStatus::Stopped, 100, 1000, 400), std::nullopt},
        {make(DownloadStatus::Downloading, 100, std::nullopt, 400), std::nullopt},
        {make(DownloadStatus::Downloading, 100, 1000, 1000), 0},
        {make(DownloadStatus::Downloading, std::nan(""), 1000, 400), std::nullopt},
        {make(DownloadStatus::Downloading, 1, 18446744073709551615ull, 0), 18446744073709551615ull},
    };
    for (const auto& c : cases) EXPECT_EQ(download_eta(c.d), c.eta);
    // The parts add up to 500 + 500 + 1000 bytes against a size of 1000, which gives 0 rather than
    // a wrapped-around huge number.
    Download over = make(DownloadStatus::Downloading, 100, 1000, 500);
    over.parts.push_back({500, 1000, 1000, "", 0});
    over.parts.push_back({0, 1000, 1000, "", 0});
    EXPECT_EQ(download_eta(over), 0u) << "more bytes than the size";

    Download stream;
    stream.status = DownloadStatus::Downloading;
    stream.speed = 1000;
    // For a stream, 4 of 10 segments gave 4000 bytes, so 1000 per segment; 6 segments left at 1000
    // bytes per second gives 6.
    stream.hls = HlsState{10, 4, 4000, false};
    EXPECT_EQ(download_eta(stream), 6u);
    stream.status = DownloadStatus::Stopped;
    EXPECT_EQ(download_eta(stream), std::nullopt);
    stream.status = DownloadStatus::Downloading;
    // Worked: (10000 - 4000) / 1000 = 6.
    stream.hls = HlsState{10, 0, 4000, false};
    stream.size = 10000;
    EXPECT_EQ(download_eta(stream), 6u) << "no segment done: bytes against the size";
}

TEST(Rules, AddQueue) {
    Settings s;
    s.queues = {{0, "Main", {}}, {5, "Five", {}}};
    // The new id is one above the highest id taken (5 + 1), and the name is trimmed of spaces and
    // tabs.
    EXPECT_EQ(add_queue(s, "  Night \t"), 6u);
    // A new queue takes the default schedule.
    EXPECT_EQ(s.queues.back(), (QueueDef{6, "Night", QueueSchedule::defaults()}));
    s.queues.clear();
    // With no queues the first id is 0, and an empty name is accepted.
    EXPECT_EQ(add_queue(s, ""), 0u);
    s.queues = {{4294967295u, "Top", {}}};
    EXPECT_EQ(add_queue(s, "x"), 0u) << "never wraps onto a taken id";
}

TEST(Rules, Rfc2822Dates) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> t;
    } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {"  06 Nov 1994 08:49:37 GMT ", 784111777},
        {"Sun, 06 Nov 1994 10:49:37 +0200", 784111777},
        {"Sun, 06 Nov 1994 03:49:37 EST", 784111777},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"not a date", std::nullopt},
        {"Sun, 06 Foo 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 25:49:37 GMT", std::nullopt},
        {"", std::nullopt},
    };
    // Numeric offsets and zone names are applied, so 10:49 at +0200 and 03:49 EST name the same
    // instant as 08:49 GMT. The weekday is optional and surrounding spaces are trimmed, while an
    // unknown month or hour 25 gives none.
    for (const auto& c : cases) EXPECT_EQ(parse_rfc2822_date(c.text), c.t) << c.text;
}

// One instant in each of the three forms HTTP allows, and near misses of each that name none.
TEST(Rules, HttpDatesInEveryForm) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> t;
    } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
        {"Sun Nov  6 08:49:37 1994", 784111777},
        {" Sun Nov 6 08:49:37 1994 ", 784111777},
        {"Thursday, 01-Jan-70 00:00:00 GMT", 0},
        {"Sunday, 06-Nov-1994 08:49:37 GMT", 784111777},
        {"Sunday, 06-Foo-94 08:49:37 GMT", std::nullopt},
        {"Someday, 06-Nov-94 08:49:37 GMT", std::nullopt},
        {"Sunday 06-Nov-94 08:49:37 GMT", std::nullopt},
        {"Sun Nov  6 08:49:37 94", std::nullopt},
        {"Sun Nov  6 08:49:37 1994 GMT", std::nullopt},
        {"Sun Nov  6 25:49:37 1994", std::nullopt},
        {"Sun Nov 1994", std::nullopt},
        {"not a date", std::nullopt},
        {"", std::nullopt},
    };
    // The dashed form takes two-digit or four-digit years, reading 94 and 70 in the 1900s. The
    // form without a comma needs a four-digit year and no zone, and a full weekday name must be a
    // real one followed by a comma.
    for (const auto& c : cases) EXPECT_EQ(parse_http_date(c.text), c.t) << c.text;
}

TEST(Rules, SetFileTimes) {
    const ostrel::test::TempDir tmp;
    const std::filesystem::path file = tmp / "f.bin";
    // A one-byte file whose modification time comes from the clock; the stat taken now is the
    // baseline.
    std::ofstream(file) << "x";
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    // A text that is not a date and one that reads as time 0 both leave the file's time unchanged.
    for (const char* ignored : {"no date", "Thu, 01 Jan 1970 00:00:00 GMT"}) {
        set_file_times(file, ignored);
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, before.st_mtime) << ignored;
    }
    set_file_times(file, "Sun, 06 Nov 1994 08:49:37 GMT");
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_mtime, 784111777);
    // A missing target stays missing instead of being created by the call.
    set_file_times(tmp / "missing", "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_FALSE(std::filesystem::exists(tmp / "missing")) << "no file is created";
}

}  // namespace
}  // namespace ostrel
