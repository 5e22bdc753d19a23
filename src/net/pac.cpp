// PAC scripts in a sandboxed Duktape heap: memory-capped allocator, time-bounded execution.
#include "net/pac.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "duktape.h"
#include "net/proxy.h"
#include "net/transfer.h"
#include "util/ascii_case.h"

namespace {

// Per-heap bookkeeping, reached through the heap's user data.
struct PacHeap {
    // Bytes currently handed to Duktape, not counting headers; pac_alloc and pac_realloc raise it
    // and pac_free lowers it.
    std::size_t used = 0;
    // Upper bound on `used`, taken from max_heap_bytes.
    std::size_t cap = 0;
    // Read both by the timeout hook and by the error path of run_pac_script.
    std::chrono::steady_clock::time_point deadline;
};

// Every block carries its size in front so that the total can be capped.
constexpr std::size_t kHeader = alignof(std::max_align_t);

// Returns null, which Duktape treats as out of memory, for a zero size and for any request that
// would push `used` above `cap`. Each block is `size + kHeader` bytes with the size stored at its
// start, and the caller gets the address just past the header, so malloc's alignment is kept. For
// example, with cap 100 and used 90, a request for 20 gives 110 > 100 and fails.
void* pac_alloc(void* ud, duk_size_t size) {
    auto* h = static_cast<PacHeap*>(ud);
    if (size == 0) return nullptr;
    if (h->used + size > h->cap) return nullptr;
    auto* p = static_cast<char*>(std::malloc(size + kHeader));
    if (!p) return nullptr;
    std::memcpy(p, &size, sizeof size);
    h->used += size;
    return p + kHeader;
}

// Reads the size back from the header in front of the block so the same amount leaves `used`; a
// null pointer is ignored.
void pac_free(void* ud, void* ptr) {
    if (!ptr) return;
    auto* h = static_cast<PacHeap*>(ud);
    char* p = static_cast<char*>(ptr) - kHeader;
    std::size_t size;
    std::memcpy(&size, p, sizeof size);
    h->used -= size;
    std::free(p);
}

// A null pointer acts as an allocation and a zero size as a free that returns null. Only growth is
// checked against the cap, so shrinking always passes the check. For example, with old 40, new 60,
// used 90 and cap 100, 90 + 20 > 100 gives null.
void* pac_realloc(void* ud, void* ptr, duk_size_t size) {
    if (!ptr) return pac_alloc(ud, size);
    if (size == 0) {
        pac_free(ud, ptr);
        return nullptr;
    }
    auto* h = static_cast<PacHeap*>(ud);
    char* p = static_cast<char*>(ptr) - kHeader;
    std::size_t old;
    std::memcpy(&old, p, sizeof old);
    if (size > old && h->used + (size - old) > h->cap) return nullptr;
    // When realloc fails, the old block stays valid and `used` is unchanged.
    auto* q = static_cast<char*>(std::realloc(p, size + kHeader));
    if (!q) return nullptr;
    std::memcpy(q, &size, sizeof size);
    // Adds the difference, so the total stays the sum of the live blocks' sizes.
    h->used = h->used - old + size;
    return q + kHeader;
}

[[noreturn]] void pac_fatal(void*, const char*) {
    // Only reached for an error outside a protected call, which this file never makes.
    std::abort();
}

// Dotted text of the first IPv4 address getaddrinfo gives, or an empty string when resolution
// fails.
std::string resolve_ipv4(const char* host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) return {};
    char buf[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr, buf, sizeof buf);
    ::freeaddrinfo(res);
    return buf;
}

// Registered with one argument, so a missing host is coerced to the text "undefined". A failed
// lookup pushes null, which isResolvable and isInNet test for.
duk_ret_t js_dns_resolve(duk_context* ctx) {
    const char* host = duk_safe_to_string(ctx, 0);
    std::string ip = resolve_ipv4(host);
    if (ip.empty())
        duk_push_null(ctx);
    else
        duk_push_string(ctx, ip.c_str());
    return 1;
}

duk_ret_t js_my_ip_address(duk_context* ctx) {
    std::string ip = "127.0.0.1";
    ifaddrs* ifs = nullptr;
    if (::getifaddrs(&ifs) == 0) {
        for (ifaddrs* i = ifs; i; i = i->ifa_next) {
            // Interfaces without an address or with a non-IPv4 family are skipped, as are loopback
            // ones.
            if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_LOOPBACK)) continue;
            if (!(i->ifa_flags & IFF_UP)) continue;
            char buf[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, buf, sizeof buf);
            ip = buf;
            break;
        }
        ::freeifaddrs(ifs);
    }
    duk_push_string(ctx, ip.c_str());
    return 1;
}

// The standard helper functions of PAC scripts, on top of dnsResolve and myIpAddress.
const char* kPacHelpers = R"JS(
function isPlainHostName(host) { return String(host).indexOf('.') < 0; }
function dnsDomainIs(host, domain) {
  host = String(host); domain = String(domain);
  return host.length >= domain.length && host.substring(host.length - domain.length) === domain;
}
function localHostOrDomainIs(host, hostdom) {
  host = String(host); hostdom = String(hostdom);
  return host === hostdom || (host.indexOf('.') < 0 && hostdom.lastIndexOf(host + '.', 0) === 0);
}
function isResolvable(host) { return dnsResolve(host) !== null; }
function dnsDomainLevels(host) { return String(host).split('.').length - 1; }
function __ipToInt(ip) {
  var m = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(String(ip));
  if (!m) return null;
  var n = 0;
  for (var i = 1; i <= 4; i++) { var b = parseInt(m[i], 10); if (b > 255) return null; n = n * 256 + b; }
  return n;
}
function isInNet(host, pattern, mask) {
  var h = __ipToInt(host);
  if (h === null) { var r = dnsResolve(host); if (r === null) return false; h = __ipToInt(r); }
  var p = __ipToInt(pattern), m = __ipToInt(mask);
  if (h === null || p === null || m === null) return false;
  for (var i = 0; i < 4; i++) {
    var d = Math.pow(256, 3 - i);
    var hb = Math.floor(h / d) % 256, pb = Math.floor(p / d) % 256, mb = Math.floor(m / d) % 256;
    if ((hb & mb) !== (pb & mb)) return false;
  }
  return true;
}
function shExpMatch(str, pattern) {
  var re = '^';
  pattern = String(pattern);
  for (var i = 0; i < pattern.length; i++) {
    var c = pattern.charAt(i);
    if (c === '*') re += '.*';
    else if (c === '?') re += '.';
    else if ('\\^$+.()|{}[]/'.indexOf(c) >= 0) re += '\\' + c;
    else re += c;
  }
  return new RegExp(re + '$').test(String(str));
}
var __days = ['SUN', 'MON', 'TUE', 'WED', 'THU', 'FRI', 'SAT'];
var __months = ['JAN', 'FEB', 'MAR', 'APR', 'MAY', 'JUN', 'JUL', 'AUG', 'SEP', 'OCT', 'NOV', 'DEC'];
function __gmt(args) { return args.length > 0 && args[args.length - 1] === 'GMT'; }
function __args(args) { var a = Array.prototype.slice.call(args); if (__gmt(a)) a.pop(); return a; }
function weekdayRange() {
  var gmt = __gmt(arguments), a = __args(arguments), now = new Date();
  var d = gmt ? now.getUTCDay() : now.getDay();
  var w1 = __days.indexOf(a[0]), w2 = a.length > 1 ? __days.indexOf(a[1]) : w1;
  if (w1 < 0 || w2 < 0) return false;
  return w1 <= w2 ? (d >= w1 && d <= w2) : (d >= w1 || d <= w2);
}
function dateRange() {
  var gmt = __gmt(arguments), a = __args(arguments), now = new Date();
  var day = gmt ? now.getUTCDate() : now.getDate();
  var mon = gmt ? now.getUTCMonth() : now.getMonth();
  var year = gmt ? now.getUTCFullYear() : now.getFullYear();
  function parts(list) {
    var r = {};
    for (var i = 0; i < list.length; i++) {
      var v = list[i];
      if (typeof v === 'string' && __months.indexOf(v) >= 0) r.m = __months.indexOf(v);
      else if (typeof v === 'number' && v > 31) r.y = v;
      else if (typeof v === 'number') r.d = v;
    }
    return r;
  }
  function val(p, dflt) {
    return (p.y !== undefined ? p.y : dflt.y) * 10000 + (p.m !== undefined ? p.m : dflt.m) * 100 +
           (p.d !== undefined ? p.d : dflt.d);
  }
  var half = a.length === 1 ? 1 : a.length / 2;
  if (a.length !== 1 && a.length % 2 !== 0) return false;
  var p1 = parts(a.slice(0, half)), p2 = a.length === 1 ? p1 : parts(a.slice(half));
  var cur = {y: year, m: mon, d: day};
  var useY = p1.y !== undefined, useM = p1.m !== undefined, useD = p1.d !== undefined;
  function key(p) {
    return (useY ? p.y : 0) * 10000 + (useM ? p.m : 0) * 100 + (useD ? p.d : 0);
  }
  var c = key(cur), k1 = key(p1), k2 = key(p2);
  return k1 <= k2 ? (c >= k1 && c <= k2) : (c >= k1 || c <= k2);
}
function timeRange() {
  var gmt = __gmt(arguments), a = __args(arguments), now = new Date();
  var h = gmt ? now.getUTCHours() : now.getHours(), m = gmt ? now.getUTCMinutes() : now.getMinutes();
  var s = gmt ? now.getUTCSeconds() : now.getSeconds(), cur = h * 3600 + m * 60 + s;
  var t1, t2;
  if (a.length === 1) return h === a[0];
  if (a.length === 2) { t1 = a[0] * 3600; t2 = a[1] * 3600 + 3599; }
  else if (a.length === 4) { t1 = a[0] * 3600 + a[1] * 60; t2 = a[2] * 3600 + a[3] * 60 + 59; }
  else if (a.length === 6) { t1 = a[0] * 3600 + a[1] * 60 + a[2]; t2 = a[3] * 3600 + a[4] * 60 + a[5]; }
  else return false;
  return t1 <= t2 ? (cur >= t1 && cur <= t2) : (cur >= t1 || cur <= t2);
}
)JS";

}  // namespace

// Called by the interpreter now and then while a script runs: true ends the script.
extern "C" int ostrel_duk_timeout_check(void* udata) {
    // `udata` is the PacHeap given to duk_create_heap. A nonzero result once the steady clock
    // passes the deadline makes Duktape raise an error in the running code, which the protected
    // calls below then report. A null pointer never times out.
    auto* h = static_cast<PacHeap*>(udata);
    return h && std::chrono::steady_clock::now() > h->deadline;
}

namespace ostrel {

// Creates a fresh heap and defines dnsResolve and myIpAddress, then the helper library. Next it
// runs the script's top level and finally calls FindProxyForURL(url, host). Every error comes back
// as text and nothing escapes as an exception.
std::expected<std::string, std::string> run_pac_script(std::string_view script, std::string_view url,
                                                       std::string_view host, const PacLimits& limits) {
    PacHeap heap;
    heap.cap = limits.max_heap_bytes;
    // A single deadline covers the helpers, the script's top level and the FindProxyForURL call
    // together. With max_run_ms 2000 all three share two seconds.
    heap.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limits.max_run_ms);
    duk_context* ctx = duk_create_heap(pac_alloc, pac_realloc, pac_free, &heap, pac_fatal);
    // Creating the heap already allocates through pac_alloc, so a very small cap fails here.
    if (!ctx) return std::unexpected(std::string("not enough memory for the script"));
    // Destroys the heap on every return path. `heap` is declared before `closer`, so it is
    // destroyed after it and is still valid for the pac_free calls that duk_destroy_heap makes.
    struct Closer {
        duk_context* c;
        ~Closer() { duk_destroy_heap(c); }
    } closer{ctx};

    // The two native functions must be global before the helpers run, because isResolvable,
    // isInNet and others call them by name.
    duk_push_global_object(ctx);
    duk_push_c_function(ctx, js_dns_resolve, 1);
    duk_put_prop_string(ctx, -2, "dnsResolve");
    duk_push_c_function(ctx, js_my_ip_address, 0);
    duk_put_prop_string(ctx, -2, "myIpAddress");
    duk_pop(ctx);

    // Takes the error value on the stack top as the message. Past the deadline, it replaces that
    // message with the timeout text, so a script stopped by the hook reads as too slow.
    auto fail = [&](const char* what) -> std::unexpected<std::string> {
        std::string msg = duk_safe_to_string(ctx, -1);
        if (std::chrono::steady_clock::now() > heap.deadline) msg = "the script ran too long";
        return std::unexpected(std::string(what) + msg);
    };
    // duk_peval_string leaves either the result or the error on the stack; on success the result
    // is popped.
    if (duk_peval_string(ctx, kPacHelpers) != 0) return fail("");
    duk_pop(ctx);
    duk_push_lstring(ctx, script.data(), script.size());
    duk_push_string(ctx, "proxy.pac");
    // With flags 0, the source and the file name are taken from the stack and compiled as a
    // program; "proxy.pac" is the name errors refer to.
    if (duk_pcompile(ctx, 0) != 0) return fail("");
    // Running the top level is what defines FindProxyForURL and any globals the script sets.
    if (duk_pcall(ctx, 0) != 0) return fail("");
    duk_pop(ctx);
    // The value is pushed even when the name is missing, and the result is false in that case.
    if (!duk_get_global_string(ctx, "FindProxyForURL") || !duk_is_function(ctx, -1))
        return std::unexpected(std::string("the script has no FindProxyForURL function"));
    // Arguments are in PAC order: the full address, then the host.
    duk_push_lstring(ctx, url.data(), url.size());
    duk_push_lstring(ctx, host.data(), host.size());
    if (duk_pcall(ctx, 2) != 0) return fail("");
    // null and undefined are accepted and become an empty answer, which parse_pac_answer reads as
    // DIRECT.
    if (!duk_is_string(ctx, -1) && !duk_is_null_or_undefined(ctx, -1))
        return std::unexpected(std::string("the script's answer is not a text"));
    std::string answer = duk_is_string(ctx, -1) ? duk_get_string(ctx, -1) : "";
    return answer;
}

std::expected<std::optional<std::string>, std::string> parse_pac_answer(std::string_view answer) {
    std::size_t start = 0;
    bool any = false;
    while (start <= answer.size()) {
        auto semi = answer.find(';', start);
        std::string_view entry =
            answer.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start);
        // Setting start one past the end after the last piece ends the loop; the `<=` test still
        // lets an empty piece after a trailing ';' be read and skipped.
        start = semi == std::string_view::npos ? answer.size() + 1 : semi + 1;
        while (!entry.empty() && std::isspace(static_cast<unsigned char>(entry.front()))) entry.remove_prefix(1);
        while (!entry.empty() && std::isspace(static_cast<unsigned char>(entry.back()))) entry.remove_suffix(1);
        // Blank entries do not count toward `any`.
        if (entry.empty()) continue;
        any = true;
        auto sp = entry.find_first_of(" \t");
        const std::string kind = to_upper_ascii(entry.substr(0, sp));
        std::string_view where;
        if (sp != std::string_view::npos) {
            where = entry.substr(sp);
            while (!where.empty() && std::isspace(static_cast<unsigned char>(where.front()))) where.remove_prefix(1);
        }
        // DIRECT is checked before the address test, so it needs no address and anything after it
        // is ignored.
        if (kind == "DIRECT") return std::optional<std::string>{};
        if (where.empty() || where.find(':') == std::string_view::npos) continue;
        // An HTTP proxy is returned as bare "host:port"; the other kinds carry a scheme prefix.
        if (kind == "PROXY" || kind == "HTTP") return std::optional<std::string>{std::string(where)};
        if (kind == "SOCKS" || kind == "SOCKS5") return std::optional<std::string>{"socks5://" + std::string(where)};
        if (kind == "SOCKS4") return std::optional<std::string>{"socks4://" + std::string(where)};
        if (kind == "HTTPS") return std::optional<std::string>{"https://" + std::string(where)};
    }
    if (!any) return std::optional<std::string>{};  // an empty answer means DIRECT
    // Reached when entries exist but none is usable, for example "PROXY nohost; FOO a:1".
    return std::unexpected(std::string("the script gave no usable proxy"));
}

// Fetches the script, derives the host argument from the address, runs the script and parses its
// answer. An error from any step comes back as text.
std::expected<std::optional<std::string>, std::string> pac_lookup(std::string_view script_url, std::string_view url,
                                                                  const PacLimits& limits) {
    HttpRequest req;
    req.url = std::string(script_url);
    req.agent = build_agent(std::nullopt);  // fetched directly, never through a proxy
    HttpClient client;
    // The download is limited to max_script_bytes.
    auto resp = client.fetch(req, limits.max_script_bytes);
    if (!resp) return std::unexpected("the script cannot be fetched: " + http_error_text(resp.error()));
    // The host argument: the address's host without user information or port.
    std::string_view rest = url;
    if (auto p = rest.find("://"); p != std::string_view::npos) rest = rest.substr(p + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
    std::string host;
    if (!rest.empty() && rest.front() == '[') {
        host = std::string(
            rest.substr(1, rest.find(']') == std::string_view::npos ? std::string_view::npos : rest.find(']') - 1));
    } else {
        // Without brackets the text before the first ':' is the host, so "Example.com:443" gives
        // "Example.com", then lowercased to "example.com".
        host = std::string(rest.substr(0, rest.find(':')));
    }
    host = to_lower_ascii(host);
    // The address itself goes to the script unchanged; only the host is reduced and lowercased.
    auto answer = run_pac_script(resp->body, url, host, limits);
    if (!answer) return std::unexpected(answer.error());
    return parse_pac_answer(*answer);
}

}  // namespace ostrel
