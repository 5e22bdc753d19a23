// The update check; see update_check.h.
//
// The answer is parsed with nlohmann's SAX reader, which checks the whole text but builds no
// tree: only the top-level "tag_name" member is kept, so a huge or deeply nested answer costs no
// more memory than its text.
#include "net/update_check.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

#include "model/text_checks.h"
#include "net/proxy.h"
#include "net/transfer.h"
#include "net/transfer_thread.h"

namespace ostrel {

namespace {

// Keeps the value of the top-level object's "tag_name" member (the last one when repeated).
class TagNameReader : public nlohmann::json_sax<nlohmann::json> {
public:
    // Set when the outermost value is an object; sax_parse also succeeds on a top-level array or
    // scalar, which carries no version.
    bool top_is_object = false;
    std::optional<std::string> tag;  // present only when the member's value is a string
    std::string error;

    // Every scalar passes through value(): one that is not a string clears tag, so in
    // {"tag_name":"v1","tag_name":5} the later number leaves no version at all.
    bool null() override { return value(std::nullopt); }
    bool boolean(bool) override { return value(std::nullopt); }
    bool number_integer(number_integer_t) override { return value(std::nullopt); }
    bool number_unsigned(number_unsigned_t) override { return value(std::nullopt); }
    bool number_float(number_float_t, const string_t&) override { return value(std::nullopt); }
    bool string(string_t& s) override { return value(s); }
    bool binary(binary_t&) override { return value(std::nullopt); }
    bool start_object(std::size_t) override {
        if (depth_ == 0) top_is_object = true;
        container_starts();
        return true;
    }
    // Only keys of the outermost object (depth 1) arm at_tag_; a "tag_name" inside a nested object
    // sits at depth 2 and is ignored.
    bool key(string_t& k) override {
        at_tag_ = depth_ == 1 && k == "tag_name";
        return true;
    }
    bool end_object() override {
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override {
        container_starts();
        return true;
    }
    bool end_array() override {
        --depth_;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        error = ex.what();
        // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
        if (!error.empty() && error.front() == '[') {
            const size_t close = error.find("] ");
            if (close != std::string::npos) error.erase(0, close + 2);
        }
        return false;
    }

private:
    bool value(const std::optional<std::string>& v) {
        if (at_tag_) tag = v;
        at_tag_ = false;
        return true;
    }
    // Clearing at_tag_ here matters: without it, {"tag_name":["x"]} would take the inner "x" as
    // the version.
    void container_starts() {
        if (at_tag_) tag.reset();  // an object or array is not a version text
        at_tag_ = false;
        ++depth_;
    }

    size_t depth_ = 0;
    // True only between a depth-1 "tag_name" key and the value that follows it.
    bool at_tag_ = false;
};

// Trims ASCII blanks, drops every leading v or V, then splits on dots and keeps each part's
// leading digits, an empty part counting as 0: "v1.2.3-beta" gives 1, 2, 3, "1..2" gives 1, 0, 2,
// and an empty text gives the single component 0.
std::vector<uint64_t> version_components(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    while (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
    std::vector<uint64_t> out;
    for (;;) {
        const size_t dot = text.find('.');
        const std::string digits = leading_digits(text.substr(0, dot));
        uint64_t value = 0;
        for (char c : digits) {
            const uint64_t d = static_cast<uint64_t>(c - '0');
            // Checks value * 10 + d against the 64-bit maximum before computing it; a component of
            // twenty nines would not fit and becomes 0.
            if (value > (UINT64_MAX - d) / 10) {
                value = 0;  // does not fit: counts as 0
                break;
            }
            value = value * 10 + d;
        }
        out.push_back(value);
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return out;
}

}  // namespace

std::string leading_digits(std::string_view component) {
    size_t n = 0;
    while (n < component.size() && component[n] >= '0' && component[n] <= '9') ++n;
    return std::string(component.substr(0, n));
}

// Strict: equal versions give false, and trailing zeros do not count, so "1.2" against "1.2.0" is
// false, while "1.10" against "1.9" is true since components compare as numbers.
bool compare_versions(std::string_view a, std::string_view b) {
    const auto va = version_components(a);
    const auto vb = version_components(b);
    for (size_t i = 0; i < std::max(va.size(), vb.size()); ++i) {
        const uint64_t x = i < va.size() ? va[i] : 0;
        const uint64_t y = i < vb.size() ? vb[i] : 0;
        if (x != y) return x > y;
    }
    return false;
}

UpdateCheckResult fetch_latest_release(std::string_view releases_url) {
    HttpRequest req;
    req.url = std::string(releases_url);
    req.agent = global_agent();
    req.set_header("Accept", "application/vnd.github+json");

    std::string body;
    bool too_long = false;
    BodySink sink;
    // Refuses the piece that would pass the limit before appending it, so body never grows beyond
    // kReleaseAnswerLimit.
    sink.on_data = [&](const char* data, std::size_t n) {
        if (body.size() + n > kReleaseAnswerLimit) {
            too_long = true;
            // Returning false ends stream() with StreamEnd::Stopped, which is a success, so the
            // too_long flag is what reports the overflow.
            return false;
        }
        body.append(data, n);
        return true;
    };
    bool not_found = false;
    // Runs only for answers of 400 and up; stream() still returns their error text, and a 404 is
    // then reworded.
    sink.on_error_answer = [&](const HttpResponse& head) { not_found = head.status == 404; };
    HttpClient client;
    auto sent = client.stream(req, sink);
    if (!sent) {
        if (not_found) return std::unexpected("No published release was found.");
        return std::unexpected(sent.error());
    }
    if (too_long) return std::unexpected("The answer is larger than 10 MiB");

    // nlohmann's parser rejects invalid UTF-8 inside strings, so bad bytes are replaced first
    // rather than failing the whole check.
    std::string text = repair_utf8(body);
    body.clear();
    TagNameReader reader;
    if (!nlohmann::json::sax_parse(text, &reader)) return std::unexpected(reader.error);
    // A valid answer that is an array, or an object whose tag_name is missing or not a string,
    // ends here.
    if (!reader.top_is_object || !reader.tag) return std::unexpected("The answer has no version.");
    return *reader.tag;
}

void update_check_thread(Sender<UpdateCheckResult> tx, std::string releases_url) {
    // run_transfer_thread turns anything thrown into an error text, frees the thread's transfer
    // state and sends the result last.
    run_transfer_thread(
        tx, [&] { return fetch_latest_release(releases_url); }, "The update check failed.");
}

}  // namespace ostrel
