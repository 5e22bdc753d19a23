// Starting a thread, with a failure as a value.
//
// std::thread throws std::system_error when the system cannot make another thread (too many
// threads or processes for the user, no memory for a stack). Every thread of the program is
// started here instead, and a start that fails gives back the system's text; the body is then
// dropped unrun with everything it holds (a channel's sending end goes with it). The caller
// decides what the failure means where it is: nothing here ends the program.
//
// start_joinable_thread gives the thread to be joined; start_detached_thread lets it go. Code that starts
// threads for a window takes a ThreadStarter, so that tests can make those starts fail; a test
// can also make every start fail as the system would (set_thread_start_hook_for_tests).
#pragma once

#include <atomic>
#include <cerrno>
#include <expected>
#include <functional>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

namespace ostrel {

using ThreadBody = std::function<void()>;
using ThreadStarter = std::function<std::expected<void, std::string>(ThreadBody)>;

namespace detail {
inline std::atomic<int (*)()> thread_start_hook{nullptr};
}  // namespace detail

// Test hook: asked before each start; an error number other than 0 makes the start fail as
// std::thread fails with it (nullptr, the program's setting, removes it).
inline void set_thread_start_hook_for_tests(int (*hook)()) { detail::thread_start_hook.store(hook); }

// Starts `body` on a new thread, to be joined by the caller.
template <typename Body> std::expected<std::thread, std::string> start_joinable_thread(Body&& body) {
    try {
        if (auto hook = detail::thread_start_hook.load())
            if (const int err = hook()) {
                [[maybe_unused]] std::decay_t<Body> dropped(std::forward<Body>(body));  // goes as with a real failure
                throw std::system_error(err, std::generic_category());
            }
        return std::thread(std::forward<Body>(body));
    } catch (const std::system_error& e) {
        return std::unexpected(e.code().message());
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::error_code(ENOMEM, std::generic_category()).message());
    }
}

// Starts `body` on a new thread of its own that nobody joins.
template <typename Body> std::expected<void, std::string> start_detached_thread(Body&& body) {
    auto started = start_joinable_thread(std::forward<Body>(body));
    if (!started) return std::unexpected(std::move(started.error()));
    started->detach();
    return {};
}

}  // namespace ostrel
