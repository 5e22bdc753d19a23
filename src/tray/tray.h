// src/tray: single instance, the tray icon and the exit watchdog.
// May include platform and util.
//
// The tray: its two shared flags, the main window's trip to the tray and back, and the exit
// watchdog.
//
// `start_tray` (once, when the application state is built) creates `tray_exit` and `tray_show`,
// puts the tray icon on the session bus (tray/status_notifier.h), routes a later start's
// "show" request (platform/single_instance.h) to the same show, and starts the exit watchdog
// (tray/exit_watchdog.h). The tray's threads never touch the window: Show sets `tray_show`,
// Exit sets `tray_exit`, and both call the wake function the program gave (which wakes the
// window thread's event wait). The window thread does the window work through a small set of
// window operations, so this module needs no GUI toolkit:
//
//   close button, not exiting -> hide_to_tray(ops)   (hidden; iconified when no tray host)
//   tray_show taken           -> restore_from_tray(ops), then focus / keep on top
//   exit hook has saved       -> notify_state_saved() (the watchdog may now end the process)
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

namespace ostrel {

struct TrayFlags {
    std::shared_ptr<std::atomic<bool>> exit;  // tray_exit: the tray menu's Exit was chosen
    std::shared_ptr<std::atomic<bool>> show;  // tray_show: take it with exchange(false)
};

// Starts the tray once; later calls start nothing and return the first call's flags.
// `wake` is called from other threads to make the window thread run a frame soon.
TrayFlags start_tray(std::function<void()> wake = {});

// Brings the main window back: sets tray_show and wakes the window thread (any thread).
// Does nothing before start_tray.
void show_main_window();

// The same as the tray menu's Exit, from any thread (the program's exit signals): sets tray_exit
// and wakes the window thread, which exits as through Tasks > Exit; the watchdog bounds it.
// Before start_tray the request is kept and start_tray's flag starts out set.
void request_exit();

// True while a tray host shows our icon (a StatusNotifierWatcher took it and has a host).
bool tray_host_present();

// The window work, done on the window thread by the program's toolkit calls.
struct MainWindowOps {
    std::function<std::pair<int, int>()> position;  // outer left and top on the screen
    std::function<void(int, int)> move;             // to a left and top
    std::function<void()> hide;                     // off the screen and the taskbar
    std::function<void()> show;                     // visible and not minimized
    std::function<void()> iconify;                  // minimized
};

// Window thread, when the user closes the main window and the program is not exiting.
// With a tray host: remembers the position and hides the window (once, until shown again).
// Without one (no tray to get it back from): iconifies it instead.
void hide_to_tray(const MainWindowOps& ops);

// Window thread, after taking tray_show: a window hidden to the tray goes back to its position;
// then the window is shown (and restored if minimized). The caller then gives it the focus.
void restore_from_tray(const MainWindowOps& ops);

// True between hide_to_tray and restore_from_tray.
bool hidden_to_tray();

// The exit hook has stopped the downloads and saved the state: after the tray's Exit the
// watchdog may now end the process (exit code 0).
void notify_state_saved();

// The hide/restore rules on their own state (the functions above use one process-wide instance).
class TrayWindowState {
public:
    void hide(const MainWindowOps& ops, bool host_present);
    void restore(const MainWindowOps& ops);
    bool hidden() const { return hidden_.load(); }

private:
    std::atomic<bool> hidden_{false};
    std::atomic<int> saved_left_{0};
    std::atomic<int> saved_top_{0};
};

}  // namespace ostrel
