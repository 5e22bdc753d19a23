// Content-Range read three ways: the probe takes the text after the last slash as the size; through
// the one reader (net/content_range.h) a connection wants its range to start where it asked and the
// total to be the known size (or not known), and a stream fetch wants the whole body with its total.
// Whatever stands before the range changes nothing any of them accepts, and all three read the
// total alike; an unknown total stays each rule's own.
#include <gtest/gtest.h>

#include "engine/connection_worker.h"
#include "media/media_fetch.h"
#include "net/content_range.h"
#include "net/probe.h"

namespace ostrel {
namespace {

constexpr const char* kWrongPart = "The server sent a different part of the file than was asked for";
constexpr const char* kNoPart = "The server did not say which part of the file it sent";
constexpr const char* kOk = "";

// The connection's verdict for a request from byte 0 of a file of `size` bytes ("" = taken).
std::string connection(const char* value, std::optional<std::uint64_t> size) {
    return check_content_range(value, 0, size).value_or(kOk);
}

// The stream fetch's verdict on a 206 of 100 bytes ("" = the whole body, taken).
std::string stream(const char* value) {
    HttpResponse h;
    h.status = 206;
    h.headers = {{"Content-Range", value}, {"Content-Length", "100"}};
    const auto r = whole_body_length(h);
    if (!r) return r.error();
    EXPECT_EQ(*r, 100u) << value;
    return kOk;
}

std::optional<std::uint64_t> probe_size(const char* value) {
    HttpResponse h;
    h.status = 206;
    h.url = "http://h/f.bin";
    h.headers = {{"Content-Range", value}};
    return probe_info_from_response(h).size;
}

TEST(ContentRangeRules, OneReadingEachCallersRule) {
    struct Case {
        const char* value;
        bool readable;
        std::optional<std::uint64_t> probe;  // the size the probe takes
        std::string connection_known;        // a connection that knows the size (100)
        std::string connection_unknown;      // one that does not
        std::string stream;                  // a stream fetch
    };
    const std::string kSizeChanged = "The file on the server has changed size";
    const std::string kRefused = "Server answered 206";
    const Case cases[] = {
        {"bytes 0-99/100", true, 100, kOk, kOk, kOk},
        // The unit in any letter case reads the same everywhere.
        {"BYTES 0-99/100", true, 100, kOk, kOk, kOk},
        {"Bytes 0-99/100", true, 100, kOk, kOk, kOk},
        // An unknown total: the connections take it, the stream fetches refuse it, the probe
        // takes no size from it; in either case.
        {"bytes 0-99/*", true, std::nullopt, kOk, kOk, kRefused},
        {"BYTES 0-99/*", true, std::nullopt, kOk, kOk, kRefused},
        // Another total: another file for a connection that knows the size, part of a body for
        // a stream fetch.
        {"bytes 0-99/101", true, 101, kSizeChanged, kOk, kRefused},
        {"BYTES 0-49/100", true, 100, kOk, kOk, kRefused},
        // A range that starts elsewhere.
        {"bytes 1-99/100", true, 100, kWrongPart, kWrongPart, kRefused},
        // Whatever stands before the range, and a total with a "+": read alike everywhere.
        {"0-99/100", true, 100, kOk, kOk, kOk},
        {"items 0-99/100", true, 100, kOk, kOk, kOk},
        {"bytes 0-99/+100", true, 100, kOk, kOk, kOk},
        {"0-99/+100", true, 100, kOk, kOk, kOk},
        {"0-99/+101", true, 101, kSizeChanged, kOk, kRefused},
        // The request's syntax, "bytes=", reads as "bytes " everywhere.
        {"bytes=0-99/100", true, 100, kOk, kOk, kOk},
        {"BYTES=0-99/+100", true, 100, kOk, kOk, kOk},
        {"bytes=0-99/*", true, std::nullopt, kOk, kOk, kRefused},
        {"bytes=0-99/101", true, 101, kSizeChanged, kOk, kRefused},
        {"bytes=0-49/100", true, 100, kOk, kOk, kRefused},
        {"bytes=1-99/100", true, 100, kWrongPart, kWrongPart, kRefused},
        // No range: no connection or stream fetch takes it, and a connection says that no part
        // was named, while the probe reads the size from the text after the last slash (or the
        // whole value) all the same.
        {"100", false, 100, kNoPart, kNoPart, kRefused},
        {"/+100", false, 100, kNoPart, kNoPart, kRefused},
        {"*/100", false, 100, kNoPart, kNoPart, kRefused},
        {"bytes */100", true, 100, kNoPart, kNoPart, kRefused},
        {"bytes=*/100", true, 100, kNoPart, kNoPart, kRefused},
        {"", false, std::nullopt, kNoPart, kNoPart, kRefused},
        // A range that cannot be taken: a sign before FIRST, an unreadable total.
        {"bytes +0-99/100", false, 100, kWrongPart, kWrongPart, kRefused},
        {"bytes=+0-99/100", false, 100, kWrongPart, kWrongPart, kRefused},
        {"bytes 0-99/abc", false, std::nullopt, kWrongPart, kWrongPart, kRefused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(read_content_range(c.value).has_value(), c.readable);
        EXPECT_EQ(probe_size(c.value), c.probe);
        EXPECT_EQ(connection(c.value, 100), c.connection_known);
        EXPECT_EQ(connection(c.value, std::nullopt), c.connection_unknown);
        EXPECT_EQ(stream(c.value), c.stream);
    }
}

}  // namespace
}  // namespace ostrel
