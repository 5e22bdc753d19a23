// Process-wide tray state, start-up and the window's trip to the tray (see tray.h).
#include "tray/tray.h"

#include "platform/single_instance.h"
#include "tray/exit_watchdog.h"
#include "tray/status_notifier.h"
#include "util/thread_start.h"

#include <unistd.h>

#include <mutex>

namespace ostrel {

namespace {

struct TrayState {
    TrayFlags flags;
    std::function<void()> wake;
};

std::once_flag g_once;
std::atomic<TrayState*> g_state{nullptr};
std::atomic<StatusNotifierItem*> g_item{nullptr};
// Never destroyed: the tray and watchdog threads may still use them while the process exits.
StateSavedSignal& g_saved = *new StateSavedSignal;
TrayWindowState& g_window = *new TrayWindowState;

void wake(const TrayState& s) {
    try {
        if (s.wake) s.wake();
    } catch (...) {
    }
}

std::atomic<bool> g_exit_before_start{false};

void exit_chosen() {
    TrayState* s = g_state.load();
    if (!s) return;
    s->flags.exit->store(true);
    s->flags.exit->notify_all();  // the exit watchdog sleeps on it
    // Wake the window thread so that it runs the exit at once, even when idle.
    wake(*s);
}

void host_changed(bool present) {
    // The tray went away while the window was in it: bring the window back.
    if (!present && g_window.hidden()) show_main_window();
}

}  // namespace

TrayFlags start_tray(std::function<void()> wake_fn) {
    std::call_once(g_once, [&] {
        auto* s =
            new TrayState{{std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<bool>>(false)},
                          std::move(wake_fn)};
        g_state.store(s);  // set before any tray thread starts
        // An exit asked for before the tray existed (a signal during start-up) holds.
        if (g_exit_before_start.load()) s->flags.exit->store(true);
        platform::set_show_request_handler(show_main_window);
        try {
            // Lives as long as the process; its thread is never joined.
            auto* item = new StatusNotifierItem({}, {show_main_window, exit_chosen, host_changed}, tray_pixmaps());
            g_item.store(item);
            // Without its thread there is no tray icon: the window is then iconified, never hidden.
            (void)item->start();
        } catch (...) {
        }
        // Without a watchdog the exit still takes its course; it is only not bounded.
        (void)start_detached_thread([exit = s->flags.exit] {
            try {
                run_exit_watchdog(exit, g_saved, WatchdogTiming{}, [] { _exit(0); });
            } catch (...) {
            }
        });
    });
    return g_state.load()->flags;
}

void request_exit() {
    g_exit_before_start.store(true);
    exit_chosen();
}

void show_main_window() {
    TrayState* s = g_state.load();
    if (!s) return;
    s->flags.show->store(true);
    wake(*s);
}

bool tray_host_present() {
    StatusNotifierItem* item = g_item.load();
    return item && item->host_present();
}

void hide_to_tray(const MainWindowOps& ops) {
    g_window.hide(ops, tray_host_present());
    // The tray may have gone in the meantime: never leave the window unreachable.
    if (g_window.hidden() && !tray_host_present()) show_main_window();
}

void restore_from_tray(const MainWindowOps& ops) { g_window.restore(ops); }

bool hidden_to_tray() { return g_window.hidden(); }

void notify_state_saved() { g_saved.notify(); }

void TrayWindowState::hide(const MainWindowOps& ops, bool host_present) {
    if (!host_present) {
        if (ops.iconify) ops.iconify();
        return;
    }
    if (hidden_.exchange(true)) return;  // hidden once until shown again
    if (ops.position) {
        auto [left, top] = ops.position();
        saved_left_.store(left);
        saved_top_.store(top);
    }
    if (ops.hide) ops.hide();
}

void TrayWindowState::restore(const MainWindowOps& ops) {
    if (hidden_.exchange(false) && ops.move) ops.move(saved_left_.load(), saved_top_.load());
    if (ops.show) ops.show();
}

}  // namespace ostrel
