// The update check: version comparison and the request against a local server.
#include <gtest/gtest.h>

#include <thread>

#include "net/update_check.h"
#include "support/test_server.h"

namespace ostrel {
namespace {

TEST(CompareVersions, Table) {
    struct Case {
        const char* a;
        const char* b;
        bool newer;
    };
    const Case cases[] = {
        {"v0.1.0", "0.1.0", false},
        {"V0.1", "0.1.0", false},
        {"0.1.0.0", "0.1.0", false},
        {"  0.1.0 \t", "0.1.0", false},
        {"v0.1.1", "0.1.0", true},
        {"0.2", "0.1.0", true},
        {"1", "0.1.0", true},
        {"0.2.0-beta", "0.1.0", true},  // components 0, 2, 0
        {"release", "0.1.0", false},    // one component, 0
        {"0.10.0", "0.9.0", true},      // numeric, not textual
        {"0.9.0", "0.10.0", false},
        {"vvV1.0", "0.9", true},
        {"1.", "1.0", false},
        {"", "0", false},
        {"0.1.0", "0.1.1", false},
        {"99999999999999999999.0", "1.0", false},  // does not fit in 64 bits: counts as 0
        {"18446744073709551615", "18446744073709551614", true},
        {"1.2rc3", "1.1", true},
        {"1.x.5", "1.0.4", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(compare_versions(c.a, c.b), c.newer);
    }
    // leading_digits gives the run of digits at the start, and an empty string when the first byte
    // is not a digit.
    EXPECT_EQ(leading_digits("10rc1"), "10");
    EXPECT_EQ(leading_digits("rc1"), "");
    EXPECT_EQ(leading_digits(""), "");
}

// Each test gets its own local server, so files and request logs never carry over between tests.
class UpdateCheck : public ::testing::Test {
protected:
    test::TestServer server;
};

TEST_F(UpdateCheck, ReadsTheTagOfTheLatestRelease) {
    // Only the top-level tag_name counts: the one nested under assets is passed over.
    server.add_file("/latest", R"({"name": "Second", "assets": [{"tag_name": "nested"}], "tag_name": "v0.2.0"})");
    auto r = fetch_latest_release(server.url("/latest"));
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, "v0.2.0");
    auto seen = server.requests_for("/latest");
    ASSERT_EQ(seen.size(), 1u);
    // The request asks for the hosting API's JSON media type in its Accept header.
    EXPECT_EQ(seen[0].header("Accept"), std::optional<std::string>("application/vnd.github+json"));
}

// A tag_name that is not a string, or a top-level array, gives the same message. An unknown path
// (404) is reported as no release, while other error statuses such as 403 keep the transfer
// layer's text.
TEST_F(UpdateCheck, Failures) {
    server.add_file("/number", R"({"tag_name": 2})");
    server.add_file("/null", R"({"tag_name": null})");
    server.add_file("/object", R"({"tag_name": {"v": "1"}})");
    server.add_file("/array", R"(["tag_name", "v1"])");
    server.add_file("/forbidden", "", {.status_override = 403});
    const std::pair<std::string, std::string> cases[] = {
        {"/number", "The answer has no version."},       {"/null", "The answer has no version."},
        {"/object", "The answer has no version."},       {"/array", "The answer has no version."},
        {"/missing", "No published release was found."}, {"/forbidden", "Server answered 403"},
    };
    for (const auto& [path, error] : cases) {
        SCOPED_TRACE(path);
        auto r = fetch_latest_release(server.url(path));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), error);
    }
}

TEST_F(UpdateCheck, BadJsonAndOversizedAnswers) {
    server.add_file("/broken", R"({"tag_name": "v1")");
    server.add_file("/trailing", R"({"tag_name": "v1"} x)");
    // A valid answer that is too long is refused whatever it holds.
    std::string big = R"({"tag_name": "v9.9.9", "pad": ")" + std::string(kReleaseAnswerLimit, 'x') + "\"}";
    server.add_file("/big", big);
    for (const char* path : {"/broken", "/trailing"}) {
        SCOPED_TRACE(path);
        auto r = fetch_latest_release(server.url(path));
        ASSERT_FALSE(r.has_value());
        EXPECT_NE(r.error().find("parse error"), std::string::npos) << r.error();
    }
    auto r = fetch_latest_release(server.url("/big"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "The answer is larger than 10 MiB");
}

// update_check_thread takes the channel's sending end and the address, and sends one result: the
// tag or an error text.
TEST_F(UpdateCheck, ThreadSendsOneResult) {
    server.add_file("/latest", R"({"tag_name": "v0.1.0"})");
    auto [tx, rx] = make_channel<UpdateCheckResult>();
    std::thread thread(update_check_thread, std::move(tx), server.url("/latest"));
    thread.join();  // the thread ends with its test, its one result sent
    auto got = rx.try_recv();
    ASSERT_TRUE(got.has_value());
    ASSERT_TRUE(got->has_value()) << got->error();
    EXPECT_EQ(**got, "v0.1.0");
    // This holds only while kProgramVersion is 0.1.0 or later.
    EXPECT_FALSE(compare_versions(**got, kProgramVersion));
}

TEST_F(UpdateCheck, UnreachableServer) {
    // Nothing listens on port 1 of the loopback address, so the connection is refused.
    auto r = fetch_latest_release("http://127.0.0.1:1/latest");
    ASSERT_FALSE(r.has_value());
    // rfind with position 0 tests only whether the text starts with the prefix.
    EXPECT_EQ(r.error().rfind("Connection failed. ", 0), 0u) << r.error();
}

}  // namespace
}  // namespace ostrel
