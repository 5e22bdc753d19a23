// A desktop portal's FileChooser for tests, on a private bus: it records each request (method,
// options) and answers it when the test says so, on the request object it returned; it also
// records Close calls on request objects.
#pragma once

#include "platform/private_bus.h"
#include "support/waits.h"

#include <systemd/sd-bus.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::test {

// A FakePortal owns one bus connection that only its loop thread drives after construction; the
// test thread reads recorded calls and queues answers through members guarded by mutex_.
class FakePortal {
public:
    // One recorded OpenFile or SaveFile call: the options the handler understood, plus the request
    // path returned to the caller.
    struct Request {
        std::string method;  // "OpenFile" or "SaveFile"
        std::string handle;  // the request object path handed back
        std::string token;
        bool directory = false;
        bool has_current_folder = false;
        std::string current_folder;  // bytes, with the NUL the caller must send
        std::string current_name;
        std::vector<std::string> filter_names;
    };

    explicit FakePortal(const PrivateBus& bus) {
        bus_ = bus.connect();
        if (!bus_) return;
        // The chooser sits at one fixed path, while the fallback vtable catches Close on every
        // path under the request prefix, whatever sender and token built it; any failed step
        // closes the connection, so ok() is false and no thread starts.
        if (sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/portal/desktop",
                                     "org.freedesktop.portal.FileChooser", kChooser, this) < 0 ||
            sd_bus_add_fallback_vtable(bus_, nullptr, "/org/freedesktop/portal/desktop/request",
                                       "org.freedesktop.portal.Request", kRequest, nullptr, this) < 0 ||
            sd_bus_request_name(bus_, "org.freedesktop.portal.Desktop", 0) < 0) {
            sd_bus_flush_close_unref(bus_);
            bus_ = nullptr;
            return;
        }
        thread_ = std::thread([this] { loop(); });
    }
    ~FakePortal() {
        // The loop sees stop_ within about one sd_bus_wait timeout of 10 ms, so the join here is
        // short.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (bus_) sd_bus_flush_close_unref(bus_);
    }
    FakePortal(const FakePortal&) = delete;
    FakePortal& operator=(const FakePortal&) = delete;

    bool ok() const { return bus_ != nullptr; }

    std::vector<Request> requests() {
        std::lock_guard lk(mutex_);
        return requests_;
    }
    std::vector<std::string> closed() {
        std::lock_guard lk(mutex_);
        return closed_;
    }

    // Waits (bounded) until `count` requests have arrived.
    std::vector<Request> wait_requests(std::size_t count = 1) {
        return wait([&] { return requests_.size() >= count; }, [&] { return requests_; });
    }
    std::vector<std::string> wait_closed(std::size_t count = 1) {
        return wait([&] { return closed_.size() >= count; }, [&] { return closed_; });
    }

    // Sends the Response signal for the request object `handle`: response 0 with `uri` in
    // "uris" (none when empty), 1 for cancelled, 2 for other.
    void answer(const std::string& handle, std::uint32_t response, const std::string& uri = {}) {
        // Only queued: the connection is used by the loop thread alone, which sends the queue on
        // its next pass.
        std::lock_guard lk(mutex_);
        outbox_.push_back({handle, response, uri});
    }

private:
    struct Outgoing {
        std::string handle;
        std::uint32_t response;
        std::string uri;
    };

    // ready and take both run under mutex_, since the bus thread appends meanwhile; as the wait is
    // bounded, the copy can hold fewer entries than asked, so callers check its size.
    template <class Ready, class Take> auto wait(Ready ready, Take take) -> decltype(take()) {
        arrived_.wait([&] {
            std::lock_guard lk(mutex_);
            return ready();
        });
        std::lock_guard lk(mutex_);
        return take();
    }

    void loop() {
        while (!stop_) {
            // sd_bus_process is called until it reports no more work or fails, so every pending
            // call is handled before queued answers go out.
            while (sd_bus_process(bus_, nullptr) > 0) {
            }
            std::deque<Outgoing> out;
            {
                std::lock_guard lk(mutex_);
                // Swapping takes the whole queue in one step and sends it outside the lock, so
                // answer() never waits on bus traffic.
                out.swap(outbox_);
            }
            for (const auto& o : out) send_response(o);
            // The timeout is 10'000 microseconds (10 ms), which bounds how long a queued answer or
            // stop_ goes unnoticed when no traffic arrives.
            sd_bus_wait(bus_, 10'000);
        }
    }

    // Emits Response on the request object's path with body (u a{sv}); if the signal cannot be
    // created the answer is dropped.
    void send_response(const Outgoing& o) {
        sd_bus_message* m = nullptr;
        if (sd_bus_message_new_signal(bus_, &m, o.handle.c_str(), "org.freedesktop.portal.Request", "Response") < 0)
            return;
        sd_bus_message_append(m, "u", o.response);
        sd_bus_message_open_container(m, 'a', "{sv}");
        // uris is a one-element string array; choices is always an empty array.
        if (!o.uri.empty()) sd_bus_message_append(m, "{sv}", "uris", "as", 1, o.uri.c_str());
        sd_bus_message_append(m, "{sv}", "choices", "a(ss)", 0);
        sd_bus_message_close_container(m);
        sd_bus_send(bus_, m, nullptr);
        sd_bus_message_unref(m);
        // Flushed here so the signal leaves before the loop sleeps in sd_bus_wait.
        sd_bus_flush(bus_);
    }

    static int chooser_call(sd_bus_message* m, void* data, sd_bus_error*) {
        auto* self = static_cast<FakePortal*>(data);
        Request req;
        req.method = sd_bus_message_get_member(m);
        const char* parent = nullptr;
        const char* title = nullptr;
        // Parent window and title are read only to reach the options dictionary.
        if (sd_bus_message_read(m, "ss", &parent, &title) < 0) return -EINVAL;
        if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return -EINVAL;
        while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
            const char* key = nullptr;
            sd_bus_message_read(m, "s", &key);
            const std::string k = key ? key : "";
            const char* s = nullptr;
            int b = 0;
            // Each known key is read with its expected type; any other key falls through to the
            // skip of its variant.
            if (k == "handle_token" && sd_bus_message_read(m, "v", "s", &s) >= 0) {
                req.token = s;
            } else if (k == "directory" && sd_bus_message_read(m, "v", "b", &b) >= 0) {
                req.directory = b != 0;
            } else if (k == "current_name" && sd_bus_message_read(m, "v", "s", &s) >= 0) {
                req.current_name = s;
            } else if (k == "current_folder" && sd_bus_message_enter_container(m, 'v', "ay") > 0) {
                const void* p = nullptr;
                size_t n = 0;
                sd_bus_message_read_array(m, 'y', &p, &n);
                req.has_current_folder = true;
                req.current_folder.assign(static_cast<const char*>(p), n);
                sd_bus_message_exit_container(m);
            } else if (k == "filters" && sd_bus_message_enter_container(m, 'v', "a(sa(us))") > 0) {
                sd_bus_message_enter_container(m, 'a', "(sa(us))");
                while (sd_bus_message_enter_container(m, 'r', "sa(us)") > 0) {
                    const char* name = nullptr;
                    sd_bus_message_read(m, "s", &name);
                    req.filter_names.push_back(name ? name : "");
                    sd_bus_message_skip(m, "a(us)");
                    sd_bus_message_exit_container(m);
                }
                sd_bus_message_exit_container(m);
                sd_bus_message_exit_container(m);
            } else {
                sd_bus_message_skip(m, "v");
            }
            sd_bus_message_exit_container(m);
        }
        // The unique sender name loses its leading ':' and its dots become '_', so ":1.42" with
        // token "t5" gives the handle .../request/1_42/t5.
        std::string sender = sd_bus_message_get_sender(m) + 1;
        for (char& c : sender)
            if (c == '.') c = '_';
        req.handle = "/org/freedesktop/portal/desktop/request/" + sender + "/" + req.token;
        {
            std::lock_guard lk(self->mutex_);
            self->requests_.push_back(req);
        }
        // Rung after the lock is released, so a waiter's ready() check can take mutex_ at once.
        self->arrived_.ring();
        return sd_bus_reply_method_return(m, "o", req.handle.c_str());
    }

    static int close_call(sd_bus_message* m, void* data, sd_bus_error*) {
        auto* self = static_cast<FakePortal*>(data);
        {
            std::lock_guard lk(self->mutex_);
            // The fallback vtable routes every request path here, so the recorded string is the
            // object Close was called on.
            self->closed_.push_back(sd_bus_message_get_path(m));
        }
        self->arrived_.ring();
        return sd_bus_reply_method_return(m, "");
    }

    // Both methods share one handler, which tells them apart by the message's member name.
    static inline const sd_bus_vtable kChooser[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("OpenFile", "ssa{sv}", "o", chooser_call, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("SaveFile", "ssa{sv}", "o", chooser_call, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    static inline const sd_bus_vtable kRequest[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Close", "", "", close_call, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };

    sd_bus* bus_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    // Guards requests_, closed_ and outbox_, which the test thread and the loop thread both touch.
    std::mutex mutex_;
    std::vector<Request> requests_;
    std::vector<std::string> closed_;
    std::deque<Outgoing> outbox_;
    Bell arrived_;  // rung by each request and each Close
};

}  // namespace ostrel::test
