/*
 * Runs the grabber's page scan from the window's side. start_grabber_scan puts a detached thread
 * to work that sends one result over a channel, and poll_grabber_scan takes that result once and
 * drops the receiving end. take_scan_result then keeps the links that match the lower-cased type
 * words. While scan_rx is set, grabber_can_scan refuses a new scan.
 */
#include "app/core/grabber_scan.h"

#include <algorithm>

#include "app/core/address_rules.h"
#include "app/core/app_state.h"
#include "app/core/text_util.h"
#include "model/rules.h"
#include "net/page_scan.h"
#include "util/ascii_case.h"
#include "util/thread_start.h"

namespace ostrel {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::vector<std::string> type_words(std::string_view file_types) {
    std::vector<std::string> words;
    std::size_t i = 0;
    // Skips a run of white space, then takes the word up to the next one: "Zip  RAR" gives "zip"
    // and "rar".
    while (i < file_types.size()) {
        while (i < file_types.size() && is_space(file_types[i])) ++i;
        std::size_t j = i;
        while (j < file_types.size() && !is_space(file_types[j])) ++j;
        if (j > i) {
            words.push_back(to_lower_ascii(file_types.substr(i, j - i)));
        }
        i = j;
    }
    return words;
}

bool link_matches_types(const std::vector<std::string>& words, std::string_view link) {
    // A link whose file name has no extension is tested with an empty extension.
    const std::string extension = file_extension(file_name_in_address(link)).value_or("");
    return std::any_of(words.begin(), words.end(),
                       [&](const std::string& w) { return extension_word_matches(w, extension); });
}

void take_scan_result(GrabberState& g, LinkScanResult result) {
    if (!result) {
        g.message = result.error();
        return;
    }
    const auto words = type_words(g.file_types);
    // Each result replaces the previous list; every kept link starts ticked.
    g.found.clear();
    for (auto& link : *result)
        if (link_matches_types(words, link)) g.found.push_back({true, std::move(link)});
    if (g.found.empty())
        g.message = "No matching files were found on this page.";
    else
        g.message.reset();
}

bool poll_grabber_scan(AppState& app) {
    if (!app.grabber || !app.grabber->scan_rx) return false;
    std::optional<LinkScanResult> got = app.grabber->scan_rx->try_recv();
    if (!got) return false;
    // Dropping the receiver lets "Find files" be pressed again, since grabber_can_scan needs
    // scan_rx empty.
    app.grabber->scan_rx.reset();
    take_scan_result(*app.grabber, std::move(*got));
    return true;
}

bool grabber_can_scan(const GrabberState& g) { return !g.scan_rx && is_download_address(g.start_page); }

void start_grabber_scan(GrabberState& g) {
    auto [tx, rx] = make_channel<LinkScanResult>();
    const std::string page(trim_unicode(g.start_page));
    if (!start_detached_thread([tx = std::move(tx), page]() mutable { grabber_thread(std::move(tx), page); })) {
        // No thread: the sender is gone with it, and the window reports the scan as failed.
        g.message = "The page could not be explored.";
        g.found.clear();
        return;
    }
    g.scan_rx = std::move(rx);
    g.message.reset();
    g.found.clear();
}

}  // namespace ostrel
