// Telling whoever started the program that it is ready.
//
// A service manager (or a test) that wants to know when the program serves names a datagram
// socket in NOTIFY_SOCKET and waits there for "READY=1". Without NOTIFY_SOCKET nothing is sent.
#pragma once

#include <functional>

namespace ostrel::platform {

// Start-up is ready once `parts` parts of it have each called the returned function once (from
// any thread); the last of these calls sends READY=1. A part that never calls it (a bridge that
// could not bind its port) means no notice.
std::function<void()> ready_after(int parts);

}  // namespace ostrel::platform
