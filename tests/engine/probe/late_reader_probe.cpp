// Test helper: a process that ends normally while a thread it never joins still reads the
// process-wide state of downloads and probes. It fills that state (the user agent, the shared
// agent, site logins, the browser's headers, the FTP probe, the transfer routines, the finish
// record), starts the thread, prints "started" and returns from main. The thread waits until the
// process has run its static destructors, reads each piece of that state, prints what it read and
// lets the process end. Built with the address sanitizer, a read of anything destroyed is a
// heap-use-after-free report and a failing exit status.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "engine/finish.h"
#include "engine/protocol_handlers.h"
#include "engine/token_bucket.h"
#include "net/probe.h"
#include "net/proxy.h"
#include "net/request.h"
#include "util/thread_start.h"

namespace {

using namespace ostrel;

// Long enough that no string keeps them inside itself: each copy is on the heap.
constexpr char kAddress[] = "http://127.0.0.1:9/a-file-of-the-late-reader.bin";
constexpr char kUserAgent[] = "the user agent of the late reader, on the heap";
constexpr char kReferrer[] = "http://127.0.0.1:9/the-page-of-the-late-reader.html";
constexpr char kFtpAnswer[] = "the ftp probe of the late reader answered";
constexpr char kHandlerAnswer[] = "the transfer routine of the late reader answered";

// The thread waits on `go` and answers on `done` (pipes: nothing here is destroyed at exit).
int go[2] = {-1, -1};
int done[2] = {-1, -1};

void say(const std::string& line) {
    const std::string text = line + "\n";
    (void)!::write(1, text.data(), text.size());
}

class KeptRecord : public FinishRecord {
public:
    bool note(const FinishRename&) override { return true; }
    void drop(const FinishRename&) override {}
};

// What a late download or probe reads, one field per piece of state, "|" between them.
std::string read_everything() {
    std::string out;
    // The site login, the browser's headers and the agent, as a probe builds its request.
    const HttpRequest req = build_request(kAddress);
    out += req.agent ? req.agent->user_agent : "no agent";
    out += "|" + find_header(req.headers, "Authorization").value_or("no login");
    out += "|" + find_header(req.headers, "Referer").value_or("no referrer");
    out += "|" + global_agent()->user_agent;
    // The user-agent setting itself, as an agent built for a proxy reads it.
    out += "|" + build_agent(std::nullopt)->user_agent;
    const ProbeResult ftp = probe_url("ftp://127.0.0.1:9/late.bin");
    out += "|" + (ftp ? std::string("an answer") : ftp.error());
    const ProtocolHandlers handlers = protocol_handlers();
    const auto hls = handlers.hls ? handlers.hls(nullptr) : std::expected<void, std::string>();
    out += "|" + (hls ? std::string("no error") : hls.error());
    {
        FinishRenameNote note(1, "late.part");
        out += "|noted";
    }
    (void)real_limiter_clock().now();
    return out;
}

void late_reader() {
    pollfd p{go[0], POLLIN, 0};
    if (::poll(&p, 1, 60'000) != 1) return;
    say("read " + read_everything());
    (void)!::write(done[1], "x", 1);
}

// Runs after the static destructors of the program and its libraries (those are registered while
// the program starts, after this function's list): lets the thread go, and waits for it.
__attribute__((destructor)) void after_static_destructors() {
    if (go[1] < 0) return;
    (void)!::write(go[1], "x", 1);
    pollfd p{done[0], POLLIN, 0};
    if (::poll(&p, 1, 60'000) != 1) say("the thread did not answer");
}

}  // namespace

int main() {
    if (::pipe(go) != 0 || ::pipe(done) != 0) return 2;
    set_user_agent(kUserAgent);
    (void)global_agent();
    set_credentials({Credential{"127.0.0.1", "a user of the late reader", "a password of the late reader", "", false}});
    remember_browser_headers(kAddress, BrowserHeaders{kReferrer, "", ""});
    install_ftp_probe(
        [answer = std::string(kFtpAnswer)](std::string_view) -> ProbeResult { return std::unexpected(answer); });
    ProtocolHandlers handlers;
    handlers.hls =
        [answer = std::string(kHandlerAnswer)](const SharedDownloadPtr&) -> std::expected<void, std::string> {
        return std::unexpected(answer);
    };
    install_protocol_handlers(std::move(handlers));
    set_finish_record(std::make_shared<KeptRecord>());
    if (!start_detached_thread(late_reader)) return 2;
    say("started");
    return 0;
}
