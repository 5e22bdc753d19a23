// A private D-Bus session bus for one test: its own dbus-daemon, ended with the fixture.
#pragma once

#include "platform/spawn.h"

#include <signal.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>

#include <cstdlib>
#include <sstream>
#include <string>

namespace ostrel::test {

class PrivateBus {
public:
    PrivateBus() {
        // dbus-daemon forks off the bus and prints its address and pid on standard output. If it
        // fails, errors or times out after 10 seconds, address_ stays empty and pid_ stays -1, so
        // ok() is false.
        auto r = platform::run_capture(
            {"dbus-daemon", "--session", "--fork", "--nosyslog", "--print-address=1", "--print-pid=1"},
            std::chrono::seconds(10));
        if (!r || r->exit_code != 0) return;
        std::istringstream in(r->output);
        std::string pid_line;
        // The code reads the address from the first line and the pid from the second.
        std::getline(in, address_);
        std::getline(in, pid_line);
        // atoi gives 0 for an unreadable line, which both ok() and the destructor treat as no
        // daemon.
        pid_ = std::atoi(pid_line.c_str());
    }
    ~PrivateBus() {
        if (pid_ > 0) kill(pid_, SIGTERM);
    }
    // Copies are barred so only one object ever sends SIGTERM to the daemon.
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool ok() const { return !address_.empty() && pid_ > 0; }
    const std::string& address() const { return address_; }

    // A new client connection to this bus, or nullptr.
    sd_bus* connect() const {
        sd_bus* bus = nullptr;
        if (sd_bus_new(&bus) < 0) return nullptr;
        // Marking the connection as a bus client makes sd_bus_start register with the daemon, so
        // the connection can own names and send calls.
        if (sd_bus_set_address(bus, address_.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
            sd_bus_start(bus) < 0) {
            // The half-built connection is released on any failure. A returned connection belongs
            // to the caller, who must unref it.
            sd_bus_unref(bus);
            return nullptr;
        }
        return bus;
    }

private:
    std::string address_;
    pid_t pid_ = -1;
};

// Points the session bus (DBUS_SESSION_BUS_ADDRESS) at `address` for the life of the object.
class SessionBusAddress {
public:
    explicit SessionBusAddress(const std::string& address) {
        const char* old = getenv("DBUS_SESSION_BUS_ADDRESS");
        // had_ lets the destructor tell restoring an old value from removing a variable the
        // constructor added.
        had_ = old != nullptr;
        if (old) old_ = old;
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }
    ~SessionBusAddress() {
        if (had_)
            setenv("DBUS_SESSION_BUS_ADDRESS", old_.c_str(), 1);
        else
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    SessionBusAddress(const SessionBusAddress&) = delete;
    SessionBusAddress& operator=(const SessionBusAddress&) = delete;

private:
    bool had_ = false;
    std::string old_;
};

}  // namespace ostrel::test
