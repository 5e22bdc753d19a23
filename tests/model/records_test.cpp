// Records: defaults, absent keys, null, the array forms and the pretty writer's layout.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "model/model.h"
#include "model/json_test_util.h"
#include "support/scoped_env.h"

namespace ostrel {
namespace {

using testing_util::download_json;
using testing_util::minimal_settings;
using testing_util::write_json_record_text;

// Exercises the JSON record layer of the model: the defaults of Settings, how parse_json_record
// treats absent keys, null and unknown keys, the array form where values stand in table order, and
// the pretty layout of JsonWriter. Each record type is read through its JsonRecord field table.
// The table's order fixes the array form, its rules decide what an absent key becomes, and its
// error texts carry a line and column. Writing goes through write_json_record_text, format_f64 and
// append_json_string, and several cases read back what was written to show that every saved field
// survives while run-time and password fields stay out.
TEST(Settings, DefaultsAndDefaultTexts) {
    Settings s = Settings::defaults();
    EXPECT_EQ(s.connections, 8u);
    EXPECT_EQ(s.max_at_once, 4u);
    EXPECT_EQ(s.quota, (Quota{false, 200, 5}));
    EXPECT_EQ(s.theme, Theme::Dark);
    EXPECT_EQ(s.block_key, BlockKey::Alt);
    ASSERT_EQ(s.queues.size(), 1u);
    EXPECT_EQ(s.queues[0], (QueueDef{0, "Main download queue", {false, "02:00", false, "08:00"}}));
    EXPECT_EQ(default_auto_extensions().size(), 190u);
    EXPECT_EQ(default_antivirus_extensions().size(), 71u);
    const std::string sites = default_excluded_sites();
    EXPECT_EQ(sites.size(), 113u);
    std::vector<std::string> words;
    // Splits the site list at single spaces; the bound a <= size lets a final empty word through,
    // so a trailing or doubled space would show up as an extra word and break the count of six.
    for (std::size_t a = 0, b; a <= sites.size(); a = b + 1) {
        b = sites.find(' ', a);
        if (b == std::string::npos) b = sites.size();
        words.push_back(sites.substr(a, b - a));
    }
    ASSERT_EQ(words.size(), 6u);
    // Only the first and fifth words are wildcard patterns; every other word is a plain host.
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(words[i].starts_with("*."), i == 0 || i == 4) << words[i];
}

TEST(Settings, DefaultBaseDirFromEnvironment) {
    test::ScopedEnv env;
    env.unset("USERPROFILE");
    env.unset("HOME");
    // With neither variable set, the folder is relative to the working directory.
    EXPECT_EQ(default_base_dir(), std::filesystem::path("./Downloads"));
    env.set("HOME", "/home/u");
    EXPECT_EQ(default_base_dir(), std::filesystem::path("/home/u/Downloads"));
    // Once USERPROFILE is set it wins over HOME, and its trailing slash does not double the
    // separator.
    env.set("USERPROFILE", "/profile/");
    EXPECT_EQ(default_base_dir(), std::filesystem::path("/profile/Downloads"));
    // A variable that is set but empty still counts as set: the result is the bare relative name,
    // not HOME's folder.
    env.set("USERPROFILE", "");
    EXPECT_EQ(default_base_dir(), std::filesystem::path("Downloads"));
}

TEST(Settings, AbsentKeysTakeDefaults) {
    // The text from minimal_settings must read back as the defaults with only base_dir changed, so
    // every key it leaves out takes its default.
    auto s = parse_json_record<Settings>(minimal_settings("/b"));
    ASSERT_TRUE(s.has_value()) << s.error();
    Settings expected = Settings::defaults();
    expected.base_dir = "/b";
    EXPECT_EQ(*s, expected);

    // base_dir has no default, so an object without it is refused with the key named and a
    // position in the text.
    EXPECT_EQ(parse_json_record<Settings>("{}").error(), "missing field `base_dir` at line 1 column 2");
    // An empty queue list stays empty; the default list is only for an absent key.
    std::string with_queues = minimal_settings("/b");
    // Inserting at size() - 1 puts the extra keys before the closing brace; the unknown key's
    // nested value must be skipped whole, including the arrays and objects inside it.
    with_queues.insert(with_queues.size() - 1, R"(,"queues":[],"theme":"Light","unknown":{"a":[1,2,{}]})");
    auto q = parse_json_record<Settings>(with_queues);
    ASSERT_TRUE(q.has_value()) << q.error();
    EXPECT_TRUE(q->queues.empty());
    EXPECT_EQ(q->theme, Theme::Light);
    // null is not an absent key.
    std::string null_theme = minimal_settings("/b");
    null_theme.insert(null_theme.size() - 1, R"(,"theme":null)");
    // A null theme is a type error, not a request for the default.
    EXPECT_FALSE(parse_json_record<Settings>(null_theme).has_value());
    // Inside category_dirs a name given twice keeps the last folder.
    std::string dirs = minimal_settings("/b");
    // Duplicate keys inside this map are accepted, unlike a duplicate field of a record, and a
    // name that is no category is still stored.
    dirs.insert(dirs.size() - 1, R"(,"category_dirs":{"Video":"/v1","Video":"/v2","Nope":"/n"})");
    auto d = parse_json_record<Settings>(dirs);
    ASSERT_TRUE(d.has_value()) << d.error();
    EXPECT_EQ(d->category_dirs.at("Video"), std::filesystem::path("/v2"));
    EXPECT_EQ(d->category_dirs.at("Nope"), std::filesystem::path("/n"));
}

TEST(Settings, ArrayForm) {
    // Eight leading values are enough: the fields after them take their defaults, so the expected
    // record differs from the defaults only in base_dir.
    const std::string eight = R"(["/b", 8, 4, true, false, "02:00", false, "08:00")";
    auto s = parse_json_record<Settings>(eight + "]");
    ASSERT_TRUE(s.has_value()) << s.error();
    Settings expected = Settings::defaults();
    expected.base_dir = "/b";
    EXPECT_EQ(*s, expected);
    // Seven values are one short of the eight accepted above, and the message still names the full
    // count of 37.
    EXPECT_EQ(parse_json_record<Settings>(R"(["/b", 8, 4, true, false, "02:00", false])").error(),
              "invalid length 7, expected struct Settings with 37 elements at line 1 column 41");
    // All 37 values in order read back; one more is refused.
    Settings full = Settings::defaults();
    full.base_dir = "/b";
    std::string text = "[";
    JsonWriter w;
    // Each field writes its own value in table order; joining them with commas gives the array
    // form that the reader maps back by position.
    const auto fields = JsonRecord<Settings>::fields();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        JsonWriter one;
        fields[i].write(one, full);
        text += (i ? "," : "") + one.text();
    }
    EXPECT_EQ(parse_json_record<Settings>(text + "]"), full);
    // A 38th element is refused as trailing text rather than as a wrong length.
    auto over = parse_json_record<Settings>(text + ",1]");
    ASSERT_FALSE(over.has_value());
    EXPECT_TRUE(over.error().starts_with("trailing characters at line ")) << over.error();
}

TEST(NestedRecords, AbsentKeysAndNeverSavedFields) {
    // schedule is absent, so it takes QueueSchedule::defaults(); id, tested next, has no default.
    auto q = parse_json_record<QueueDef>(R"({"id": 3, "name": "Night"})");
    ASSERT_TRUE(q.has_value());
    EXPECT_EQ(q->schedule, QueueSchedule::defaults());
    EXPECT_EQ(parse_json_record<QueueDef>(R"({"name": "Night"})").error(), "missing field `id` at line 1 column 17");

    // The password key in the file is ignored, and pass_enc, which is absent, stays empty.
    auto c = parse_json_record<Credential>(R"({"pattern": "h", "user": "u", "password": "plain"})");
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->pass_enc, "");
    EXPECT_EQ(c->password, "") << "a password key in the file is never read";

    // port is read as text, while kind and pac_url are absent and take their defaults.
    auto p = parse_json_record<ProxyConfig>(R"({"mode": "Manual", "host": "h", "port": "", "user": "u"})");
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->kind, ProxyKind::Http);
    EXPECT_EQ(p->pac_url, "");
    EXPECT_EQ(parse_json_record<ProxyConfig>(R"(["Pac"])").error(),
              "invalid length 1, expected struct ProxyConfig with 6 elements at line 1 column 7");

    // Both records hold the same plain password, and neither written text may contain it.
    ProxyConfig with_password;
    with_password.password = "secret";
    Credential cred{"h", "u", "secret", "ab", false};
    const std::string written = write_json_record_text(with_password) + write_json_record_text(cred);
    EXPECT_EQ(written.find("secret"), std::string::npos) << written;
    // A credential is written with three keys only: neither the plain password nor the trailing
    // flag appears.
    EXPECT_EQ(write_json_record_text(cred), "{\n  \"pattern\": \"h\",\n  \"user\": \"u\",\n  \"pass_enc\": \"ab\"\n}");

    // A zero count is kept as read; connections_for in the rules tests skips such an entry when it
    // chooses a count.
    auto sl = parse_json_record<ServerLimit>(R"({"host": "h", "connections": 0})");
    ASSERT_TRUE(sl.has_value());
    EXPECT_EQ(sl->connections, 0u);
}

TEST(DownloadRecord, AbsentOptionalKeysAndNull) {
    // download_json() gives a record without the optional keys; text passed to it is added to that
    // record.
    auto d = parse_json_record<Download>(download_json());
    ASSERT_TRUE(d.has_value()) << d.error();
    EXPECT_EQ(d->queue_id, 0u);
    EXPECT_EQ(d->referer, "");
    EXPECT_FALSE(d->size || d->speed_limit_kbps || d->hls || d->temp_dir || d->server_date);
    // Explicit nulls for the optional fields, plus speed and active_connections, which are
    // run-time keys that the reader skips.
    auto n = parse_json_record<Download>(download_json(
        R"("size":null,"speed_limit_kbps":null,"hls":null,"temp_dir":null,"server_date":null,"speed":5.0,"active_connections":3)"));
    ASSERT_TRUE(n.has_value()) << n.error();
    EXPECT_EQ(*n, *d) << "null reads as none, and run-time keys are skipped";
    // speed and active_connections keep their zero defaults instead of the 5.0 and 3 in the text.
    EXPECT_EQ(n->speed, 0.0);
    EXPECT_EQ(n->active_connections, 0u);

    auto part = parse_json_record<Part>(R"({"start": 5, "pos": 7})");
    ASSERT_TRUE(part.has_value());
    EXPECT_FALSE(part->end.has_value());
    // An end that is absent, null in the object, or null in the array form gives the same open
    // part.
    EXPECT_EQ(parse_json_record<Part>(R"({"start": 5, "end": null, "pos": 7})"), part);
    EXPECT_EQ(parse_json_record<Part>("[5, null, 7]"), part);
    auto hls = parse_json_record<HlsState>(R"({"total": 10, "done": 4, "bytes": 1000})");
    // The fourth field is absent here and takes false.
    EXPECT_EQ(hls, (HlsState{10, 4, 1000, false}));
    EXPECT_EQ(parse_json_record<HlsState>("[10, 4, 1000]"), hls);
    EXPECT_EQ(parse_json_record<Download>("[1]").error(),
              "invalid length 1, expected struct Download with 22 elements at line 1 column 3");
}

// Parts read from a hand-edited or damaged file: only a division that covers the file from byte 0
// exactly once is kept; anything else is dropped so that the download starts again rather than
// finishing with a hole of zeros or a doubled range.
TEST(DownloadRecord, PartsThatDoNotCoverTheFileOnceAreReset) {
    // covers is what parts_cover_file_once must answer, and a reset is expected exactly when it is
    // false. Order does not matter (0-500, 750-1000, 500-750 still covers 1000 bytes once). An
    // open end is allowed only for a lone part when the size is unknown, and each pos must lie
    // within its own part.
    struct Case {
        const char* label;
        std::optional<std::uint64_t> size;
        std::vector<Part> parts;
        bool covers;
    } cases[] = {
        {"two parts, in order", 1000, {{0, 500, 500, "", 0}, {500, 1000, 700, "", 0}}, true},
        {"out of order (a split appends)",
         1000,
         {{0, 500, 200, "", 0}, {750, 1000, 750, "", 0}, {500, 750, 600, "", 0}},
         true},
        {"not divided yet", 1000, {}, true},
        {"unknown size, one open part", std::nullopt, {{0, std::nullopt, 300, "", 0}}, true},
        {"hole in the middle", 1000, {{0, 400, 400, "", 0}, {500, 1000, 1000, "", 0}}, false},
        {"overlap", 1000, {{0, 600, 600, "", 0}, {500, 1000, 1000, "", 0}}, false},
        {"does not start at 0", 1000, {{100, 1000, 1000, "", 0}}, false},
        {"ends before the size", 1000, {{0, 900, 900, "", 0}}, false},
        {"runs past the size", 1000, {{0, 1200, 1200, "", 0}}, false},
        {"pos before its start", 1000, {{0, 500, 500, "", 0}, {500, 1000, 100, "", 0}}, false},
        {"pos past its end", 1000, {{0, 500, 800, "", 0}, {500, 1000, 500, "", 0}}, false},
        {"open part beside others", std::nullopt, {{0, 500, 500, "", 0}, {500, std::nullopt, 500, "", 0}}, false},
        {"open part with a known size", 1000, {{0, std::nullopt, 1000, "", 0}}, false},
    };
    // Each case runs three times: as a stopped download, which may be reset, and as a complete
    // download and a stream in error, which must be left alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Download d;
        d.size = c.size;
        d.parts = c.parts;
        // Stopped is a status the reset applies to, unlike the Complete and the Error-with-hls
        // copies below.
        d.status = DownloadStatus::Stopped;
        EXPECT_EQ(parts_cover_file_once(d), c.covers);
        EXPECT_EQ(reset_parts_unless_they_cover_the_file(d), !c.covers);
        // A reset empties the list rather than trimming it, so the transfer starts again from byte
        // 0.
        EXPECT_EQ(d.parts, c.covers ? c.parts : std::vector<Part>{});
        // A finished download and a stream download keep their records as they are.
        Download done;
        done.size = c.size;
        done.parts = c.parts;
        done.status = DownloadStatus::Complete;
        EXPECT_FALSE(reset_parts_unless_they_cover_the_file(done));
        EXPECT_EQ(done.parts, c.parts);
        // The copy keeps the complete download's parts; only the status and the stream state
        // differ.
        Download stream = done;
        stream.status = DownloadStatus::Error;
        stream.hls = HlsState{10, 2, 100, false};
        EXPECT_FALSE(reset_parts_unless_they_cover_the_file(stream));
    }
}

TEST(DownloadRecord, DownloadedBytes) {
    Download d;
    // No parts and no stream state count zero bytes.
    EXPECT_EQ(downloaded_bytes(d), 0u);
    // Each part counts pos - start: 40 + 50 + 10 = 100, and the open part counts like the others.
    d.parts = {{0, 100, 40, "", 0}, {100, 200, 150, "", 0}, {200, std::nullopt, 210, "", 0}};
    EXPECT_EQ(downloaded_bytes(d), 100u);
    d.parts.push_back({50, 60, 10, "", 0});  // broken part: pos below start counts 0
    EXPECT_EQ(downloaded_bytes(d), 100u);
    // Once stream state is present, its bytes field replaces the sum of the parts.
    d.hls = HlsState{0, 0, 7, false};
    EXPECT_EQ(downloaded_bytes(d), 7u) << "hls bytes win even with total 0";
}

TEST(Writer, FloatLayout) {
    struct Case {
        double v;
        const char* text;
    } cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {123.0, "123.0"},
        {1000000000000000.0, "1000000000000000.0"},
        {1e16, "1e+16"},
        {1234567.5, "1234567.5"},
        {12345678901234567890.0, "1.2345678901234567e+19"},
        {0.00001, "0.00001"},
        {0.001234, "0.001234"},
        {0.000001, "1e-6"},
        {1.5e-7, "1.5e-7"},
        {1.2345e20, "1.2345e+20"},
        {-2.5, "-2.5"},
        {0.1, "0.1"},
        {std::numeric_limits<double>::infinity(), "null"},
        {std::nan(""), "null"},
    };
    // In these cases whole numbers keep a .0, values from 1e-5 up to 1e15 are written plainly, and
    // values outside that range take an exponent: positive exponents have a plus sign and negative
    // ones have no zero padding.
    for (const auto& c : cases) EXPECT_EQ(format_f64(c.v), c.text) << c.v;
    for (const auto& c : cases) {
        // Infinity and NaN become null, which cannot read back as a number, so only finite cases
        // are checked for an exact round trip.
        if (!std::isfinite(c.v)) continue;
        // The shortest text must still read back to the very same double; 12345678901234567890.0,
        // for example, needs all 17 significant digits.
        EXPECT_EQ(testing_util::parse_value<double>(format_f64(c.v)), c.v) << c.text;
    }
}

TEST(Writer, StringsAndLayout) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"a\"b", R"("a\"b")"},
        {"a\\b", R"("a\\b")"},
        {"a\tb\nc\rd\be\ff", R"("a\tb\nc\rd\be\ff")"},
        {"\x01\x1f", R"("\u0001\u001f")"},
        {"a/b\x7f", "\"a/b\x7f\""},
        {"\xD9\x81\xD8\xA7\xDB\x8C\xD9\x84.zip", "\"\xD9\x81\xD8\xA7\xDB\x8C\xD9\x84.zip\""},
        {"bad\xC3", "\"bad\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) {
        std::string out;
        append_json_string(out, c.in);
        EXPECT_EQ(out, c.out);
    }
    // Each nesting level adds two spaces of indent and every value inside a container gets its own
    // line, while an empty container stays on one line as [] or {}.
    JsonWriter w;
    w.begin_object();
    w.key("a");
    w.begin_array();
    w.end_array();
    w.key("b");
    w.begin_object();
    w.end_object();
    w.key("c");
    w.begin_array();
    w.u64(1);
    w.begin_object();
    w.key("d");
    w.null();
    w.end_object();
    w.end_array();
    w.end_object();
    EXPECT_EQ(w.text(), "{\n  \"a\": [],\n  \"b\": {},\n  \"c\": [\n    1,\n    {\n      \"d\": null\n    }\n  ]\n}");
}

TEST(Writer, NonFiniteSpeedIsNeverWritten) {
    Download d;
    // A NaN speed is written as 0.0 rather than null, so the record still reads back with a
    // number.
    d.last_speed = std::numeric_limits<double>::quiet_NaN();
    const std::string text = write_json_record_text(d);
    EXPECT_NE(text.find("\"last_speed\": 0.0"), std::string::npos) << text;
    auto back = parse_json_record<Download>(text);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(back->last_speed, 0.0);
}

// The entity tag came after the other fields: files without it load, and a record without it is
// written exactly as before, so older programs read the new files and the other way round.
TEST(DownloadRecord, EntityTagWrittenOnlyWhenKnown) {
    auto old_file = parse_json_record<Download>(download_json());
    ASSERT_TRUE(old_file.has_value()) << old_file.error();
    EXPECT_FALSE(old_file->etag.has_value());
    // A record with no tag adds no key, and last_speed stays the final key of the object.
    const std::string without = write_json_record_text(*old_file);
    EXPECT_EQ(without.find("etag"), std::string::npos) << without;
    EXPECT_TRUE(without.ends_with("\"last_speed\": 0.0\n}")) << without;

    Download d = *old_file;
    // The tag contains quotes of its own, which the writer must escape.
    d.etag = "\"v1-abc\"";
    const std::string with = write_json_record_text(d);
    EXPECT_NE(with.find("\"etag\": \"\\\"v1-abc\\\"\""), std::string::npos) << with;
    auto back = parse_json_record<Download>(with);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(back->etag, d.etag);
    EXPECT_EQ(*back, d);
    // null reads as no tag.
    auto null_tag = parse_json_record<Download>(download_json(R"("etag":null)"));
    ASSERT_TRUE(null_tag.has_value()) << null_tag.error();
    EXPECT_FALSE(null_tag->etag.has_value());
    // The array form of the 22 fields still reads; a 23rd element is the tag.
    auto array = parse_json_record<Download>(
        R"([1,"http://h/a","a","/d","General",null,true,[],"Stopped","","",8,null,false,0,"","",null,null,null,"",0.0])");
    ASSERT_TRUE(array.has_value()) << array.error();
    EXPECT_FALSE(array->etag.has_value());
    auto array_tag = parse_json_record<Download>(
        R"([1,"http://h/a","a","/d","General",null,true,[],"Stopped","","",8,null,false,0,"","",null,null,null,"",0.0,"\"t\""])");
    ASSERT_TRUE(array_tag.has_value()) << array_tag.error();
    EXPECT_EQ(array_tag->etag, "\"t\"");
}

// A saved entity tag that is not a text (a hand-edited or damaged file) is dropped: the record
// loads with every other field, without a validator, instead of the whole list being refused.
TEST(DownloadRecord, EntityTagThatIsNotATextIsDropped) {
    // Numbers, booleans, arrays, objects and an exponent form are all the wrong kind: the tag is
    // dropped while url and the other fields read normally.
    for (const char* value : {"12", "true", "[\"v1\"]", "{\"tag\": \"v1\"}", "-1.5e3"}) {
        SCOPED_TRACE(value);
        auto d = parse_json_record<Download>(download_json(std::string("\"etag\":") + value));
        ASSERT_TRUE(d.has_value()) << d.error();
        EXPECT_FALSE(d->etag.has_value());
        EXPECT_EQ(d->url, "http://h/a.zip");
    }
    // The array form likewise.
    auto array = parse_json_record<Download>(
        R"([1,"http://h/a","a","/d","General",null,true,[],"Stopped","","",8,null,false,0,"","",null,null,null,"",0.0,{"x":[1,2]}])");
    ASSERT_TRUE(array.has_value()) << array.error();
    EXPECT_FALSE(array->etag.has_value());
    // A broken value is still broken JSON.
    EXPECT_FALSE(parse_json_record<Download>(download_json(R"("etag":[1,)")).has_value());
}

// A record defined outside the model, the way the bridge declares its request.
struct Request {
    // A plain aggregate with no field table of its own; the JsonRecord specialisation after the
    // anonymous namespace supplies one.
    std::string url, file_name;
    std::optional<std::uint64_t> size;
};

}  // namespace

// Closing the anonymous namespace lets this specialisation sit directly in ostrel. name is the
// text used in length errors, and the rules make url required, let file_name take its default and
// let size accept null.
template <> struct JsonRecord<Request> {
    static constexpr std::string_view name = "struct Request";
    static std::span<const JsonField<Request>> fields() {
        // The table is a function-local static, so the span that fields() returns stays valid
        // after the call; its order fixes the array form.
        static const JsonField<Request> t[] = {json_field<&Request::url>("url", FieldRule::Required),
                                               json_field<&Request::file_name>("file_name", FieldRule::Default),
                                               json_field<&Request::size>("size", FieldRule::Nullable)};
        return t;
    }
};

namespace {

TEST(FieldTable, RecordDeclaredOutsideTheModel) {
    // The unknown key is skipped, and file_name is absent and takes the empty default.
    auto r = parse_json_record<Request>(R"({"url": "http://h/x", "extra": [1]})");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->url, "http://h/x");
    EXPECT_EQ(r->file_name, "");
    EXPECT_EQ(parse_json_record<Request>(R"({"file_name": "x"})").error(), "missing field `url` at line 1 column 18");
    // Two values for three fields: in the array form even the Default and Nullable fields must be
    // present.
    EXPECT_EQ(parse_json_record<Request>(R"(["u", "f"])").error(),
              "invalid length 2, expected struct Request with 3 elements at line 1 column 10");
    // With the extra true argument the keys come out sorted by name instead of in table order.
    EXPECT_EQ(write_json_record_text(Request{"u", "f", 3}, true),
              "{\n  \"file_name\": \"f\",\n  \"size\": 3,\n  \"url\": \"u\"\n}");
}

}  // namespace
}  // namespace ostrel
