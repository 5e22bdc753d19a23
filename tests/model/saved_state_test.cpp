// The state file and the export file: golden texts, round trips and the repairs made on loading.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "model/model.h"
#include "model/json_test_util.h"

namespace ostrel {
namespace {

// Tests the two files the program writes. The state file holds Settings, the downloads and
// next_id; the export file holds only downloads, with sorted keys and a version. full_state builds
// a state with every field away from its default, read_fixture loads golden texts from the source
// tree in binary so the bytes compare exactly, and the tests compare written text with those
// goldens and read it back. Further tests cover the repairs made on loading, shared folder paths,
// writing in pieces through a sink, fingerprints of the saved fields, and handing downloads one by
// one to a callback while reading.
std::string read_fixture(const std::string& name) {
    std::ifstream in(std::string(OSTREL_SOURCE_DIR) + "/tests/model/data/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Every field away from its default, with texts that need escaping and non-ASCII text.
SavedState full_state() {
    // Both passwords are set to not saved so that a text search can show they never reach the
    // file.
    SavedState s;
    Settings& st = s.settings;
    st.base_dir = "/home/user/Downloads";
    st.connections = 16;
    st.max_at_once = 2;
    st.watch_clipboard = false;
    st.start_at_enabled = true;
    st.start_at = "01:30";
    st.stop_at_enabled = true;
    st.stop_at = "07:45";
    st.theme = Theme::Light;
    st.run_on_startup = true;
    st.category_dirs = {{"Music", "/mnt/music"}, {"Video", "/mnt/video"}};
    st.show_start_dialog = false;
    st.add_to_queue_only = true;
    st.show_complete_dialog = false;
    st.auto_extensions = "zip mp4";
    st.excluded_sites = "*.example.org";
    // The last proxy value is the password, which must not be written.
    st.proxy = {ProxyMode::Manual, ProxyKind::Socks5, "http://pac/x.pac", "proxy.local", "1080", "me", "not saved"};
    st.server_limits = {{"*.example.com", 4}, {"files.test", 2}};
    st.sounds = {{true, "/s/done.wav"}, {true, ""}, {false, "/s/start.wav"}, {true, "/s/stop.wav"}};
    st.credentials = {{"https://site.test/", "alice", "not saved", "0a1b", false}};
    st.quota = {true, 1024, 24};
    // The second queue's name has quotes to escape and its own schedule.
    st.queues = {{0, "Main download queue", {}}, {5, "Night \"owl\"", {true, "23:00", true, "06:00"}}};
    st.global_speed_limit_kbps = 512;
    st.duplicate_action = DuplicateAction::AutoRename;
    st.user_agent = "Agent/1.0";
    st.antivirus_cmd = "clamscan --no-summary \"{path}\"";
    st.temp_dir = "/tmp/parts";
    st.use_server_date = true;
    st.remember_last_dir = false;
    st.block_key = BlockKey::Off;
    st.ext_intercept = false;
    st.ext_video_button = false;
    st.language = Language::Persian;
    st.queue_panel_on_later = false;
    st.queue_panel_on_batch = false;
    st.antivirus_enabled = true;
    st.antivirus_extensions = "exe";

    Download a;
    a.id = 7;
    a.url = "https://example.com/files/setup.exe?x=1&y=2";
    a.file_name = "setup\t\"v2\".exe";
    a.save_dir = "/home/user/Downloads/Programs";
    a.category = Category::Programs;
    a.size = 1000;
    a.resumable = true;
    // The second part is half done (pos 750 of 500..1000); the status is Error, so the loader's
    // checks keep these parts.
    a.parts = {{0, 500, 500, "", 0}, {500, 1000, 750, "", 0}};
    a.status = DownloadStatus::Error;
    a.last_try = "Dec 14 15:30:00";
    a.description = "\xD9\x81\xD8\xA7\xDB\x8C\xD9\x84 \\ note";
    a.connections = 2;
    a.speed_limit_kbps = 64;
    a.in_queue = true;
    a.queue_id = 5;
    a.referer = "https://example.com/";
    a.user_agent = "UA";
    a.temp_dir = "/tmp/parts";
    a.server_date = "Sun, 06 Nov 1994 08:49:37 GMT";
    a.message = "Connection failed. timeout";
    a.last_speed = 1234567.5;

    Download b;
    b.id = 8;
    b.url = "https://media.test/live.m3u8";
    b.file_name = "live.ts";
    b.save_dir = "/home/user/Downloads/Video";
    b.category = Category::Video;
    // The stream has one open part at 0, and its progress lives in hls.
    b.parts = {{0, std::nullopt, 0, "", 0}};
    b.status = DownloadStatus::Complete;
    b.hls = HlsState{10, 10, 123456, true};
    b.message = "Complete";
    // 0.00001 is written in plain notation, as the writer tests show, so the golden text holds no
    // exponent here.
    b.last_speed = 0.00001;

    s.downloads = {a, b};
    s.next_id = 9;
    return s;
}

TEST(StateFile, GoldenTextRoundTrip) {
    const SavedState state = full_state();
    auto text = serialize_saved_state(state);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, read_fixture("state.golden.json"));
    // Reading the fixture rather than *text checks the reader against the stored bytes themselves.
    auto back = deserialize_saved_state(read_fixture("state.golden.json"));
    ASSERT_TRUE(back.has_value()) << back.error();
    SavedState expected = state;
    expected.settings.proxy.password.clear();  // never saved
    expected.settings.credentials[0].password.clear();
    EXPECT_EQ(*back, expected);
    // No plain password appears anywhere in the written text.
    EXPECT_EQ(text->find("not saved"), std::string::npos);
}

// A loaded list holds each folder once: downloads whose folders have the same text share one
// path, folders that differ only in their text stay apart, and the list is saved as it was read.
TEST(Loading, DownloadsOfOneFolderShareItsPath) {
    // The third folder equals the first as a path but not as text, and the empty folder is the
    // fourth.
    const std::vector<std::string> folders = {"/home/u/Downloads", "/mnt/d", "/home/u//Downloads", ""};
    SavedState state;
    for (std::uint64_t i = 0; i < 1000; ++i) {
        Download d;
        d.id = i + 1;
        d.url = "http://h/" + std::to_string(i);
        d.file_name = std::to_string(i) + ".bin";
        // Every third download uses folder 0 and the rest cycle by i % 4, so all four texts appear
        // many times.
        d.save_dir = folders[i % 3 == 0 ? 0 : i % folders.size()];
        state.downloads.push_back(std::move(d));
    }
    auto text = serialize_saved_state(state);
    ASSERT_TRUE(text.has_value());
    auto back = deserialize_saved_state(*text);
    ASSERT_TRUE(back.has_value()) << back.error();
    ASSERT_EQ(back->downloads.size(), state.downloads.size());
    std::map<std::string, const std::filesystem::path*> first;  // folder text -> its path object
    for (std::size_t i = 0; i < back->downloads.size(); ++i) {
        const SharedPath& dir = back->downloads[i].save_dir;
        ASSERT_EQ(dir.native(), state.downloads[i].save_dir.native()) << i;
        // The first download with each text records its path object, and later ones must point at
        // that same object.
        first.try_emplace(dir.native(), &dir.get());
        EXPECT_EQ(&dir.get(), first.at(dir.native())) << i;
    }
    ASSERT_EQ(first.size(), folders.size());
    EXPECT_NE(first.at(folders[0]), first.at(folders[2]));  // equal paths, different texts
    // Yet the two compare equal, since comparison goes by path elements, not by object or text.
    EXPECT_EQ(back->downloads[0].save_dir, back->downloads[2].save_dir);
    // Sharing changes nothing in the output: the reloaded list writes the same text.
    EXPECT_EQ(serialize_saved_state(*back), text);
}

// A long list reaches the disk in pieces, never as one text: the pieces make exactly the text
// the record table gives, and a writer that fails stops the making.
TEST(StateFile, ALongListIsWrittenInPiecesOfTheSameText) {
    SavedState state = full_state();
    const std::vector<Download> two = state.downloads;
    // 6000 copies of the two full downloads make the text long enough to need several pieces.
    for (std::uint64_t i = 0; i < 6000; ++i) {
        Download d = two[i % 2];
        d.id = 100 + i;
        state.downloads.push_back(std::move(d));
    }
    // The source walks the downloads and hands each one to the visitor, so the writer never needs
    // the list as one vector.
    auto source = [&](const DownloadVisitor& visit) {
        for (const Download& d : state.downloads) visit(d);
    };
    std::vector<std::string> pieces;
    ASSERT_TRUE(write_saved_state_text(state.settings, source, state.next_id, [&](std::string_view p) {
        pieces.emplace_back(p);
        return true;
    }));
    ASSERT_GE(pieces.size(), 3u);
    std::string joined;
    for (const auto& p : pieces) {
        // Each piece stays within 1 MiB plus 4096 bytes.
        EXPECT_LE(p.size(), (1u << 20) + 4096);
        joined += p;
    }
    // The joined pieces must match both the record-table writer and serialize_saved_state exactly.
    EXPECT_EQ(joined, testing_util::write_json_record_text(state));
    EXPECT_EQ(joined, *serialize_saved_state(state));

    std::size_t calls = 0;
    // The sink asks to stop on its second call, so the writer must return false and not call it
    // again.
    EXPECT_FALSE(write_saved_state_text(state.settings, source, state.next_id, [&](std::string_view) {
        ++calls;
        return calls < 2;
    }));
    EXPECT_EQ(calls, 2u);
}

// The fingerprint that tells whether a save would write something new: every saved field counts,
// the run-time ones do not.
TEST(StateFile, FingerprintsFollowTheSavedFieldsOnly) {
    const Download base = full_state().downloads[0];
    // Fingerprint of the first full download; a copy must give the same value.
    const std::uint64_t fp = json_fingerprint(base);
    EXPECT_EQ(json_fingerprint(Download(base)), fp);
    // counts tells whether the change must alter the fingerprint: saved fields must, run-time
    // fields must not.
    struct Case {
        const char* what;
        std::function<void(Download&)> change;
        bool counts;
    } cases[] = {
        {"id", [](Download& d) { d.id += 1; }, true},
        {"url", [](Download& d) { d.url += "x"; }, true},
        {"file_name", [](Download& d) { d.file_name = "other.exe"; }, true},
        {"save_dir", [](Download& d) { d.save_dir = "/elsewhere"; }, true},
        {"category", [](Download& d) { d.category = Category::Music; }, true},
        {"size none", [](Download& d) { d.size.reset(); }, true},
        {"size", [](Download& d) { d.size = 1001; }, true},
        {"resumable", [](Download& d) { d.resumable = false; }, true},
        {"a part's pos", [](Download& d) { d.parts[1].pos += 1; }, true},
        {"a part's end", [](Download& d) { d.parts[1].end.reset(); }, true},
        {"parts split",
         [](Download& d) {
             // An extra empty part at the end changes the list even though no byte range moves.
             d.parts.push_back({1000, 1000, 1000, "", 0});
         },
         true},
        {"status", [](Download& d) { d.status = DownloadStatus::Stopped; }, true},
        {"last_try", [](Download& d) { d.last_try = "Dec 15 01:00:00"; }, true},
        {"description", [](Download& d) { d.description.clear(); }, true},
        {"connections", [](Download& d) { d.connections = 3; }, true},
        {"speed limit", [](Download& d) { d.speed_limit_kbps.reset(); }, true},
        {"in_queue", [](Download& d) { d.in_queue = false; }, true},
        {"queue_id", [](Download& d) { d.queue_id = 0; }, true},
        {"referer", [](Download& d) { d.referer.clear(); }, true},
        {"user_agent", [](Download& d) { d.user_agent = "UA2"; }, true},
        {"hls", [](Download& d) { d.hls = HlsState{}; }, true},
        {"temp_dir", [](Download& d) { d.temp_dir.reset(); }, true},
        {"server_date", [](Download& d) { d.server_date.reset(); }, true},
        {"message", [](Download& d) { d.message = "Stopped"; }, true},
        {"last_speed", [](Download& d) { d.last_speed = 1.0; }, true},
        {"etag (written only when known)", [](Download& d) { d.etag = ""; }, true},
        {"speed (run-time)", [](Download& d) { d.speed = 99.0; }, false},
        {"active connections (run-time)", [](Download& d) { d.active_connections = 4; }, false},
        {"a part's status text (run-time)", [](Download& d) { d.parts[0].status_text = "Receiving data..."; }, false},
        {"a part's owner (run-time)", [](Download& d) { d.parts[0].owner = 12; }, false},
    };
    for (const auto& c : cases) {
        Download d = base;
        c.change(d);
        // Each change starts from a fresh copy, so only one field differs from base at a time.
        EXPECT_EQ(json_fingerprint(d) != fp, c.counts) << c.what;
    }
    // A site password is never written as itself: only its protected form counts.
    Settings st = full_state().settings;
    const std::uint64_t settings_fp = json_fingerprint(st);
    st.credentials[0].password = "typed";
    EXPECT_EQ(json_fingerprint(st), settings_fp);
    // Changing the protected form by one digit does change the fingerprint.
    st.credentials[0].pass_enc = "0a1c";
    EXPECT_NE(json_fingerprint(st), settings_fp);
}

TEST(StateFile, DefaultsWithNoDownloads) {
    SavedState s;
    s.settings.base_dir = "/b";
    auto text = serialize_saved_state(s);
    ASSERT_TRUE(text.has_value());
    // Empty lists and maps are written inline; the indents place downloads at the top level and
    // the other three inside settings.
    for (const char* line : {"\n  \"downloads\": [],\n", "\n    \"server_limits\": [],\n",
                             "\n    \"credentials\": [],\n", "\n    \"category_dirs\": {},\n"})
        EXPECT_NE(text->find(line), std::string::npos) << line;
    EXPECT_EQ(text->front(), '{');
    EXPECT_EQ(text->back(), '}');
    // A state with no downloads reads back equal.
    EXPECT_EQ(deserialize_saved_state(*text), s);
}

TEST(StateFile, ArrayFormAndErrors) {
    const std::string settings = testing_util::minimal_settings("/b");
    // Array form: settings, downloads and next_id, in that order.
    auto s = deserialize_saved_state("[" + settings + ", [], 5]");
    ASSERT_TRUE(s.has_value()) << s.error();
    EXPECT_EQ(s->next_id, 5u);
    const std::string two = "[" + settings + ", []]";
    // The column is the text's length, that of the closing bracket where the count fell short.
    EXPECT_EQ(
        deserialize_saved_state(two).error(),
        "invalid length 2, expected struct SavedState with 3 elements at line 1 column " + std::to_string(two.size()));
    const std::string neg = R"({"settings": )" + settings + R"(, "downloads": [], "next_id": -1})";
    // next_id is unsigned, so -1 is refused, and the column is that of the number's last digit.
    EXPECT_EQ(deserialize_saved_state(neg).error(),
              "invalid value: integer `-1`, expected u64 at line 1 column " + std::to_string(neg.size() - 1));
    // One download missing message fails the whole load, since message has no default.
    const std::string no_message = R"({"settings": )" + settings + R"(, "downloads": [)" +
                                   testing_util::download_json("", "message") + R"(], "next_id": 1})";
    auto e = deserialize_saved_state(no_message);
    ASSERT_FALSE(e.has_value());
    EXPECT_TRUE(e.error().starts_with("missing field `message` at line 1 column ")) << e.error();
}

TEST(ExportFile, GoldenSortedText) {
    const SavedState state = full_state();
    // Only the downloads are exported, with keys sorted by name, so version comes last.
    auto text = serialize_export(state.downloads);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, read_fixture("export.golden.json"));
    EXPECT_TRUE(text->ends_with("\n  \"version\": 1\n}"));
    auto back = deserialize_export(*text);
    ASSERT_TRUE(back.has_value()) << back.error();
    // The export keeps every saved download field; settings and next_id are left out.
    EXPECT_EQ(back->downloads, state.downloads);

    // An empty list is still a complete file.
    auto empty = serialize_export({});
    EXPECT_EQ(*empty, "{\n  \"downloads\": [],\n  \"version\": 1\n}");
}

// What a partial file was at its last sync belongs to this disk: the state file keeps it, an export
// never carries it, and an export file that holds one (written by hand) gives none.
TEST(ExportFile, PartialFileIdentityAndFileLeftStayInTheStateFile) {
    struct Case {
        const char* key;
        std::function<void(Download&)> set;
        std::function<bool(const Download&)> has;
        const char* forged;
    };
    const Case cases[] = {
        {"partial_identity",
         [](Download& d) {
             // Any identity will do here; the forged text below holds different numbers.
             d.partial_identity = FileIdentity{2049, 1234567, 614400, 1765870000123456789ull};
         },
         [](const Download& d) { return d.partial_identity.has_value(); },
         R"("partial_identity":{"device":1,"inode":2,"length":3,"modified_ns":4})"},
        {"file_left", [](Download& d) { d.file_left = "/home/u/Downloads/a \"b\".bin.part"; },
         [](const Download& d) { return d.file_left.has_value(); }, R"("file_left":"/tmp/x.part")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        SavedState state = full_state();
        ASSERT_FALSE(state.downloads.empty());
        c.set(state.downloads[0]);
        auto saved = serialize_saved_state(state);
        ASSERT_TRUE(saved.has_value());
        // The state file carries the key and reads back the same download.
        EXPECT_NE(saved->find("\"" + std::string(c.key) + "\""), std::string::npos);
        auto loaded = deserialize_saved_state(*saved);
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        EXPECT_EQ(loaded->downloads[0], state.downloads[0]);
        EXPECT_TRUE(c.has(loaded->downloads[0]));

        auto exported = serialize_export(state.downloads);
        ASSERT_TRUE(exported.has_value());
        EXPECT_EQ(exported->find(c.key), std::string::npos);
        // The export is byte for byte the golden file, just as if the field were unset.
        EXPECT_EQ(*exported, read_fixture("export.golden.json"));

        // A hand-written export that holds the key still reads, but the value is dropped.
        const std::string forged = R"({"downloads": [)" + testing_util::download_json(c.forged) + "]}";
        auto imported = deserialize_export(forged);
        ASSERT_TRUE(imported.has_value()) << imported.error();
        ASSERT_EQ(imported->downloads.size(), 1u);
        EXPECT_FALSE(c.has(imported->downloads[0]));
    }
}

// The two seals of a partial file's identity each keep their own key: a state file of an older
// version (the modification time) reads as it was written and is written back the same, and a
// digest of its bytes under "content" comes back as a digest.
TEST(StateFile, PartialFileSealsKeepTheirKind) {
    // seal is the expected value: the time as written, or the digest with the kSealedByContent bit
    // set.
    struct Case {
        const char* label;
        const char* written;
        std::uint64_t seal;
        bool by_content;
    } cases[] = {
        {"an older list: the modification time", R"("modified_ns":1765870000123456789)", 1765870000123456789ull, false},
        {"a digest of its bytes", R"("content":4242)", 4242 | FileIdentity::kSealedByContent, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string text = std::string(R"({"device":1,"inode":2,"length":3,)") + c.written + "}";
        auto read = parse_json_record<FileIdentity>(text);
        ASSERT_TRUE(read.has_value()) << read.error();
        EXPECT_EQ(read->seal, c.seal);
        EXPECT_EQ(read->sealed_by_content(), c.by_content);
        const std::string again = testing_util::write_json_record_text(*read);
        // Writing picks the key from that bit, and only one of the two keys appears.
        EXPECT_NE(again.find(c.by_content ? "\"content\"" : "\"modified_ns\""), std::string::npos) << again;
        EXPECT_EQ(again.find(c.by_content ? "\"modified_ns\"" : "\"content\""), std::string::npos) << again;
        EXPECT_EQ(parse_json_record<FileIdentity>(again), read);
    }
}

TEST(ExportFile, ReadingRules) {
    const std::string d = testing_util::download_json();
    // Neither a version member nor unknown keys are needed or checked.
    EXPECT_TRUE(deserialize_export(R"({"downloads": [)" + d + "]}").has_value()) << "no version member";
    EXPECT_TRUE(deserialize_export(R"({"version": 7, "other": {"x": [null]}, "downloads": []})").has_value());
    // A second downloads key is an error, unlike the duplicate names allowed inside category_dirs.
    EXPECT_EQ(deserialize_export(R"({"downloads": [], "downloads": []})").error(),
              "duplicate field `downloads` at line 1 column 29");
    EXPECT_EQ(deserialize_export("{}").error(), "missing field `downloads` at line 1 column 2");
}

TEST(Loading, RepairsUntrustedDownloads) {
    struct Case {
        std::string file_name, expected;
    } names[] = {{"a.zip", "a.zip"}, {"../../etc/passwd", ".._.._etc_passwd"}, {"", "download"}, {".", "download"},
                 {"..", "download"}, {std::string("a\0b", 3), "a_b"}};
    // Separators and a NUL byte become underscores, and an empty, . or .. name becomes download;
    // the return value is true exactly when something changed.
    for (const auto& c : names) {
        Download d;
        d.file_name = c.file_name;
        EXPECT_EQ(repair_loaded_download(d), c.file_name != c.expected) << c.file_name;
        EXPECT_EQ(d.file_name, c.expected);
    }
    // A referer or user agent with a line break would add headers to every request: dropped.
    for (const std::string& bad :
         {std::string("http://r/\r\nX-Injected: 1"), std::string("UA\n"), std::string("a\0b", 3)}) {
        Download h;
        h.referer = bad;
        h.user_agent = bad;
        EXPECT_TRUE(repair_loaded_download(h));
        EXPECT_EQ(h.referer, "");
        EXPECT_EQ(h.user_agent, "");
    }
    Download fine;
    fine.file_name = "a.zip";
    fine.referer = "http://r/page";
    // The tab is kept: in these cases only line breaks and NUL count as bad.
    fine.user_agent = "Browser/1 (X11;\tLinux)";
    EXPECT_FALSE(repair_loaded_download(fine));
    EXPECT_EQ(fine.user_agent, "Browser/1 (X11;\tLinux)");
    Download d;
    // pos is clamped into its part: 5 rises to the start 10, and 300 drops to the end 200.
    d.parts = {{10, 100, 5, "", 0}, {100, 200, 300, "", 0}};
    repair_loaded_download(d);
    EXPECT_EQ(d.parts[0].pos, 10u);
    EXPECT_EQ(d.parts[1].pos, 200u);
    // The second part ends at 200, before its start at 300, so every part is dropped, not only
    // that one.
    d.parts = {{0, 100, 50, "", 0}, {300, 200, 250, "", 0}};
    repair_loaded_download(d);
    EXPECT_TRUE(d.parts.empty()) << "a range that ends before it starts restarts the transfer";
    // done above total is lowered to total, so 9 becomes 3.
    d.hls = HlsState{3, 9, 10, false};
    repair_loaded_download(d);
    EXPECT_EQ(d.hls->done, 3u);

    // The same repairs happen when a file is read, and text that is not UTF-8 is repaired.
    const std::string text = R"({"downloads": [)" +
                             testing_util::download_json(R"("file_name":"../x\u0000.zip")", "file_name") + "," +
                             testing_util::download_json("\"description\":\"caf\xE9\"", "description") + "]}";
    auto ex = deserialize_export(text);
    ASSERT_TRUE(ex.has_value()) << ex.error();
    // The escaped NUL and the separator both became underscores.
    EXPECT_EQ(ex->downloads[0].file_name, ".._x_.zip");
    // The byte that is not UTF-8 is replaced rather than kept.
    EXPECT_EQ(ex->downloads[1].description, "caf\xEF\xBF\xBD");
}

// A long list is read straight into its final place: each download is handed over as it is read,
// repaired exactly as in a whole read, and an error is the same error.
TEST(Loading, DownloadsHandedOverOneByOne) {
    const std::string settings = testing_util::minimal_settings("/b");
    const std::string fine = testing_util::download_json();
    const std::string bad_name = testing_util::download_json(R"("file_name":"../x.zip")", "file_name");
    const std::string not_utf8 = testing_util::download_json("\"description\":\"caf\xE9\"", "description");
    const std::string no_message = testing_util::download_json("", "message");
    const SavedState golden = full_state();
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> file_names, descriptions;  // of the downloads handed over
        bool repaired;
        std::string error_start;  // empty: read
    } cases[] = {
        {"golden", read_fixture("state.golden.json"), {}, {}, false, ""},
        {"repairs",
         R"({"settings": )" + settings + R"(, "downloads": [)" + fine + "," + bad_name + "," + not_utf8 +
             R"(], "next_id": 9})",
         {"a.zip", ".._x.zip", "a.zip"},
         {"", "", "caf\xEF\xBF\xBD"},
         true,
         ""},
        {"array form", "[" + settings + ", [" + fine + "], 3]", {"a.zip"}, {""}, false, ""},
        {"broken second download",
         R"({"settings": )" + settings + R"(, "downloads": [)" + fine + "," + no_message + R"(], "next_id": 1})",
         {},
         {},
         false,
         "missing field `message` at line 1 column "},
        {"repairable then broken",
         R"({"settings": )" + settings + R"(, "downloads": [)" + bad_name + "," + no_message + R"(], "next_id": 1})",
         {},
         {},
         false,
         "missing field `message` at line 1 column "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Download> handed;
        // repaired starts as the opposite of the expected answer, so the check proves that the
        // call wrote it.
        bool repaired = !c.repaired;
        auto state =
            deserialize_saved_state(c.text, &repaired, [&handed](Download&& d) { handed.push_back(std::move(d)); });
        EXPECT_EQ(repaired, c.repaired);
        if (!c.error_start.empty()) {
            ASSERT_FALSE(state.has_value());
            EXPECT_TRUE(state.error().starts_with(c.error_start)) << state.error();
            // The callback changes nothing about failure: the error equals that of a plain read.
            EXPECT_EQ(deserialize_saved_state(c.text).error(), state.error());
            continue;
        }
        ASSERT_TRUE(state.has_value()) << state.error();
        EXPECT_TRUE(state->downloads.empty()) << "the list is not kept twice";
        // The golden file is compared whole, download by download, instead of by names and
        // descriptions.
        if (std::string_view(c.what) == "golden") {
            EXPECT_EQ(handed, golden.downloads);
            EXPECT_EQ(state->next_id, golden.next_id);
            continue;
        }
        ASSERT_EQ(handed.size(), c.file_names.size());
        for (std::size_t i = 0; i < handed.size(); ++i) {
            EXPECT_EQ(handed[i].file_name, c.file_names[i]);
            EXPECT_EQ(handed[i].description, c.descriptions[i]);
        }
        // Settings are still returned in the state, unlike the downloads.
        EXPECT_EQ(state->settings.base_dir, "/b");
    }
}

}  // namespace
}  // namespace ostrel
