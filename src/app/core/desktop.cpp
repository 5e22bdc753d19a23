#include "app/core/desktop.h"

#include <thread>
#include <vector>

#include "i18n/tr.h"
#include "net/proxy.h"
#include "platform/autostart.h"
#include "platform/open_with.h"
#include "platform/shell.h"
#include "server/bridge_routes.h"
#include "util/channel.h"

namespace ostrel {

namespace {

std::vector<OpenWithApp> desktop_apps(const std::string& path) {
    std::vector<OpenWithApp> apps;
    for (auto& a : platform::open_with_apps(path))
        apps.push_back({std::move(a.id), std::move(a.name), std::move(a.desktop_file)});
    return apps;
}

}  // namespace

void open_with_default_app(const std::string& path) { platform::show_in_explorer(path, false); }

void show_in_folder(const std::string& path) { platform::show_in_explorer(path, true); }

void open_in_browser(const std::string& address) { platform::open_web_page(address); }

void open_extension_folder() { platform::open_browser_extension_page(); }

void play_sound_file(const std::string& path) { platform::play_event_sound(path); }

// Asking the desktop for the file's applications starts helper programs: not on this thread.
void offer_open_with(AppState& app, const std::string& path) {
    auto [tx, rx] = make_channel<std::vector<OpenWithApp>>();
    try {
        std::thread([tx = std::move(tx), path] {
            try {
                tx.send(desktop_apps(path));
            } catch (...) {
                tx.send({});
            }
        }).detach();
    } catch (...) {
        platform::show_in_explorer(path, false);
        return;
    }
    app.open_with = OpenWithChoice{path, std::move(rx), {}, false};
}

void poll_open_with(AppState& app) {
    if (!app.open_with || !app.open_with->apps_rx) return;
    auto apps = app.open_with->apps_rx->try_recv();
    if (!apps) {
        if (app.open_with->apps_rx->disconnected()) app.open_with.reset();
        return;
    }
    app.open_with->apps_rx.reset();
    if (apps->empty()) {
        platform::show_in_explorer(app.open_with->path, false);
        app.open_with.reset();
        return;
    }
    app.open_with->apps = std::move(*apps);
}

void open_with_chosen_app(const std::string& path, const OpenWithApp& chosen) {
    platform::open_with_app(path, {chosen.id, chosen.name, chosen.desktop_file});
}

std::optional<std::pair<std::string, std::string>> system_proxy_setting() { return read_system_proxy(); }

std::expected<void, std::string> set_run_at_login(bool on) {
    auto set = platform::set_autostart(on);
    if (set) return {};
    using Step = platform::AutostartStep;
    std::string what;
    switch (set.error().step) {
        case Step::FindFolder: what = tr_text("Could not find the autostart folder"); break;
        case Step::CreateFolder: what = tr_text("Could not create the autostart folder"); break;
        case Step::WriteEntry: what = tr_text("Could not write the autostart entry"); break;
        case Step::RemoveEntry: what = tr_text("Could not remove the autostart entry"); break;
        case Step::FindProgram: what = tr_text("Could not find the program's own path"); break;
    }
    const std::string& reason = set.error().reason;
    return std::unexpected(reason.empty() ? what + "." : what + ": " + reason + ".");
}

std::uint64_t extension_last_contact() { return extension_last_seen.load(); }

}  // namespace ostrel
