/*
 * Carries out the desktop requests of the windows through the platform layer, and turns each
 * failure that comes with a reason into one line in AppState::info_message. "Open with..." runs in
 * two steps. offer_open_with starts a thread that sends the application list through a channel,
 * and poll_open_with, called again and again, stores the answer in AppState::open_with. When the
 * list is empty, the file opens with its default application instead. An autostart failure becomes
 * one sentence that names the step that failed, followed by the system's reason.
 */
#include "app/core/desktop.h"

#include <vector>

#include "i18n/shaping.h"
#include "i18n/tr.h"
#include "net/proxy.h"
#include "platform/autostart.h"
#include "platform/open_with.h"
#include "platform/shell.h"
#include "server/bridge_routes.h"
#include "util/channel.h"

namespace ostrel {

namespace {

// Copies each platform entry into the program's own OpenWithApp, moving the id, name and desktop
// file out of the temporary list.
std::vector<OpenWithApp> desktop_apps(const std::string& path) {
    std::vector<OpenWithApp> apps;
    for (auto& a : platform::open_with_apps(path))
        apps.push_back({std::move(a.id), std::move(a.name), std::move(a.desktop_file)});
    return apps;
}

// What the user asked for could not be started: the first words (already in the interface's
// language), then the system's text, laid out as one line in the information window.
void tell_not_started(AppState& app, const std::string& first, const platform::NotStarted& why) {
    // Nothing is shown unless `why` holds a reason; that reason is appended after the translated
    // first words.
    if (why) app.info_message = drawn_text(first + ": " + *why);
}

void tell_file_not_opened(AppState& app, const platform::NotStarted& why) {
    tell_not_started(app, tr_text("The file could not be opened"), why);
}

}  // namespace

void open_with_default_app(AppState& app, const std::string& path) {
    tell_file_not_opened(app, platform::show_in_explorer(path, false));
}

void show_in_folder(AppState& app, const std::string& path) {
    tell_not_started(app, tr_text("The folder could not be opened"), platform::show_in_explorer(path, true));
}

void open_in_browser(AppState& app, const std::string& address) {
    tell_not_started(app, tr_text("The web page could not be opened"), platform::open_web_page(address));
}

void open_extension_folder(AppState& app) {
    tell_not_started(app, tr_text("The extension page could not be opened"), platform::open_browser_extension_page());
}

void play_sound_file(const std::string& path) { platform::play_event_sound(path); }

// Asking the desktop for the file's applications starts helper programs: not on this thread.
void offer_open_with(AppState& app, const std::string& path) {
    auto [tx, rx] = make_channel<std::vector<OpenWithApp>>();
    // The thread owns the sender and its own copy of the path. If anything is thrown, it sends an
    // empty list, which poll_open_with treats as no applications and answers with the default
    // application.
    auto started = app.start_thread([tx = std::move(tx), path] {
        try {
            tx.send(desktop_apps(path));
        } catch (...) {
            tx.send({});
        }
    });
    // If no thread could be started, the failure is told as the file not being opened, and
    // AppState::open_with is left as it was.
    if (!started) {
        tell_file_not_opened(app, started.error());
        return;
    }
    // The receiver is kept so that poll_open_with can collect the answer; the application list
    // starts empty.
    app.open_with = OpenWithChoice{path, std::move(rx), {}, false};
}

void poll_open_with(AppState& app) {
    // Returns when no request is pending or its answer has already been taken.
    if (!app.open_with || !app.open_with->apps_rx) return;
    auto apps = app.open_with->apps_rx->try_recv();
    if (!apps) {
        // If the sender went away without sending, the request is dropped.
        if (app.open_with->apps_rx->disconnected()) app.open_with.reset();
        return;
    }
    // The receiver is dropped once the answer is in, so later polls return at once.
    app.open_with->apps_rx.reset();
    if (apps->empty()) {
        // The path is copied first, because reset destroys the OpenWithChoice that holds it.
        const std::string path = app.open_with->path;
        app.open_with.reset();
        open_with_default_app(app, path);
        return;
    }
    app.open_with->apps = std::move(*apps);
}

void open_with_chosen_app(AppState& app, const std::string& path, const OpenWithApp& chosen) {
    tell_file_not_opened(
        app, platform::failure_to_tell(platform::open_with_app(path, {chosen.id, chosen.name, chosen.desktop_file})));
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
    // For example, a FindFolder failure with the reason "Permission denied" gives "Could not find
    // the autostart folder: Permission denied."; an empty reason gives only the first sentence
    // with its period.
    return std::unexpected(reason.empty() ? what + "." : what + ": " + reason + ".");
}

std::uint64_t extension_last_contact() { return extension_last_seen.load(); }

}  // namespace ostrel
