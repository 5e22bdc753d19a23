// One running instance per user.
//
// The first instance holds an exclusive flock on a lock file in the user's runtime folder
// ($XDG_RUNTIME_DIR/OstrelDownloadManager.lock, else /tmp/OstrelDownloadManager-<uid>.lock) for
// its whole life, and listens on a 0600 Unix socket beside it. A later start finds the lock
// taken, sends "show" on the socket and ends. The running instance hands each "show" to the
// handler the program installed (the tray's show), from its listener thread; a request that
// arrives before a handler is installed is dropped. Neither the lock nor any socket reaches a
// child process.
#pragma once

#include <functional>
#include <string>

namespace ostrel::platform {

// True when this process is the first instance and may go on; false when another instance runs
// (it has been asked to show its window; this process should end with exit code 0).
// Called once, first thing in main.
bool single_instance_check();

// The handler run (on the listener thread) for each show request from a later start.
// Replaces any earlier handler; an empty function drops requests.
void set_show_request_handler(std::function<void()> handler);

// The lock file and socket paths for the current environment.
std::string single_instance_lock_path();
std::string single_instance_socket_path();

// One program per download list. The runtime folder's lock cannot see a program started with
// another runtime folder (another login, a container, XDG_RUNTIME_DIR unset in one) on the same
// home folder; both would then save over each other's list. So the first instance also holds an
// flock on "<state file>.lock" beside the state file for its whole life, and writes the path of
// its show socket into it. A later program that finds that lock taken asks the holder to show its
// window through that socket (HandedOver) or, when it cannot reach it, gets Taken; either way it
// must end without saving anything. When no lock file can be made there because the folder is
// read-only, the program runs (Held): it could not save over anything either. A lock file that
// cannot be locked for any other reason (a folder, a symlink or a pipe in its place, another
// user's file) gives Refused with the reason in `refusal`: the program must not run on that list.
enum class StateLock { Held, HandedOver, Taken, Refused };
StateLock lock_state_file(const std::string& state_path, std::string* refusal = nullptr);
// The text a program that found the list Taken writes on standard error.
std::string state_taken_text(const std::string& state_path);

}  // namespace ostrel::platform
