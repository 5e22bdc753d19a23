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

}  // namespace ostrel::platform
