// Starting a short-lived detached thread, with a failure as a value.
//
// std::thread throws std::system_error when the system cannot make another thread (too many
// threads, no memory for a stack). start_detached_thread gives that back as the system's text
// instead; the body is then dropped unrun with everything it holds (a channel's sending end
// goes with it). Code that starts threads for a window takes a ThreadStarter, so that tests can
// make the start fail.
#pragma once

#include <expected>
#include <functional>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace ostrel {

using ThreadBody = std::function<void()>;
using ThreadStarter = std::function<std::expected<void, std::string>(ThreadBody)>;

inline std::expected<void, std::string> start_detached_thread(ThreadBody body) {
    try {
        std::thread(std::move(body)).detach();
        return {};
    } catch (const std::system_error& e) {
        return std::unexpected(e.code().message());
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::error_code(ENOMEM, std::generic_category()).message());
    }
}

}  // namespace ostrel
