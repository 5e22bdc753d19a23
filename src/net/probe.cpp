// Probing an address: one ranged GET whose body is never read.
#include "net/probe.h"

#include <mutex>

#include "model/rules.h"
#include "net/content_range.h"
#include "net/request.h"
#include "net/url.h"
#include "util/never_destroyed.h"
#include "util/utf8.h"

namespace ostrel {

namespace {

// Never destroyed: a probe on a thread of its own may read it while the process ends.
std::mutex g_ftp_mu;
NeverDestroyed<std::function<ProbeResult(std::string_view)>> g_ftp_probe;

std::string strip_quotes(std::string_view s) {
    while (!s.empty() && s.front() == '"') s.remove_prefix(1);
    while (!s.empty() && s.back() == '"') s.remove_suffix(1);
    return std::string(s);
}

}  // namespace

void install_ftp_probe(std::function<ProbeResult(std::string_view)> ftp_probe) {
    std::lock_guard lk(g_ftp_mu);
    *g_ftp_probe = std::move(ftp_probe);
}

std::optional<std::string> file_name_from_content_disposition(std::string_view value) {
    std::vector<std::string_view> params;
    std::size_t start = 0;
    while (true) {
        auto semi = value.find(';', start);
        params.push_back(
            trim_unicode(value.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start)));
        if (semi == std::string_view::npos) break;
        start = semi + 1;
    }
    for (auto p : params)
        if (p.substr(0, 10) == "filename*=") {
            std::string_view v = p.substr(10);
            // charset'language'value: the last of at most three pieces.
            auto q1 = v.find('\'');
            if (q1 != std::string_view::npos) {
                auto q2 = v.find('\'', q1 + 1);
                v = q2 != std::string_view::npos ? v.substr(q2 + 1) : v.substr(q1 + 1);
            }
            return percent_decode(strip_quotes(v));
        }
    for (auto p : params)
        if (p.substr(0, 9) == "filename=") return strip_quotes(p.substr(9));
    return std::nullopt;
}

bool is_strong_etag(std::string_view tag) {
    if (tag.size() < 2 || tag.front() != '"' || tag.back() != '"') return false;
    for (char c : tag.substr(1, tag.size() - 2)) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x21 || u == '"' || u == 0x7F) return false;
    }
    return true;
}

bool is_entity_tag(std::string_view tag) { return is_strong_etag(tag.starts_with("W/") ? tag.substr(2) : tag); }

bool etags_match_weakly(std::string_view a, std::string_view b) {
    if (a.starts_with("W/")) a.remove_prefix(2);
    if (b.starts_with("W/")) b.remove_prefix(2);
    return a == b;
}

ProbeInfo probe_info_from_response(const HttpResponse& head) {
    ProbeInfo info;
    if (head.status == 206) {
        // The size is the number after the last "/" (the whole value when there is none), whatever
        // stands before it; an unknown total ("/*") or any other text gives none.
        if (auto cr = head.header("Content-Range")) {
            std::string_view total = *cr;
            if (const auto slash = total.rfind('/'); slash != std::string_view::npos) total.remove_prefix(slash + 1);
            info.size = read_size_number(total);
        }
    } else if (auto cl = content_length_header(head)) {
        info.size = read_size_number(*cl);
    }
    std::optional<std::string> name;
    if (auto cd = head.header("Content-Disposition")) name = file_name_from_content_disposition(*cd);
    if (!name) name = file_name_from_url(head.url);
    info.file_name = sanitize_file_name(*name);
    info.last_modified = head.header("Last-Modified");
    // Kept weak or strong: only a strong one goes into If-Range, but either tells a changed file.
    if (auto tag = head.header("ETag"); tag && is_entity_tag(trim_unicode(*tag)))
        info.etag = std::string(trim_unicode(*tag));
    info.resumable = head.status == 206;
    return info;
}

ProbeResult probe_url(std::string_view url) {
    if (is_ftp_url(url)) {
        std::function<ProbeResult(std::string_view)> ftp;
        {
            std::lock_guard lk(g_ftp_mu);
            ftp = *g_ftp_probe;
        }
        if (!ftp) return std::unexpected(std::string("FTP is not available"));
        return ftp(url);
    }
    HttpRequest req = build_request(url);
    req.set_header("Range", "bytes=0-");
    thread_local HttpClient client;
    auto head = client.head_only(req);
    if (!head) {
        // An empty file cannot serve the range "bytes=0-": its 416 names the total 0.
        const HttpError& e = head.error();
        if (e.status == 416) {
            const auto cr = find_header(e.headers, "Content-Range");
            const auto range = cr ? read_content_range(*cr) : std::nullopt;
            if (range && !range->span && range->total == 0u) {
                HttpResponse empty;
                empty.status = 200;
                empty.url = e.url;
                empty.headers = e.headers;
                ProbeInfo info = probe_info_from_response(empty);
                info.size = 0;
                info.resumable = false;
                return info;
            }
        }
        return std::unexpected(http_error_text(e));
    }
    return probe_info_from_response(*head);
}

void probe_thread(Sender<ProbeResult> tx, std::string url) {
    ProbeResult result;
    try {
        result = probe_url(url);
    } catch (...) {
        result = std::unexpected(std::string("Connection failed. "));
    }
    transfer_thread_end();
    tx.send(std::move(result));
}

}  // namespace ostrel
