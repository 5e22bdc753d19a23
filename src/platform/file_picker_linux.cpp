// File and folder choosers on a worker thread (see file_picker.h).
//
// The worker waits with poll() on the chooser (the bus connection, or the helper program's
// output) and on an eventfd that the destructor signals; so closing a picker that is still open
// never waits for the user. The portal's answer is the Response signal of the request object it
// returns; the request path is predictable from our unique name and handle token, so the match
// is in place before the call is made.
#include "platform/file_picker.h"

#include "platform/bus_wait.h"
#include "platform/spawn.h"
#include "util/thread_start.h"
#include "util/utf8.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace ostrel::platform {

struct FilePicker::Shared {
    std::mutex mutex;
    std::optional<PickAnswer> answer;
    bool delivered = false;
    std::atomic<PickVia> via{PickVia::Unknown};
    int cancel_fd = -1;
    std::thread worker;
};

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr std::size_t kMaxOutput = 1 << 16;

bool cancelled(int cancel_fd) {
    pollfd p{cancel_fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

// The chooser's chosen path made fit for the caller: a folder must be valid UTF-8, a file path
// gets U+FFFD for invalid bytes; an empty path is no choice.
PickAnswer chosen(PickKind kind, std::string path) {
    if (path.empty()) return {PickStatus::Cancelled, {}};
    if (kind == PickKind::Folder) {
        if (!is_valid_utf8(path)) return {PickStatus::Cancelled, {}};
        return {PickStatus::Chosen, std::move(path)};
    }
    return {PickStatus::Chosen, repair_utf8(path, Utf8Repair::EachByte)};
}

// ---- XDG desktop portal -------------------------------------------------------------------

struct PortalCall {
    std::vector<sd_bus_slot*> matches;
    std::string handle;   // the request object we listen on
    bool failed = false;  // the method call itself failed: no usable portal
    bool answered = false;
    std::uint32_t response = 2;
    std::string uri;
};

int on_response(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* call = static_cast<PortalCall*>(data);
    if (call->answered) return 0;
    std::uint32_t response = 2;
    if (sd_bus_message_read(m, "u", &response) < 0) return 0;
    call->answered = true;
    call->response = response;
    if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return 0;
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* key = nullptr;
        if (sd_bus_message_read(m, "s", &key) < 0) break;
        if (key != nullptr && std::strcmp(key, "uris") == 0 && sd_bus_message_enter_container(m, 'v', "as") > 0) {
            char** uris = nullptr;
            if (sd_bus_message_read_strv(m, &uris) >= 0 && uris != nullptr) {
                if (uris[0] != nullptr) call->uri = uris[0];
                for (char** p = uris; *p; ++p) free(*p);
                free(uris);
            }
            sd_bus_message_exit_container(m);
        } else {
            sd_bus_message_skip(m, "v");
        }
        sd_bus_message_exit_container(m);
    }
    return 0;
}

int watch_request(sd_bus* bus, PortalCall& call, const std::string& path) {
    sd_bus_slot* slot = nullptr;
    int r = sd_bus_match_signal(bus, &slot, kPortal, path.c_str(), "org.freedesktop.portal.Request", "Response",
                                on_response, &call);
    if (r >= 0) call.matches.push_back(slot);
    return r;
}

struct ReplyContext {
    sd_bus* bus;
    PortalCall* call;
};

int on_reply(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* ctx = static_cast<ReplyContext*>(data);
    if (sd_bus_message_is_method_error(m, nullptr)) {
        ctx->call->failed = true;
        return 0;
    }
    const char* handle = nullptr;
    if (sd_bus_message_read(m, "o", &handle) < 0 || handle == nullptr) {
        ctx->call->failed = true;
        return 0;
    }
    // Older portals choose the request path themselves.
    if (ctx->call->handle != handle) {
        ctx->call->handle = handle;
        if (watch_request(ctx->bus, *ctx->call, handle) < 0) ctx->call->failed = true;
    }
    return 0;
}

int append_entry_begin(sd_bus_message* m, const char* key, const char* type) {
    int r = sd_bus_message_open_container(m, 'e', "sv");
    if (r >= 0) r = sd_bus_message_append(m, "s", key);
    if (r >= 0) r = sd_bus_message_open_container(m, 'v', type);
    return r;
}

int append_entry_end(sd_bus_message* m) {
    int r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
}

int append_options(sd_bus_message* m, PickKind kind, const std::string& start, const std::string& token) {
    int r = sd_bus_message_open_container(m, 'a', "{sv}");
    if (r >= 0) r = append_entry_begin(m, "handle_token", "s");
    if (r >= 0) r = sd_bus_message_append(m, "s", token.c_str());
    if (r >= 0) r = append_entry_end(m);
    if (r >= 0) r = append_entry_begin(m, "modal", "b");
    if (r >= 0) r = sd_bus_message_append(m, "b", 1);
    if (r >= 0) r = append_entry_end(m);
    if (kind == PickKind::Folder) {
        if (r >= 0) r = append_entry_begin(m, "directory", "b");
        if (r >= 0) r = sd_bus_message_append(m, "b", 1);
        if (r >= 0) r = append_entry_end(m);
        if (!start.empty()) {
            // A file name in bytes, with its terminating NUL.
            if (r >= 0) r = append_entry_begin(m, "current_folder", "ay");
            if (r >= 0) r = sd_bus_message_append_array(m, 'y', start.c_str(), start.size() + 1);
            if (r >= 0) r = append_entry_end(m);
        }
    } else {
        if (kind == PickKind::SaveFile && !start.empty()) {
            if (r >= 0) r = append_entry_begin(m, "current_name", "s");
            if (r >= 0) r = sd_bus_message_append(m, "s", start.c_str());
            if (r >= 0) r = append_entry_end(m);
        }
        if (r >= 0) r = append_entry_begin(m, "filters", "a(sa(us))");
        if (r >= 0)
            r = sd_bus_message_append(m, "a(sa(us))", 2, "Download list (*.json)", 1, 0u, "*.json", "All files", 1, 0u,
                                      "*");
        if (r >= 0) r = append_entry_end(m);
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
}

// The path of a file:// address (host empty or localhost), percent escapes decoded; none for
// anything else.
std::optional<std::string> path_from_uri(const std::string& uri) {
    constexpr std::string_view scheme = "file://";
    if (uri.compare(0, scheme.size(), scheme) != 0) return std::nullopt;
    std::string rest = uri.substr(scheme.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string::npos) return std::nullopt;
    const std::string host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") return std::nullopt;
    rest.erase(0, slash);
    std::string out;
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%' && i + 2 < rest.size() + 0 && hex(rest[i + 1]) >= 0 && hex(rest[i + 2]) >= 0) {
            out += static_cast<char>(hex(rest[i + 1]) * 16 + hex(rest[i + 2]));
            i += 2;
        } else {
            out += rest[i];
        }
    }
    if (out.find('\0') != std::string::npos) return std::nullopt;
    return out;
}

void close_request(sd_bus* bus, const std::string& handle) {
    if (handle.empty()) return;
    sd_bus_message* msg = nullptr;
    if (sd_bus_message_new_method_call(bus, &msg, kPortal, handle.c_str(), "org.freedesktop.portal.Request", "Close") >=
        0) {
        sd_bus_message_set_expect_reply(msg, 0);
        sd_bus_send(bus, msg, nullptr);
        sd_bus_flush(bus);
    }
    sd_bus_message_unref(msg);
}

std::atomic<unsigned> g_token_counter{0};

// Asks the portal. Nothing when no portal answers the call (the next chooser is tried then).
std::optional<PickAnswer> portal_pick(PickKind kind, const std::string& start, int cancel_fd) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) return std::nullopt;
    PortalCall call;
    ReplyContext ctx{bus, &call};
    sd_bus_slot* reply_slot = nullptr;
    sd_bus_message* msg = nullptr;
    std::optional<PickAnswer> result;
    auto finish = [&] {
        if (reply_slot) sd_bus_slot_unref(reply_slot);
        for (auto* s : call.matches) sd_bus_slot_unref(s);
        sd_bus_message_unref(msg);
        sd_bus_flush_close_unref(bus);
        return result;
    };

    const char* unique = nullptr;
    if (sd_bus_get_unique_name(bus, &unique) < 0 || unique == nullptr || unique[0] != ':') return finish();
    std::string sender = unique + 1;
    for (char& c : sender)
        if (c == '.') c = '_';
    const std::string token = "ostrel_" + std::to_string(getpid()) + "_" + std::to_string(++g_token_counter);
    call.handle = std::string(kPortalPath) + "/request/" + sender + "/" + token;
    if (watch_request(bus, call, call.handle) < 0) return finish();

    if (sd_bus_message_new_method_call(bus, &msg, kPortal, kPortalPath, "org.freedesktop.portal.FileChooser",
                                       kind == PickKind::SaveFile ? "SaveFile" : "OpenFile") < 0 ||
        sd_bus_message_append(msg, "ss", "", "") < 0 || append_options(msg, kind, start, token) < 0 ||
        sd_bus_call_async(bus, &reply_slot, msg, on_reply, &ctx, 0) < 0)
        return finish();

    for (;;) {
        int r;
        while ((r = sd_bus_process(bus, nullptr)) > 0) {
        }
        if (r < 0 || call.failed) return finish();  // connection lost before an answer: no portal
        if (call.answered) break;
        if (wait_bus_or_fd(bus, cancel_fd)) {
            close_request(bus, call.handle);
            result = PickAnswer{PickStatus::Cancelled, {}};
            return finish();
        }
    }
    result = PickAnswer{PickStatus::Cancelled, {}};
    if (call.response == 0) {
        if (auto path = path_from_uri(call.uri)) result = chosen(kind, std::move(*path));
    }
    return finish();
}

// ---- helper programs ----------------------------------------------------------------------

std::vector<std::string> zenity_argv(PickKind kind, const std::string& start) {
    std::vector<std::string> argv = {"zenity", "--file-selection"};
    if (kind == PickKind::Folder) argv.push_back("--directory");
    if (kind == PickKind::SaveFile) {
        argv.push_back("--save");
        argv.push_back("--confirm-overwrite");
    }
    if (!start.empty()) {
        argv.push_back("--filename");
        argv.push_back(start);
    }
    if (kind != PickKind::Folder) {
        argv.push_back("--file-filter");
        argv.push_back("Download list (*.json) | *.json");
        argv.push_back("--file-filter");
        argv.push_back("All files | *");
    }
    return argv;
}

std::vector<std::string> kdialog_argv(PickKind kind, const std::string& start) {
    const std::string from = start.empty() ? "." : start;
    if (kind == PickKind::Folder) return {"kdialog", "--getexistingdirectory", from};
    return {"kdialog", kind == PickKind::SaveFile ? "--getsavefilename" : "--getopenfilename", from,
            "*.json|Download list (*.json)\n*|All files"};
}

// Asks a chooser program to end and, when it has not ended after a short grace, kills it: the
// picker's owner (the window thread) waits for this thread when it closes the picker.
void end_chooser(pid_t pid) {
    constexpr int kGraceMs = 2000;
    kill(pid, SIGTERM);
    const int pfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    bool ended = false;
    if (pfd >= 0) {
        pollfd p{pfd, POLLIN, 0};
        int rc;
        while ((rc = poll(&p, 1, kGraceMs)) < 0 && errno == EINTR) {
        }
        ended = rc > 0;
        close(pfd);
    }
    if (!ended) kill(pid, SIGKILL);
}

// Runs a chooser program until it exits or the picker is closed (the program is then ended).
// It prints the chosen path and a line end; only the line end is removed, since blanks at
// either end belong to the name the user chose.
PickAnswer run_program(PickKind kind, const std::vector<std::string>& argv, int cancel_fd) {
    int out = -1;
    const pid_t pid = spawn_reading(argv, out);
    if (pid < 0) return {PickStatus::Cancelled, {}};
    std::string output;
    bool stopped = false;
    char buf[4096];
    for (;;) {
        pollfd fds[2] = {{out, POLLIN, 0}, {cancel_fd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            stopped = true;
            break;
        }
        if (fds[1].revents & POLLIN) {
            stopped = true;
            break;
        }
        if (fds[0].revents == 0) continue;
        const ssize_t n = read(out, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (output.size() < kMaxOutput)
            output.append(buf, std::min(static_cast<std::size_t>(n), kMaxOutput - output.size()));
    }
    close(out);
    if (stopped) end_chooser(pid);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (stopped || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {PickStatus::Cancelled, {}};
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    return chosen(kind, std::move(output));
}

PickAnswer pick(PickKind kind, const std::string& start, int cancel_fd, std::atomic<PickVia>& via) {
    via = PickVia::Portal;
    if (auto a = portal_pick(kind, start, cancel_fd)) return *a;
    if (cancelled(cancel_fd)) return {PickStatus::Cancelled, {}};
    if (program_exists("zenity")) {
        via = PickVia::Zenity;
        return run_program(kind, zenity_argv(kind, start), cancel_fd);
    }
    if (program_exists("kdialog")) {
        via = PickVia::Kdialog;
        return run_program(kind, kdialog_argv(kind, start), cancel_fd);
    }
    via = PickVia::None;
    return {PickStatus::NoChooser, {}};
}

}  // namespace

FilePicker::FilePicker(PickKind kind, std::string start, std::function<void()> wake)
    : kind_(kind), shared_(std::make_shared<Shared>()) {
    shared_->cancel_fd = eventfd(0, EFD_CLOEXEC);
    if (shared_->cancel_fd < 0) {
        shared_->answer = PickAnswer{PickStatus::NoChooser, {}};
        shared_->via = PickVia::None;
        return;
    }
    auto worker = start_joinable_thread([s = shared_, kind, start = std::move(start), wake = std::move(wake)] {
        PickAnswer a{PickStatus::Cancelled, {}};
        try {
            a = pick(kind, start, s->cancel_fd, s->via);
        } catch (...) {
        }
        {
            std::lock_guard lk(s->mutex);
            s->answer = std::move(a);
        }
        if (wake) {
            try {
                wake();
            } catch (...) {
            }
        }
    });
    if (worker) {
        shared_->worker = std::move(*worker);
        return;
    }
    // No thread for the chooser: the caller asks for the path in a field of its own.
    shared_->answer = PickAnswer{PickStatus::NoChooser, {}};
    shared_->via = PickVia::None;
}

FilePicker::~FilePicker() {
    if (shared_->cancel_fd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(shared_->cancel_fd, &one, sizeof one);
    }
    if (shared_->worker.joinable()) shared_->worker.join();
    if (shared_->cancel_fd >= 0) close(shared_->cancel_fd);
}

std::optional<PickAnswer> FilePicker::poll() {
    std::lock_guard lk(shared_->mutex);
    if (!shared_->answer || shared_->delivered) return std::nullopt;
    shared_->delivered = true;
    return shared_->answer;
}

PickVia FilePicker::via() const { return shared_->via.load(); }

}  // namespace ostrel::platform
