// The libcurl transfer layer: one easy handle per client, redirects followed by hand.
#include "net/transfer.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cstring>
#include <exception>
#include <mutex>

#include "model/text_checks.h"
#include "util/ascii_case.h"
#include "util/digits.h"
#include "util/utf8.h"

namespace ostrel {

namespace {

// The connect limit in milliseconds and the silence limit in seconds. They are atomic so tests can
// change them while transfers run; each hop reads them afresh.
std::atomic<long> g_connect_ms{20000};
std::atomic<long> g_idle_s{30};
// When set, HopState::now asks this hook for the time instead of the steady clock.
std::atomic<TransferClockForTests> g_clock_hook{nullptr};

constexpr int kMaxRedirects = 10;
// A followed redirect may send at most this many body bytes (64 KiB); past that, the hop is cut
// off and the redirect is still followed.
constexpr std::size_t kMaxRedirectBody = 64 * 1024;

}  // namespace

void transfer_global_init() {
    static std::once_flag once;
    // call_once makes curl_global_init run exactly once even when clients are created on several
    // threads at the same time. Ignoring SIGPIPE keeps a write to a socket the peer closed from
    // ending the process.
    std::call_once(once, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        ::signal(SIGPIPE, SIG_IGN);
    });
}

// Frees the thread-local state OpenSSL keeps for the calling thread.
void transfer_thread_end() { OPENSSL_thread_stop(); }

bool header_name_equal(std::string_view a, std::string_view b) { return equals_ignore_case_ascii(a, b); }

// The first header whose name matches, ignoring ASCII case; later duplicates are not seen.
std::optional<std::string> find_header(const HeaderList& headers, std::string_view name) {
    for (const auto& h : headers)
        if (header_name_equal(h.name, name)) return h.value;
    return std::nullopt;
}

// Replaces only the first header with a matching name; if none matches, the header is appended.
void set_header(HeaderList& headers, std::string_view name, std::string value) {
    for (auto& h : headers)
        if (header_name_equal(h.name, name)) {
            h.value = std::move(value);
            return;
        }
    headers.push_back(Header{std::string(name), std::move(value)});
}

void remove_header(HeaderList& headers, std::string_view name) {
    // Unlike set_header, this removes every header with the name.
    std::erase_if(headers, [&](const Header& h) { return header_name_equal(h.name, name); });
}

std::optional<std::string> content_length_header(const HttpResponse& head) {
    // When a Transfer-Encoding is present, any Content-Length is ignored, so no length is
    // reported.
    if (head.header("Transfer-Encoding")) return std::nullopt;
    return head.header("Content-Length");
}

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    // Only spaces and tabs around the number are dropped, so " 1234\t" gives 1234.
    return parse_decimal_u64(value);
}

std::string http_error_text(const HttpError& err) {
    // A status of 400 or more gives, for example, "Server answered 404"; lower statuses count as
    // connection failures.
    if (err.status >= 400) return "Server answered " + std::to_string(err.status);
    if (err.description.empty()) return "Connection failed. ";
    return "Connection failed. " + err.description;
}

void set_transfer_timeouts_for_tests(TransferTimeouts t) {
    g_connect_ms = t.connect_ms;
    g_idle_s = t.idle_s;
}

void set_transfer_clock_for_tests(TransferClockForTests clock) { g_clock_hook.store(clock); }

// What one hop (one request/answer pair) is doing; the callbacks see it through userdata.
struct HopState {
    // Fetch collects the body into a string, HeadOnly stops once the headers are read, and Stream
    // hands the head and the body bytes to a BodySink.
    enum class Mode { Fetch, HeadOnly, Stream };
    Mode mode = Mode::Fetch;
    // answer being read
    long status = 0;
    HeaderList headers;
    bool head_done = false;    // the final (non-1xx) header block is complete
    bool redirecting = false;  // a redirect that we follow: its body is thrown away
    // Body bytes of a followed redirect thrown away so far; they are compared with
    // kMaxRedirectBody.
    std::size_t discarded = 0;
    // outcome flags set by the callbacks
    std::optional<HttpError> error;      // error status or body cap
    std::optional<std::string> refused;  // on_head refusal text
    std::exception_ptr thrown;           // what a callback threw (run() throws it again)
    bool stopped = false;                // sink asked to stop
    bool head_only_done = false;         // head_only: headers read, body not wanted
    // inputs
    std::uint64_t max_body = kNoBodyLimit;
    std::string* body = nullptr;
    BodySink* sink = nullptr;
    const std::function<bool()>* should_abort = nullptr;
    int hop = 0;
    std::string url;
    // Time of the last byte from the server; the transfer fails after idle_s without one.
    std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
    long idle_s = 30;
    bool idle_timeout = false;
    // Start of the hop: its final status line must arrive within idle_s of it, however many
    // interim (1xx) answers come before.
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    bool no_answer = false;
    bool heard = false;          // a header line of the hop has arrived
    CURL* curl = nullptr;        // the handle the hop runs on
    std::uint64_t received = 0;  // body bytes of the hop

    // The time its silence is measured against (see set_transfer_clock_for_tests).
    std::chrono::steady_clock::time_point now() const {
        // The hook sees what the hop has reached: final head, any header line, body bytes, and the
        // local port once a handle is set.
        const auto hook = g_clock_hook.load(std::memory_order_relaxed);
        if (!hook) return std::chrono::steady_clock::now();
        TransferLook look;
        look.answered = head_done;
        look.heard = heard;
        look.received = received;
        if (curl) curl_easy_getinfo(curl, CURLINFO_LOCAL_PORT, &look.local_port);
        return hook(look);
    }
};

struct HttpClient::Impl {
    CURL* h = nullptr;
    char errbuf[CURL_ERROR_SIZE] = {};

    Impl() {
        transfer_global_init();
        h = curl_easy_init();
    }
    ~Impl() {
        if (h) curl_easy_cleanup(h);
    }

    // Curl calls this once per header line, status line included, and once for the blank line that
    // ends each block. Returning fewer bytes than it was given aborts the transfer.
    static std::size_t header_line(char* data, std::size_t size, std::size_t nitems, void* ud) {
        auto* st = static_cast<HopState*>(ud);
        std::size_t n = size * nitems;
        st->heard = true;
        st->last_activity = st->now();
        std::string_view line(data, n);
        if (starts_with_ignore_case_ascii(line, "HTTP/")) {
            // A new status line: a new header block (after 1xx answers).
            st->headers.clear();
            st->head_done = false;
            st->status = 0;
            auto sp = line.find(' ');
            if (sp != std::string_view::npos) {
                auto rest = line.substr(sp + 1);
                long code = 0;
                std::size_t i = 0;
                // At most three leading digits are read, so "HTTP/1.1 200 OK" gives 200 and
                // "HTTP/2 404" gives 404; a line without digits leaves status 0.
                while (i < rest.size() && i < 3 && std::isdigit(static_cast<unsigned char>(rest[i])))
                    code = code * 10 + (rest[i++] - '0');
                st->status = code;
            }
            return n;
        }
        auto t = trim_ascii_blanks(line);
        if (t.empty()) {
            // After a 1xx block, the hop keeps waiting for the next status line.
            if (st->status >= 100 && st->status < 200) return n;  // interim answer
            st->head_done = true;
            return end_of_head(st) ? n : 0;
        }
        // Header lines after the final block are trailers and are not kept.
        if (st->head_done) return n;  // trailers
        auto colon = t.find(':');
        // A line without a colon is skipped rather than failing the hop.
        if (colon == std::string_view::npos) return n;
        st->headers.push_back(Header{std::string(trim_ascii_blanks(t.substr(0, colon))),
                                     std::string(trim_ascii_blanks(t.substr(colon + 1)))});
        return n;
    }

    // Called when the final header block of a hop is complete; false aborts the transfer.
    static bool end_of_head(HopState* st) {
        long s = st->status;
        // Any 3xx with a Location, except 304, is followed. A 304, or a 3xx without a Location,
        // takes the success path below as the final answer.
        if (s >= 300 && s < 400 && find_header(st->headers, "Location") && s != 304) {
            st->redirecting = true;
            return true;
        }
        if (s >= 400) {
            // The error is recorded before the abort, so the callers report the status and not
            // curl's write error.
            st->error = HttpError{s, {}, st->headers, st->url};
            if (st->mode == HopState::Mode::Stream && st->sink && st->sink->on_error_answer) {
                HttpResponse head;
                head.status = s;
                head.url = st->url;
                head.headers = st->headers;
                st->sink->on_error_answer(head);
            }
            return false;
        }
        if (st->mode == HopState::Mode::HeadOnly) {
            // Aborting here is deliberate; head_only sees head_only_done and ignores the failure
            // code that results.
            st->head_only_done = true;
            return false;
        }
        if (st->mode == HopState::Mode::Stream && st->sink && st->sink->on_head) {
            HttpResponse head;
            head.status = s;
            head.url = st->url;
            head.headers = st->headers;
            // A text from on_head refuses the answer; stream returns that text as its error.
            if (auto e = st->sink->on_head(head)) {
                st->refused = std::move(*e);
                return false;
            }
        }
        return true;
    }

    static std::size_t body_bytes(char* data, std::size_t size, std::size_t nitems, void* ud) {
        auto* st = static_cast<HopState*>(ud);
        std::size_t n = size * nitems;
        st->received += n;
        st->last_activity = st->now();
        // A redirect's body is thrown away. Once more than 64 KiB has arrived, returning 0 stops
        // the hop, and run still follows the Location.
        if (st->redirecting) {
            st->discarded += n;
            return st->discarded > kMaxRedirectBody ? 0 : n;
        }
        switch (st->mode) {
            // Should body bytes reach a head-only hop, the transfer is stopped the same way as
            // after its head.
            case HopState::Mode::HeadOnly: st->head_only_done = true; return 0;
            case HopState::Mode::Fetch:
                // With 900 bytes kept, 200 arriving and max_body 1000, 1100 is over the limit: the
                // hop fails and the bytes are not kept.
                if (st->body->size() + n > st->max_body) {
                    st->error =
                        HttpError{0, "The answer is larger than " + std::to_string(st->max_body) + " bytes", {}, {}};
                    return 0;
                }
                st->body->append(data, n);
                return n;
            case HopState::Mode::Stream:
                // A false from the sink is a stop request, not an error; stream reports Stopped.
                if (!st->sink->on_data(data, n)) {
                    st->stopped = true;
                    return 0;
                }
                return n;
        }
        return 0;
    }

    // Curl calls this often, even while nothing arrives, so both time limits can be checked here;
    // returning 1 aborts the transfer.
    static int progress(void* ud) {
        auto* st = static_cast<HopState*>(ud);
        const auto now = st->now();
        if (now - st->last_activity > std::chrono::seconds(st->idle_s)) {
            st->idle_timeout = true;
            return 1;
        }
        // The final status line must arrive within idle_s of the hop's start, even when 1xx
        // answers keep the silence timer fresh.
        if (!st->head_done && now - st->started > std::chrono::seconds(st->idle_s)) {
            st->no_answer = true;
            return 1;
        }
        if (st->mode == HopState::Mode::Stream && st->sink && st->sink->should_abort && st->sink->should_abort()) {
            st->stopped = true;
            return 1;
        }
        // Fetch's abort function is checked only when it is not empty.
        if (st->should_abort && *st->should_abort && (*st->should_abort)()) {
            st->stopped = true;
            return 1;
        }
        return 0;
    }

    // libcurl's callbacks. An exception never crosses libcurl's own frames (that would leave the
    // handle's connection and lists half made): it is kept, the transfer is aborted, and run()
    // throws it again once curl_easy_perform has returned.
    static std::size_t on_header(char* data, std::size_t size, std::size_t nitems, void* ud) {
        try {
            return header_line(data, size, nitems, ud);
        } catch (...) {
            static_cast<HopState*>(ud)->thrown = std::current_exception();
            return 0;
        }
    }
    static std::size_t on_write(char* data, std::size_t size, std::size_t nitems, void* ud) {
        try {
            return body_bytes(data, size, nitems, ud);
        } catch (...) {
            static_cast<HopState*>(ud)->thrown = std::current_exception();
            return 0;
        }
    }
    static int on_progress(void* ud, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        try {
            return progress(ud);
        } catch (...) {
            static_cast<HopState*>(ud)->thrown = std::current_exception();
            return 1;
        }
    }

    // Runs the request through its redirects. On return, st describes the last hop.
    // The CURLcode of the last perform is returned through code.
    void run(const HttpRequest& req, HopState& st, CURLcode& code) {
        // A request without an agent uses this empty agent, whose empty proxy address turns
        // proxies off.
        static const Agent& kPlain = *new Agent{};  // never destroyed, as it is read to the end
        const Agent& agent = req.agent ? *req.agent : kPlain;
        std::string url = req.url;
        HeaderList headers = req.headers;
        for (int hop = 0;; ++hop) {
            st.hop = hop;
            st.url = url;
            st.status = 0;
            st.headers.clear();
            // All per-hop state is reset here, since one HopState serves every hop of the request.
            st.head_done = st.redirecting = st.heard = false;
            st.discarded = 0;
            st.idle_s = g_idle_s.load();
            st.curl = nullptr;  // no connection yet
            st.received = 0;
            // The clock is read while st.curl is still null, so the hook is never given the local
            // port of the previous hop's connection.
            st.last_activity = st.started = st.now();
            st.curl = h;
            if (st.body) st.body->clear();

            // The reset clears every option of the previous hop on this reused handle, so all
            // options are set again for each hop.
            curl_easy_reset(h);
            errbuf[0] = 0;
            curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
            curl_easy_setopt(h, CURLOPT_URL, url.c_str());
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
            curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
            curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
            curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
            curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, g_connect_ms.load());
            curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(kBufferSize));
            curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
            // Always set, so that environment proxies never apply by accident.
            curl_easy_setopt(h, CURLOPT_PROXY, agent.proxy.c_str());
            if (!agent.proxy.empty() && !agent.proxy_user.empty()) {
                curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, agent.proxy_user.c_str());
                curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, agent.proxy_password.c_str());
            }
            curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
            // A line break in a header would start another header (or a second request): such
            // a header is never sent, whichever way it came in.
            if (!agent.user_agent.empty() && !has_header_breaking_bytes(agent.user_agent))
                curl_easy_setopt(h, CURLOPT_USERAGENT, agent.user_agent.c_str());
            struct curl_slist* list = nullptr;
            for (const auto& hd : headers) {
                if (has_header_breaking_bytes(hd.name) || has_header_breaking_bytes(hd.value)) continue;
                std::string line = hd.name + ": " + hd.value;
                if (hd.value.empty()) line = hd.name + ";";  // curl's form of an empty value
                list = curl_slist_append(list, line.c_str());
            }
            // The list stays owned here; it is detached from the handle after the transfer and
            // then freed.
            curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
            curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Impl::on_header);
            curl_easy_setopt(h, CURLOPT_HEADERDATA, &st);
            curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Impl::on_write);
            curl_easy_setopt(h, CURLOPT_WRITEDATA, &st);
            curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
            curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Impl::on_progress);
            curl_easy_setopt(h, CURLOPT_XFERINFODATA, &st);

            st.thrown = nullptr;
            code = curl_easy_perform(h);
            // The list is detached before it is freed, so the handle never keeps a pointer to
            // freed memory, and it is freed before any rethrow, so an exception does not leak it.
            curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
            curl_slist_free_all(list);
            if (st.thrown) std::rethrow_exception(st.thrown);

            // Return when the hop is final, or when a redirect failed for a reason other than its
            // body being cut at the 64 KiB limit.
            if (!st.redirecting || (code != CURLE_OK && st.discarded <= kMaxRedirectBody)) return;
            if (code != CURLE_OK && st.discarded > kMaxRedirectBody) code = CURLE_OK;  // we cut the body
            // Hop 0 is the first request, so the answer of hop 10 is the first redirect that is
            // refused, after 10 have been followed.
            if (hop + 1 > kMaxRedirects) {
                code = CURLE_TOO_MANY_REDIRECTS;
                std::snprintf(errbuf, sizeof errbuf, "Maximum (%d) redirects followed", kMaxRedirects);
                st.redirecting = false;
                return;
            }
            std::string location = *find_header(st.headers, "Location");
            CURLU* u = curl_url();
            // The Location is resolved against the current address, so a relative value such as
            // "../f" becomes a full address. An unknown scheme still parses, but the http,https
            // limit makes the next hop fail.
            curl_url_set(u, CURLUPART_URL, url.c_str(), 0);
            CURLUcode uc = curl_url_set(u, CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME);
            char* next = nullptr;
            if (uc == CURLUE_OK) curl_url_get(u, CURLUPART_URL, &next, 0);
            curl_url_cleanup(u);
            if (!next) {
                code = CURLE_URL_MALFORMAT;
                std::snprintf(errbuf, sizeof errbuf, "The redirect address is not valid");
                st.redirecting = false;
                return;
            }
            url = next;
            curl_free(next);
            // The follow-up request carries no login, cookies or body length.
            remove_header(headers, "Authorization");
            remove_header(headers, "Cookie");
            remove_header(headers, "Content-Length");
        }
    }

    HttpError transport_error(CURLcode code, const HopState& st) const {
        // Idle and no-answer are checked before the curl code, because the code after a progress
        // abort only says the transfer was aborted.
        if (st.idle_timeout)
            return HttpError{0, "No data received for " + std::to_string(st.idle_s) + " seconds", {}, {}};
        if (st.no_answer)
            return HttpError{0, "The server gave no answer within " + std::to_string(st.idle_s) + " seconds", {}, {}};
        // libcurl reports a header it will not keep (over its 100 KiB line cap) as out of memory.
        if (code == CURLE_OUT_OF_MEMORY && !st.head_done)
            return HttpError{0, "The server sent a header that is too long", {}, {}};
        // Curl's own detailed message is preferred over the generic text for the code; trailing
        // line breaks are removed.
        std::string d = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(code));
        while (!d.empty() && (d.back() == '\n' || d.back() == '\r')) d.pop_back();
        return HttpError{0, d, {}, {}};
    }
};

HttpClient::HttpClient() : impl_(std::make_unique<Impl>()) {}
HttpClient::~HttpClient() = default;

std::expected<HttpResponse, HttpError> HttpClient::fetch(const HttpRequest& req, std::uint64_t max_body,
                                                         const std::function<bool()>& should_abort) {
    // An agent built for an unusable proxy fails here, before any connection is made, so the
    // request never goes direct.
    if (req.agent && !req.agent->proxy_error.empty())
        return std::unexpected(HttpError{0, req.agent->proxy_error, {}, {}});
    if (!impl_->h) return std::unexpected(HttpError{0, "Cannot start the HTTP client", {}, {}});
    HttpResponse resp;
    HopState st;
    st.mode = HopState::Mode::Fetch;
    st.max_body = max_body;
    st.body = &resp.body;
    st.should_abort = &should_abort;
    CURLcode code = CURLE_OK;
    impl_->run(req, st, code);
    // Results are checked in order: an HTTP error or body limit, then a stop, then a transport
    // error.
    if (st.error) return std::unexpected(*st.error);
    if (st.stopped) return std::unexpected(HttpError{0, "Stopped", {}, {}});
    if (code != CURLE_OK) return std::unexpected(impl_->transport_error(code, st));
    resp.status = st.status;
    resp.url = st.url;
    resp.headers = std::move(st.headers);
    return resp;
}

std::expected<HttpResponse, HttpError> HttpClient::head_only(const HttpRequest& req) {
    if (req.agent && !req.agent->proxy_error.empty())
        return std::unexpected(HttpError{0, req.agent->proxy_error, {}, {}});
    if (!impl_->h) return std::unexpected(HttpError{0, "Cannot start the HTTP client", {}, {}});
    HopState st;
    st.mode = HopState::Mode::HeadOnly;
    CURLcode code = CURLE_OK;
    impl_->run(req, st, code);
    if (st.error) return std::unexpected(*st.error);
    // A failure code that follows the deliberate abort after the head is not an error.
    if (!st.head_only_done && code != CURLE_OK) return std::unexpected(impl_->transport_error(code, st));
    HttpResponse resp;
    resp.status = st.status;
    resp.url = st.url;
    resp.headers = std::move(st.headers);
    return resp;
}

std::expected<StreamEnd, std::string> HttpClient::stream(const HttpRequest& req, BodySink& sink) {
    if (req.agent && !req.agent->proxy_error.empty())
        return std::unexpected(http_error_text(HttpError{0, req.agent->proxy_error, {}, {}}));
    if (!impl_->h) return std::unexpected(http_error_text(HttpError{0, "Cannot start the HTTP client", {}, {}}));
    HopState st;
    st.mode = HopState::Mode::Stream;
    st.sink = &sink;
    CURLcode code = CURLE_OK;
    impl_->run(req, st, code);
    // An error status or a head refusal takes precedence over Stopped and over curl's code.
    if (st.error) return std::unexpected(http_error_text(*st.error));
    if (st.refused) return std::unexpected(*st.refused);
    if (st.stopped) return StreamEnd::Stopped;
    // CURLE_PARTIAL_FILE after the head is a cut body, returned as Cut and not as a failure;
    // before the head it is an error.
    if (code == CURLE_OK) return StreamEnd::Finished;
    // A body that ends before its announced length is the server closing early; the receiver
    // knows how much it expected and judges that itself.
    if (code == CURLE_PARTIAL_FILE && st.head_done) return StreamEnd::Cut;
    return std::unexpected(http_error_text(impl_->transport_error(code, st)));
}

}  // namespace ostrel
