// Site logins, the browser's headers and building requests.
#include "net/request.h"

#include <list>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "model/rules.h"
#include "net/proxy.h"
#include "util/ascii_case.h"
#include "util/never_destroyed.h"
#include "util/utf8.h"

namespace ostrel {

namespace {

// Never destroyed, as the browser headers below: requests on threads of their own may read them
// while the process ends.
std::shared_mutex g_cred_mu;
// The site logins in list order; writers take g_cred_mu exclusively, readers share it.
NeverDestroyed<std::vector<Credential>> g_credentials;

// The browser's headers by address, oldest first in `order`; bounded in entries and bytes.
struct BrowserHeaderStore {
    // The `place` iterator points at this address's node in `order`, so dropping an entry also
    // removes its age record without searching the list.
    struct Entry {
        BrowserHeaders headers;
        std::list<std::string>::iterator place;
    };
    // The transparent comparator lets the lookups by a trimmed string_view find entries without
    // building a std::string first.
    std::map<std::string, Entry, std::less<>> by_url;
    std::list<std::string> order;
    // Always the sum of size_of over the stored entries; put and erase keep it so.
    std::size_t bytes = 0;

    static std::size_t size_of(const std::string& url, const BrowserHeaders& h) {
        return url.size() + h.referrer.size() + h.cookies.size() + h.user_agent.size();
    }
    // The iterator must be a valid entry: the byte total, the age list and the map are updated
    // together so they never disagree.
    void erase(std::map<std::string, Entry, std::less<>>::iterator it) {
        bytes -= size_of(it->first, it->second.headers);
        order.erase(it->second.place);
        by_url.erase(it);
    }
    // Removing an earlier entry first makes a replaced address the newest. An entry larger than
    // kBrowserHeaderBytes on its own is not stored, and the old entry under that address is gone
    // too. Since `order` and `by_url` always hold the same addresses, order.front() is always
    // found. With 10000 entries stored, one new address evicts exactly the oldest.
    void put(std::string url, BrowserHeaders h) {
        if (auto it = by_url.find(url); it != by_url.end()) erase(it);
        const std::size_t size = size_of(url, h);
        if (size > kBrowserHeaderBytes) return;
        while (!order.empty() && (by_url.size() >= kBrowserHeaderEntries || bytes + size > kBrowserHeaderBytes))
            erase(by_url.find(order.front()));
        // `order` keeps its own copy of the address; the map key takes the moved original
        // afterwards.
        order.push_back(url);
        bytes += size;
        by_url.emplace(std::move(url), Entry{std::move(h), std::prev(order.end())});
    }
};

std::mutex g_browser_mu;
NeverDestroyed<BrowserHeaderStore> g_browser_headers;

// Standard base64 with padding: every 3 input bytes become 4 characters. For the 7 bytes of
// "user:pw", two full groups give 8 characters and the last byte gives 2 characters plus "==", 12
// in all, which is what the reserve computes as (7 + 2) / 3 * 4.
std::string base64(std::string_view in) {
    static constexpr char tbl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 2 < size so that no subtraction can wrap when the input is shorter than 3
    // bytes.
    for (; i + 2 < in.size(); i += 3) {
        unsigned v = static_cast<unsigned char>(in[i]) << 16 | static_cast<unsigned char>(in[i + 1]) << 8 |
                     static_cast<unsigned char>(in[i + 2]);
        out += tbl[v >> 18 & 63];
        out += tbl[v >> 12 & 63];
        out += tbl[v >> 6 & 63];
        out += tbl[v & 63];
    }
    if (in.size() - i == 1) {
        unsigned v = static_cast<unsigned char>(in[i]) << 16;
        out += tbl[v >> 18 & 63];
        out += tbl[v >> 12 & 63];
        out += "==";
    } else if (in.size() - i == 2) {
        unsigned v = static_cast<unsigned char>(in[i]) << 16 | static_cast<unsigned char>(in[i + 1]) << 8;
        out += tbl[v >> 18 & 63];
        out += tbl[v >> 12 & 63];
        out += tbl[v >> 6 & 63];
        out += '=';
    }
    return out;
}

struct Origin {
    std::string scheme;  // lower-case; empty when the text has none
    std::string port;    // explicit port, else the scheme's default, else empty
    bool explicit_port = false;
};

Origin origin_of(std::string_view url) {
    Origin o;
    std::string_view rest = url;
    if (auto p = url.find("://"); p != std::string_view::npos) {
        o.scheme = to_lower_ascii(url.substr(0, p));
        rest = url.substr(p + 3);
    }
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // Drops any user info, the part before the last '@'.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    std::size_t colon = authority.rfind(':');
    std::size_t bracket = authority.rfind(']');
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket) &&
        colon + 1 < authority.size()) {
        o.port = std::string(authority.substr(colon + 1));
        o.explicit_port = true;
    } else if (o.scheme == "http") {
        o.port = "80";
    } else if (o.scheme == "https") {
        o.port = "443";
    } else if (o.scheme == "ftp") {
        o.port = "21";
    }
    return o;
}

}  // namespace

bool credential_pattern_matches(std::string_view pattern, std::string_view url) {
    if (pattern.empty()) return false;
    // An address prefix counts only when it ends where a path segment, query or fragment does.
    if (url.substr(0, pattern.size()) == pattern) {
        if (pattern.back() == '/' || url.size() == pattern.size()) return true;
        char next = url[pattern.size()];
        if (next == '/' || next == '?' || next == '#') return true;
    }
    // Otherwise the pattern's host, and the scheme and port it names, must match the address's.
    if (!host_matches(host_of(pattern), host_of(url))) return false;
    // A pattern that names a scheme must match it, and then the ports are compared with defaults
    // filled in. A pattern like "a.com:8080" with no scheme still must match port 8080, while a
    // bare "a.com" matches any scheme and port.
    Origin p = origin_of(pattern), u = origin_of(url);
    if (!p.scheme.empty() && p.scheme != u.scheme) return false;
    if ((!p.scheme.empty() || p.explicit_port) && p.port != u.port) return false;
    return true;
}

void set_credentials(const std::vector<Credential>& credentials) {
    // The exclusive lock keeps authorization_for from reading a half-replaced list.
    std::unique_lock lk(g_cred_mu);
    *g_credentials = credentials;
}

// The first matching entry in list order wins. Entries with an empty trimmed pattern or an empty
// user are skipped; an empty password is allowed and gives "user:". The encoding runs after the
// lock is released.
std::string authorization_for(std::string_view url) {
    std::string userpass;
    {
        std::shared_lock lk(g_cred_mu);
        for (const auto& c : *g_credentials) {
            std::string_view pattern = trim_unicode(c.pattern);
            if (pattern.empty() || c.user.empty()) continue;
            if (!credential_pattern_matches(pattern, url)) continue;
            userpass = c.user + ":" + c.password;
            break;
        }
    }
    if (userpass.empty()) return {};
    return "Basic " + base64(userpass);
}

void remember_browser_headers(std::string_view url, BrowserHeaders headers) {
    std::lock_guard lk(g_browser_mu);
    // Keys are stored trimmed, and every lookup trims too, so an address with stray blanks still
    // finds its entry.
    g_browser_headers->put(std::string(trim_unicode(url)), std::move(headers));
}

void forget_browser_headers(std::string_view url) {
    std::lock_guard lk(g_browser_mu);
    if (auto it = g_browser_headers->by_url.find(trim_unicode(url)); it != g_browser_headers->by_url.end())
        g_browser_headers->erase(it);
}

BrowserHeaders browser_headers_for(std::string_view url) {
    std::lock_guard lk(g_browser_mu);
    auto it = g_browser_headers->by_url.find(trim_unicode(url));
    // Returns a copy made under the lock, so the caller never holds a reference into the store.
    return it == g_browser_headers->by_url.end() ? BrowserHeaders{} : it->second.headers;
}

HttpRequest build_request(std::string_view url) {
    HttpRequest req;
    // Every request carries an agent chosen by the proxy mode; a proxy that cannot be used shows
    // up later as the agent's proxy_error.
    req.agent = agent_for_url(url);
    req.url = std::string(url);
    if (std::string auth = authorization_for(url); !auth.empty()) req.set_header("Authorization", std::move(auth));
    BrowserHeaders bh = browser_headers_for(url);
    // Each header is set only when the browser reported it; set_header replaces an existing value
    // of the same name instead of adding a second one.
    if (!bh.referrer.empty()) req.set_header("Referer", bh.referrer);
    if (!bh.cookies.empty()) req.set_header("Cookie", bh.cookies);
    if (!bh.user_agent.empty()) req.set_header("User-Agent", bh.user_agent);
    return req;
}

}  // namespace ostrel
