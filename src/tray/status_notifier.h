// The tray icon as a StatusNotifierItem on the D-Bus session bus.
//
// The item owns the name org.kde.StatusNotifierItem-<pid>-<n> and serves two objects:
// /StatusNotifierItem (org.kde.StatusNotifierItem: id, title, tip, icon pixmaps; Activate, the
// left click, means Show) and /MenuBar (com.canonical.dbusmenu: "Show Ostrel Download Manager",
// a separator and "Exit"). It registers with org.kde.StatusNotifierWatcher when one runs, and
// again whenever a watcher appears later. A tray host has taken the item while the watcher
// accepted the registration and reports a host.
//
// Everything runs on the item's own thread, which never touches the window: it only calls the
// show and exit callbacks.
#pragma once

#include "tray/tray_icon.h"

#include <atomic>
#include <expected>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace ostrel {

class StatusNotifierItem {
public:
    struct Callbacks {
        std::function<void()> show;              // Activate, menu "Show ..."
        std::function<void()> exit;              // menu "Exit"
        std::function<void(bool)> host_changed;  // a tray host took the item (true) or lost it (false)
        std::function<void()> serving{};         // the item owns its name and answers calls
    };

    // bus_address empty: the user's session bus.
    StatusNotifierItem(std::string bus_address, Callbacks callbacks, std::vector<IconPixmap> icons);
    ~StatusNotifierItem();  // stops and joins the thread
    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    // Starts the item's thread; the system's text when it has no thread to give (there is then
    // no tray icon, and the window is iconified instead of hidden, see tray.h).
    std::expected<void, std::string> start();
    bool host_present() const { return host_present_.load(); }
    // The well-known name once owned, else empty (for tests; read after `serving()`).
    std::string bus_name() const;
    bool serving() const { return serving_.load(); }

private:
    void run();

    std::string address_;
    Callbacks callbacks_;
    std::vector<IconPixmap> icons_;
    std::string name_;
    std::atomic<bool> stop_{false};
    int stop_fd_ = -1;  // an eventfd the destructor signals, so that the bus wait needs no timeout
    std::atomic<bool> serving_{false};
    std::atomic<bool> host_present_{false};
    std::thread thread_;
};

}  // namespace ostrel
