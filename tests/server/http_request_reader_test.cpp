// The bridge's request reader on its own: bytes in, state and status out, whatever the pieces
// the bytes arrive in.
#include "server/http_request_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel {
namespace {

// kBody is the body limit given to every reader. A Content-Length of kBody + 1, that is 1025, must
// fail with 413.
constexpr std::size_t kBody = 1024;
// kHead ends after the Host line, so the helpers add their framing header and then the blank line.
const std::string kHead = "POST /add HTTP/1.1\r\nHost: 127.0.0.1:6800\r\n";

std::string chunked(const std::string& chunks_and_end) {
    return kHead + "Transfer-Encoding: chunked\r\n\r\n" + chunks_and_end;
}
std::string with_length(const std::string& length, const std::string& body) {
    return kHead + "Content-Length: " + length + "\r\n\r\n" + body;
}

// status is compared only in the Failed state and body only in the Complete state. Both read and
// want set the others to 0 and "".
struct Case {
    const char* what;
    std::string bytes;
    ReadState state;
    int status;        // when Failed
    std::string body;  // when Complete
};

struct Outcome {
    ReadState state;
    int status;
    std::string body;
    // The defaulted == lets a single EXPECT_EQ compare state, status and body together.
    bool operator==(const Outcome&) const = default;
};

// Feeds the bytes in pieces of `step` bytes (0: all at once), checking on every piece that the
// reader keeps no more than its cap.
Outcome read(const std::string& bytes, std::size_t step) {
    HttpRequestReader r(kBody);
    std::size_t at = 0;
    do {
        // step 0 sends everything in one piece. Otherwise the last piece is shorter: 10 bytes at
        // step 7 go as 7 and then 3.
        const std::size_t n = step == 0 ? bytes.size() : std::min(step, bytes.size() - at);
        r.feed(std::string_view(bytes).substr(at, n));
        at += n;
        // The caps are checked after every piece, not only at the end, so a reader that grows past
        // its cap midway and then shrinks is still caught.
        EXPECT_LE(r.bytes_kept(), r.byte_cap());
        EXPECT_LE(r.body().size(), kBody);
    } while (at < bytes.size());
    return {r.state(), r.state() == ReadState::Failed ? r.status() : 0,
            r.state() == ReadState::Complete ? r.body() : ""};
}

TEST(HttpRequestReader, EveryOutcomeWhateverThePieces) {
    const std::string long_ext(2000, 'e');
    std::string many_long_lines;  // one byte of body per 1,000-byte chunk line: past the byte cap
    // Each line is 2 + 990 + 2 + 1 + 2 = 997 bytes, carrying one body byte. Forty lines give
    // 39,880 bytes for a 40-byte body, which is within kBody but is expected to fail 413.
    for (int i = 0; i < 40; ++i) many_long_lines += "1;" + std::string(990, 'x') + "\r\na\r\n";
    std::string long_trailers;
    // Lines are 68 bytes for i below 10 and 69 after, 6,890 bytes for all 100, which the cases
    // expect to end in 431.
    for (int i = 0; i < 100; ++i) long_trailers += "X-T" + std::to_string(i) + ": " + std::string(60, 't') + "\r\n";
    const Case cases[] = {
        // Heads
        {"a head without a body", "GET /config HTTP/1.1\r\nHost: h\r\n\r\n", ReadState::Complete, 0, ""},
        {"bare line feeds", "GET /config HTTP/1.0\nHost: h\n\n", ReadState::Complete, 0, ""},
        {"half a head", "GET /config HTTP/1.1\r\nHost: h\r\n", ReadState::Incomplete, 0, ""},
        {"a request line without a version", "GET /\r\n\r\n", ReadState::Failed, 400, ""},
        {"a version we do not speak", "GET / HTTP/2.0\r\n\r\n", ReadState::Failed, 400, ""},
        {"a method that is no token", "G(T / HTTP/1.1\r\n\r\n", ReadState::Failed, 400, ""},
        {"an empty target", "GET  HTTP/1.1\r\n\r\n", ReadState::Failed, 400, ""},
        {"a control byte in the target", std::string("GET /a\x01 HTTP/1.1\r\n\r\n"), ReadState::Failed, 400, ""},
        {"a bad request line fails before the head ends", "BAD\r\nHost: h\r\n", ReadState::Failed, 400, ""},
        {"a header without a colon", "GET / HTTP/1.1\r\nHost h\r\n\r\n", ReadState::Failed, 400, ""},
        {"a header name that is no token", "GET / HTTP/1.1\r\nHo st: h\r\n\r\n", ReadState::Failed, 400, ""},
        {"a control byte in a value", std::string("GET / HTTP/1.1\r\nX: a\x02\r\n\r\n"), ReadState::Failed, 400, ""},
        {"a head that never ends", "GET / HTTP/1.1\r\nX: " + std::string(kMaxHeadBytes, 'a'), ReadState::Failed, 431,
         ""},
        {"a head that ends past its cap", "GET / HTTP/1.1\r\nX: " + std::string(kMaxHeadBytes, 'a') + "\r\n\r\n",
         ReadState::Failed, 431, ""},
        // Bodies by length
        {"a body by its length", with_length("5", "hello"), ReadState::Complete, 0, "hello"},
        {"bytes after the body are not the body's", with_length("5", "helloGET / HTTP/1.1"), ReadState::Complete, 0,
         "hello"},
        {"half a body", with_length("10", "hello"), ReadState::Incomplete, 0, ""},
        {"no length: no body", kHead + "\r\n", ReadState::Complete, 0, ""},
        {"a length with letters", with_length("12abc", ""), ReadState::Failed, 400, ""},
        {"a negative length", with_length("-1", ""), ReadState::Failed, 400, ""},
        {"a length past the limit", with_length(std::to_string(kBody + 1), ""), ReadState::Failed, 413, ""},
        {"a length no number holds", with_length("99999999999999999999999", ""), ReadState::Failed, 400, ""},
        // Chunked bodies
        {"chunks", chunked("5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n"), ReadState::Complete, 0, "hello world"},
        {"chunks with bare line feeds", chunked("5\nhello\n0\n\n"), ReadState::Complete, 0, "hello"},
        {"chunk extensions", chunked("5;name=value;x\r\nhello\r\n0;end\r\n\r\n"), ReadState::Complete, 0, "hello"},
        {"trailers", chunked("5\r\nhello\r\n0\r\nX-Sum: 1\r\nX-More: 2\r\n\r\n"), ReadState::Complete, 0, "hello"},
        {"no last chunk yet", chunked("5\r\nhello\r\n"), ReadState::Incomplete, 0, ""},
        {"no blank line after the trailers yet", chunked("5\r\nhello\r\n0\r\nX: 1\r\n"), ReadState::Incomplete, 0, ""},
        {"another coding", kHead + "Transfer-Encoding: gzip\r\n\r\n", ReadState::Failed, 501, ""},
        {"a size that is no number", chunked("zz\r\nhello\r\n0\r\n\r\n"), ReadState::Failed, 400, ""},
        {"an empty size line", chunked("\r\nhello\r\n0\r\n\r\n"), ReadState::Failed, 400, ""},
        {"a size no number holds", chunked("ffffffffffffffffffffff\r\n"), ReadState::Failed, 413, ""},
        {"chunks past the limit", chunked("400\r\n" + std::string(1024, 'a') + "\r\n1\r\nb\r\n0\r\n\r\n"),
         ReadState::Failed, 413, ""},
        {"data longer than its size", chunked("5\r\nhelloX\r\n0\r\n\r\n"), ReadState::Failed, 400, ""},
        {"a chunk line past its cap", chunked("5;" + long_ext + "\r\nhello\r\n0\r\n\r\n"), ReadState::Failed, 400, ""},
        {"a chunk line past its cap that never ends", chunked("5;" + long_ext), ReadState::Failed, 400, ""},
        {"trailers past their cap", chunked("5\r\nhello\r\n0\r\n" + long_trailers + "\r\n"), ReadState::Failed, 431,
         ""},
        {"endless trailers", chunked("0\r\n" + long_trailers + long_trailers), ReadState::Failed, 431, ""},
        {"more bytes than any request of this size needs", chunked(many_long_lines + "0\r\n\r\n"), ReadState::Failed,
         413, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // want sets status and body the same way read does, so only the fields that count for each
        // state are compared.
        const Outcome want{c.state, c.state == ReadState::Failed ? c.status : 0,
                           c.state == ReadState::Complete ? c.body : ""};
        EXPECT_EQ(read(c.bytes, 0), want) << "all at once";
        EXPECT_EQ(read(c.bytes, 1), want) << "a byte at a time";
        EXPECT_EQ(read(c.bytes, 7), want) << "seven bytes at a time";
        // Cut in two at every place.
        if (c.bytes.size() < 400) {
            // Every split point gets two feeds. Only inputs under 400 bytes are split, because
            // each cut builds a new reader.
            for (std::size_t cut = 1; cut < c.bytes.size(); ++cut) {
                HttpRequestReader r(kBody);
                r.feed(std::string_view(c.bytes).substr(0, cut));
                r.feed(std::string_view(c.bytes).substr(cut));
                const Outcome got{r.state(), r.state() == ReadState::Failed ? r.status() : 0,
                                  r.state() == ReadState::Complete ? r.body() : ""};
                // ASSERT stops at the first failing cut instead of reporting hundreds of them.
                ASSERT_EQ(got, want) << "cut at " << cut;
            }
        }
    }
}

// The head is known (and can be answered from) before the body has come; a body too long by
// its announced length fails as soon as the head is whole.
TEST(HttpRequestReader, TheHeadComesFirst) {
    HttpRequestReader r(kBody);
    // Two of the five body bytes leave the state Incomplete, but the head is already parsed and
    // its headers can be read.
    EXPECT_EQ(r.feed(kHead + "Content-Length: 5\r\nExpect: 100-continue\r\n\r\nhe"), ReadState::Incomplete);
    ASSERT_TRUE(r.head_complete());
    EXPECT_EQ(r.head().method, "POST");
    EXPECT_EQ(r.head().target, "/add");
    EXPECT_EQ(r.head().header("expect").value_or(""), "100-continue");
    EXPECT_EQ(r.feed("llo"), ReadState::Complete);
    EXPECT_EQ(r.take_body(), "hello");

    HttpRequestReader big(kBody);
    // The declared 5000 is more than kBody's 1024, so the head alone fails it with 413 before any
    // body byte arrives.
    EXPECT_EQ(big.feed(with_length("5000", "")), ReadState::Failed);
    EXPECT_TRUE(big.head_complete());
    EXPECT_EQ(big.status(), 413);
}

// A client that keeps sending after its request failed or ended makes the reader hold nothing
// more.
TEST(HttpRequestReader, NothingMoreIsHeldAfterTheEnd) {
    HttpRequestReader r(kBody);
    // "0\r\n" ends the chunks without the blank line, so each later feed arrives as a trailer
    // line.
    r.feed(chunked("0\r\n"));
    const std::string trailer = "X: " + std::string(100, 't') + "\r\n";
    std::size_t most = 0;
    // The loop stops as soon as the reader leaves Incomplete. The 10,000 bound keeps it finite if
    // the reader never failed.
    for (int i = 0; i < 10000 && r.state() == ReadState::Incomplete; ++i) {
        r.feed(trailer);
        most = std::max(most, r.bytes_kept());
    }
    EXPECT_EQ(r.state(), ReadState::Failed);
    EXPECT_EQ(r.status(), 431);
    const std::size_t kept = r.bytes_kept();
    // Once the state is Failed, more feeds must not change what is kept.
    for (int i = 0; i < 1000; ++i) r.feed(trailer);
    EXPECT_EQ(r.bytes_kept(), kept);
    // The most kept at any time while trailers were growing stays within the head cap plus the
    // trailer cap.
    EXPECT_LE(most, kMaxHeadBytes + HttpRequestReader::kMaxTrailerBytes);
}

}  // namespace
}  // namespace ostrel
