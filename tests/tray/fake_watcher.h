// A StatusNotifierWatcher for tests, on a private bus: it records each item that registers and
// reports a tray host or not.
#pragma once

#include "platform/private_bus.h"
#include "support/waits.h"

#include <systemd/sd-bus.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::test {

// Serves the watcher object on its own private-bus connection. A background thread dispatches
// incoming calls, so register_item and property run on that thread; the recorded items and check
// count sit behind mutex_, and every change rings called_ for the waiting test.
class FakeWatcher {
public:
    FakeWatcher(const PrivateBus& bus, bool has_host) : has_host_(has_host) {
        bus_ = bus.connect();
        if (!bus_) return;
        // If either exporting the object or taking the well-known name fails, the connection is
        // closed and bus_ left null, so ok() answers false and no dispatch thread starts.
        if (sd_bus_add_object_vtable(bus_, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher", kVtable,
                                     this) < 0 ||
            sd_bus_request_name(bus_, "org.kde.StatusNotifierWatcher", 0) < 0) {
            sd_bus_flush_close_unref(bus_);
            bus_ = nullptr;
            return;
        }
        // Drains every pending message, then blocks for at most 50,000 microseconds (50 ms), so a
        // stop_ set by close() is noticed within about that long.
        thread_ = std::thread([this] {
            while (!stop_) {
                while (sd_bus_process(bus_, nullptr) > 0) {
                }
                sd_bus_wait(bus_, 50'000);
            }
        });
    }
    ~FakeWatcher() { close(); }

    bool ok() const { return bus_ != nullptr; }

    // Leaves the bus (as when the panel that runs the watcher ends).
    void close() {
        // stop_ has to be set before the join because the thread checks it only between waits; the
        // connection is released only after the join, so the thread never uses it once freed. A
        // second call finds nothing to join and a null bus_.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (bus_) sd_bus_flush_close_unref(bus_);
        bus_ = nullptr;
    }

    std::vector<std::string> registered() {
        std::lock_guard<std::mutex> lock(mutex_);
        return items_;
    }

    // Waits (bounded) for at least `count` registrations.
    std::vector<std::string> wait_registered(size_t count = 1, std::chrono::milliseconds limit = kEventLimit) {
        std::vector<std::string> r;
        // Each check stores its snapshot in r, so the result is the list that met the count, or
        // the last one seen at the bound, which may be shorter.
        called_.wait([&] { return (r = registered()).size() >= count; }, limit);
        return r;
    }
    // Waits (bounded) until an item has asked `count` times whether a tray host is registered.
    bool wait_host_checks(size_t count = 1) {
        // False when the bound passes before that many checks have been counted.
        return called_.wait([&] {
            std::lock_guard<std::mutex> lock(mutex_);
            return host_checks_ >= count;
        });
    }

private:
    static int register_item(sd_bus_message* m, void* data, sd_bus_error*) {
        auto* self = static_cast<FakeWatcher*>(data);
        const char* service = nullptr;
        // A call whose argument cannot be read as a string is refused with -EINVAL and nothing is
        // recorded or rung.
        if (sd_bus_message_read(m, "s", &service) < 0) return -EINVAL;
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->items_.push_back(service);
        }
        self->called_.ring();
        return sd_bus_reply_method_return(m, "");
    }
    static int property(sd_bus*, const char*, const char*, const char* name, sd_bus_message* reply, void* data,
                        sd_bus_error*) {
        auto* self = static_cast<FakeWatcher*>(data);
        std::string p = name;
        if (p == "IsStatusNotifierHostRegistered") {
            {
                std::lock_guard<std::mutex> lock(self->mutex_);
                ++self->host_checks_;
            }
            self->called_.ring();
            return sd_bus_message_append(reply, "b", self->has_host_ ? 1 : 0);
        }
        if (p == "ProtocolVersion") return sd_bus_message_append(reply, "i", 0);
        // The remaining property, RegisteredStatusNotifierItems, is always answered with an empty
        // array, not with the recorded items.
        return sd_bus_message_append(reply, "as", 0);
    }
    static constexpr sd_bus_vtable kVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", register_item, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_PROPERTY("IsStatusNotifierHostRegistered", "b", property, 0, 0),
        SD_BUS_PROPERTY("ProtocolVersion", "i", property, 0, 0),
        SD_BUS_PROPERTY("RegisteredStatusNotifierItems", "as", property, 0, 0),
        SD_BUS_VTABLE_END,
    };

    sd_bus* bus_ = nullptr;
    bool has_host_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> items_;
    size_t host_checks_ = 0;
    Bell called_;  // rung by each registration and each host check
};

// Calls a method without arguments beyond `types`/values; true when it was answered without error.
template <typename... Args>
bool call_method(sd_bus* bus, const std::string& dest, const char* path, const char* iface, const char* member,
                 const char* types, Args... args) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // Only success is reported: the reply's content is discarded and both it and any error are
    // released here.
    int r = sd_bus_call_method(bus, dest.c_str(), path, iface, member, &error, &reply, types, args...);
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return r >= 0;
}

}  // namespace ostrel::test
