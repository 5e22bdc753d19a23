// Reading errors: exact sentences and positions, for syntax, record rules and enumerations.
#include <gtest/gtest.h>

#include "model/model.h"
#include "model/json_test_util.h"

namespace ostrel {
namespace {

using testing_util::parse_value;

// A successful parse becomes the marker "<no error>" so that it shows up as a mismatch rather than
// as an empty string.
template <class T> std::string error_of(std::string_view text) {
    auto r = parse_json_record<T>(text);
    return r ? std::string("<no error>") : r.error();
}

struct ErrorCase {
    const char* what;
    std::string text;
    std::string error;
};

// Columns count from 1 at the last character read when the error is found. The key of a duplicate
// is reported at its closing quote: column 29 in the one-line case. An empty input reports column
// 0.
TEST(JsonReader, SyntaxErrorsOfAWholeFile) {
    // Counting the outer object, deep_ok nests 128 levels and deep_bad 129. The 6 characters of
    // the prefix put the 128th bracket of deep_bad at column 134, where the limit is reported.
    const std::string deep_ok = R"({"x": )" + std::string(127, '[') + std::string(127, ']') + R"(, "downloads": []})";
    const std::string deep_bad = R"({"x": )" + std::string(128, '[') + std::string(128, ']') + R"(, "downloads": []})";
    const ErrorCase cases[] = {
        {"empty input", "", "EOF while parsing a value at line 1 column 0"},
        {"a stray letter", "x", "expected value at line 1 column 1"},
        {"letter on line 2", "  \n  x", "expected value at line 2 column 3"},
        {"trailing characters", R"({"downloads": []} x)", "trailing characters at line 1 column 19"},
        {"duplicate key", R"({"downloads": [], "downloads": []})", "duplicate field `downloads` at line 1 column 29"},
        {"duplicate key, pretty", "{\n  \"downloads\": [],\n  \"downloads\": []\n}",
         "duplicate field `downloads` at line 3 column 13"},
        {"trailing comma in object", R"({"downloads": [],})", "trailing comma at line 1 column 18"},
        {"trailing comma in skipped array", R"({"x": [1,], "downloads": []})", "trailing comma at line 1 column 10"},
        {"no colon", R"({"downloads" []})", "expected `:` at line 1 column 14"},
        {"no comma in object", R"({"downloads": [] "x": 1})", "expected `,` or `}` at line 1 column 18"},
        {"no comma in array", R"({"x": [1 2], "downloads": []})", "expected `,` or `]` at line 1 column 10"},
        {"cut in a string", R"({"downloads)", "EOF while parsing a string at line 1 column 11"},
        {"cut in a list", R"({"downloads": [)", "EOF while parsing a list at line 1 column 15"},
        {"cut in an object", R"({"downloads": [])", "EOF while parsing an object at line 1 column 16"},
        {"cut before a value", R"({"downloads": )", "EOF while parsing a value at line 1 column 14"},
        {"key not a string", R"({1: 2})", "key must be a string at line 1 column 2"},
        {"misspelt true", R"({"x": tru})", "expected ident at line 1 column 10"},
        {"bad escape", R"({"x": "a\qb"})", "invalid escape at line 1 column 10"},
        {"raw control character", "{\"x\": \"a\tb\"}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 9"},
        {"leading surrogate alone", R"({"x": "\ud800"})", "unexpected end of hex escape at line 1 column 14"},
        {"trailing surrogate alone", R"({"x": "\udc00"})", "lone leading surrogate in hex escape at line 1 column 13"},
        {"leading surrogate, wrong partner", R"({"x": "\ud800\u0041"})",
         "lone leading surrogate in hex escape at line 1 column 19"},
        {"leading zero", R"({"x": 01})", "invalid number at line 1 column 8"},
        {"minus alone", R"({"x": -})", "invalid number at line 1 column 8"},
        {"number too large", R"({"downloads": [1e400]})", "number out of range at line 1 column 20"},
        {"nesting of 129", deep_bad, "recursion limit exceeded at line 1 column 134"},
    };
    // Every case is read as an Export.
    for (const auto& c : cases) EXPECT_EQ(error_of<Export>(c.text), c.error) << c.what;
    EXPECT_TRUE(parse_json_record<Export>(deep_ok).has_value()) << "128 levels are allowed";
    // An unknown key is skipped whatever its value holds: a number too large for a double is
    // still a valid number there, and so is a tiny one.
    for (const char* skipped :
         {R"({"x": 1e999, "downloads": []})", R"({"x": [-1E+400, {"y": 1e-999}], "downloads": []})"})
        EXPECT_TRUE(parse_json_record<Export>(skipped).has_value()) << skipped;
    // An exponent with no digits is refused even inside a skipped value; column 9 is the comma
    // where a digit was needed.
    EXPECT_EQ(error_of<Export>(R"({"x": 1e, "downloads": []})"), "invalid number at line 1 column 9");
    // SavedState gives the same sentences as Export for an empty input and a stray letter.
    EXPECT_EQ(error_of<SavedState>(""), "EOF while parsing a value at line 1 column 0");
    EXPECT_EQ(error_of<SavedState>("x"), "expected value at line 1 column 1");
}

// Type errors name the JSON kind found and the type expected. A number written with an exponent
// counts as floating point even when it is whole, so 1e3 shows as `1000.0`. The column is the last
// character of the offending value: 13 for the "5" of 2.5.
TEST(JsonReader, RecordRuleErrors) {
    const ErrorCase part_cases[] = {
        {"fraction for an integer", R"({"start": 2.5, "pos": 0})",
         "invalid type: floating point `2.5`, expected u64 at line 1 column 13"},
        {"exponent for an integer", R"({"start": 1e3, "pos": 0})",
         "invalid type: floating point `1000.0`, expected u64 at line 1 column 13"},
        {"negative integer", R"({"start": -1, "pos": 0})",
         "invalid value: integer `-1`, expected u64 at line 1 column 12"},
        {"string for an integer", R"({"start": "1", "pos": 0})",
         "invalid type: string \"1\", expected u64 at line 1 column 13"},
        {"null for an integer", R"({"start": null, "pos": 0})", "invalid type: null, expected u64 at line 1 column 14"},
        {"array for an integer", R"({"start": [], "pos": 0})",
         "invalid type: sequence, expected u64 at line 1 column 11"},
        {"object for an integer", R"({"start": {}, "pos": 0})", "invalid type: map, expected u64 at line 1 column 11"},
        {"missing required key", R"({"start": 0})", "missing field `pos` at line 1 column 12"},
        {"key twice with equal values", R"({"start": 0, "pos": 0, "start": 0})",
         "duplicate field `start` at line 1 column 30"},
        {"array form too short", "[0, 5]", "invalid length 2, expected struct Part with 3 elements at line 1 column 6"},
        {"array form too long", "[0, 5, 1, 2]", "trailing characters at line 1 column 11"},
        {"neither object nor array", "true", "invalid type: boolean `true`, expected struct Part at line 1 column 4"},
    };
    // Every case is read as a Part.
    for (const auto& c : part_cases) EXPECT_EQ(error_of<Part>(c.text), c.error) << c.what;

    // 4294967296 is 2^32, one past the largest u32.
    EXPECT_EQ(error_of<ServerLimit>(R"({"host": "h", "connections": 4294967296})"),
              "invalid value: integer `4294967296`, expected u32 at line 1 column 39");
    // Keys are matched with their case, so "Host" is skipped as unknown. The missing host is then
    // reported at the closing brace, column 31.
    EXPECT_EQ(error_of<ServerLimit>(R"({"Host": "h", "connections": 1})"), "missing field `host` at line 1 column 31");
    EXPECT_EQ(error_of<HlsState>(R"({"total": 1, "done": 1, "bytes": true})"),
              "invalid type: boolean `true`, expected u64 at line 1 column 37");
    EXPECT_EQ(error_of<Export>("{}"), "missing field `downloads` at line 1 column 2");
    // In array form, Export takes one element and SavedState takes three.
    EXPECT_EQ(error_of<Export>("[]"), "invalid length 0, expected struct Export with 1 element at line 1 column 2");
    EXPECT_EQ(error_of<SavedState>("[]"),
              "invalid length 0, expected struct SavedState with 3 elements at line 1 column 2");
    EXPECT_EQ(error_of<SavedState>("5"), "invalid type: integer `5`, expected struct SavedState at line 1 column 1");
    // An empty host and user are accepted, but port is still required.
    EXPECT_EQ(error_of<ProxyConfig>(R"({"mode": "None", "host": "", "user": ""})"),
              "missing field `port` at line 1 column 40");
}

// Errors inside a download: the sentence, followed by a position on line 1.
TEST(JsonReader, DownloadFieldErrors) {
    using testing_util::download_json;
    // extra is spliced in as a further member, drop removes the member with that key, and an empty
    // sentence means the text must parse.
    struct Case {
        std::string extra, drop, sentence;
    } cases[] = {
        {R"("connections2":1)", "", ""},  // unknown key: no error
        {R"("x":{"deep":[1,{"a":null}]})", "", ""},
        {"", "message", "missing field `message`"},
        {"", "last_speed", "missing field `last_speed`"},
        {R"("connections":2.5)", "connections", "invalid type: floating point `2.5`, expected u32"},
        {R"("connections":4294967296)", "connections", "invalid value: integer `4294967296`, expected u32"},
        {R"("last_speed":null)", "last_speed", "invalid type: null, expected f64"},
        {R"("referer":null)", "", "invalid type: null, expected a string"},
        {R"("save_dir":5)", "save_dir", "invalid type: integer `5`, expected path string"},
        {R"("parts":{})", "parts", "invalid type: map, expected a sequence"},
        {R"("hls":5)", "", "invalid type: integer `5`, expected struct HlsState"},
        {R"("status":"complete")", "status",
         "unknown variant `complete`, expected one of `Stopped`, `Connecting`, `Downloading`, `Complete`, `Error`"},
        {R"("category":"Movies")", "category",
         "unknown variant `Movies`, expected one of `Compressed`, `Documents`, `Music`, `Programs`, `Video`, `General`"},
        {R"("id":2)", "", "duplicate field `id`"},
    };
    for (const auto& c : cases) {
        const std::string text = download_json(c.extra, c.drop);
        auto r = parse_json_record<Download>(text);
        if (c.sentence.empty()) {
            EXPECT_TRUE(r.has_value()) << text << " : " << (r ? "" : r.error());
        } else {
            ASSERT_FALSE(r.has_value()) << text;
            // Only the sentence and line are checked, because the column depends on where the
            // member was spliced.
            EXPECT_TRUE(r.error().starts_with(c.sentence + " at line 1 column ")) << r.error();
        }
    }
}

// A unit variant may be written as a string or as a one-key object whose value is null, and
// escapes in the name are decoded before matching. Matching is exact, including case and spaces.
// Numbers, booleans, null and arrays fail at column 1, and a second key fails at the comma after
// the first value.
TEST(JsonReader, EnumerationForms) {
    EXPECT_EQ(parse_value<DownloadStatus>(R"("Complete")"), DownloadStatus::Complete);
    EXPECT_EQ(parse_value<DownloadStatus>(" { \"Complete\" \n:\t null } "), DownloadStatus::Complete);
    EXPECT_EQ(parse_value<DownloadStatus>(R"("Compl\u0065te")"), DownloadStatus::Complete);
    struct Case {
        const char* text;
        const char* error;
    } status_cases[] = {
        {R"("complete")",
         "unknown variant `complete`, expected one of `Stopped`, `Connecting`, `Downloading`, "
         "`Complete`, `Error` at line 1 column 10"},
        {R"(" Complete")",
         "unknown variant ` Complete`, expected one of `Stopped`, `Connecting`, `Downloading`, "
         "`Complete`, `Error` at line 1 column 11"},
        {R"({"Complete": 1})", "invalid type: integer `1`, expected unit at line 1 column 14"},
        {R"({"Complete": null, "Error": null})", "expected value at line 1 column 18"},
        {"{}", "expected value at line 1 column 2"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"{5: null}", "key must be a string at line 1 column 2"},
        {R"({"Complete" null})", "expected `:` at line 1 column 13"},
        {R"({"Complete": nul})", "expected ident at line 1 column 17"},
        {"1", "expected value at line 1 column 1"},
        {"true", "expected value at line 1 column 1"},
        {"null", "expected value at line 1 column 1"},
        {"[]", "expected value at line 1 column 1"},
        {"  ", "EOF while parsing a value at line 1 column 2"},
    };
    for (const auto& c : status_cases) {
        auto r = parse_value<DownloadStatus>(c.text);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error(), c.error) << c.text;
    }
    // With only two names the sentence says "expected `Dark` or `Light`" instead of listing them.
    EXPECT_EQ(parse_value<Theme>(R"("Blue")").error(),
              "unknown variant `Blue`, expected `Dark` or `Light` at line 1 column 6");
    EXPECT_EQ(parse_value<BlockKey>(R"("Off")"), BlockKey::Off);
    EXPECT_FALSE(parse_value<BlockKey>(R"("None")").has_value());
    EXPECT_EQ(parse_value<ProxyKind>(R"("Socks5")"), ProxyKind::Socks5);
    for (const char* bad : {R"("HTTP")", R"("SOCKS5")", R"("Socks")"})
        EXPECT_FALSE(parse_value<ProxyKind>(bad).has_value()) << bad;
}

// Each index from 0 to one less than the number of names is cast to E, written, and read back. It
// must come back as the same value.
template <class E> void expect_every_value_round_trips() {
    for (std::size_t i = 0; i < enum_names<E>().size(); ++i) {
        JsonWriter w;
        JsonCodec<E>::write(w, static_cast<E>(i));
        EXPECT_EQ(parse_value<E>(w.text()), static_cast<E>(i)) << w.text();
    }
}

TEST(JsonReader, EveryEnumerationValueRoundTrips) {
    expect_every_value_round_trips<DownloadStatus>();
    expect_every_value_round_trips<Category>();
    expect_every_value_round_trips<Theme>();
    expect_every_value_round_trips<Language>();
    expect_every_value_round_trips<DuplicateAction>();
    expect_every_value_round_trips<BlockKey>();
    expect_every_value_round_trips<ProxyMode>();
    expect_every_value_round_trips<ProxyKind>();
}

// 1e-400 underflows to 0.0 without an error, unlike 1e400 in a record. 2^64 is too large for u64,
// so it is read as a double and refused as floating point. "-0" is read as floating point -0.0.
TEST(JsonReader, NumbersAndStrings) {
    EXPECT_EQ(parse_value<double>("7"), 7.0);
    EXPECT_EQ(parse_value<double>("-7"), -7.0);
    EXPECT_EQ(parse_value<double>("1e-400"), 0.0);
    EXPECT_EQ(parse_value<std::uint64_t>("18446744073709551615"), 18446744073709551615ull);
    EXPECT_EQ(parse_value<std::uint64_t>("18446744073709551616").error(),
              "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 20");
    EXPECT_EQ(parse_value<std::uint32_t>("-0").error(),
              "invalid type: floating point `-0.0`, expected u32 at line 1 column 2");
    // The escaped surrogate pair becomes one four-byte UTF-8 character.
    EXPECT_EQ(parse_value<std::string>(R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")"),
              "a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80");
    // Bytes that are not UTF-8 are repaired, never refused.
    EXPECT_EQ(parse_value<std::string>("\"a\xFF"
                                       "b\xE2\x82\""),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD");
    EXPECT_EQ(parse_value<std::string>("\"x\\n\"").value(), "x\n");
    EXPECT_EQ(parse_value<std::string>("5").error(), "invalid type: integer `5`, expected a string at line 1 column 1");
    EXPECT_EQ(parse_value<std::string>(R"(["a"])").error(),
              "invalid type: sequence, expected a string at line 1 column 1");
    // The error shows the string escaped again. Column 7 is its closing quote.
    EXPECT_EQ(parse_value<bool>(R"("t\n\"")").error(),
              "invalid type: string \"t\\n\\\"\", expected a boolean at line 1 column 7");
}

}  // namespace
}  // namespace ostrel
