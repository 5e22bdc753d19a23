// The body of a short-lived thread that makes one transfer and hands its result over: the page
// scan, the update check. Whatever the work throws becomes the result's error text, the thread's
// transfer state is freed before the hand-over (see transfer_thread_end), and the result is sent
// last, so that nothing of the thread is left once the receiver has it.
#pragma once

#include <exception>
#include <expected>
#include <string>
#include <utility>

#include "net/transfer.h"
#include "util/channel.h"
#include "util/error_text.h"

namespace ostrel {

// Runs `work` (returning std::expected<T, std::string>) and sends its result on `tx`. A thrown
// std::exception gives its text; anything else thrown gives `failed_text`.
template <class Result, class Work>
void run_transfer_thread(const Sender<Result>& tx, Work&& work, const char* failed_text) {
    Result result;
    try {
        result = std::forward<Work>(work)();
    } catch (const std::exception& e) {
        result = std::unexpected(exception_text(e));
    } catch (...) {
        result = std::unexpected(std::string(failed_text));
    }
    transfer_thread_end();
    (void)tx.send(std::move(result));
}

}  // namespace ostrel
