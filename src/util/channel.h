// src/util: small generic pieces (channels between threads, thread starts, digits, ASCII letter
// case, UTF-8 and white space).
// May include no other folder (the standard library only).
//
// One-way channels between threads.
//
// A channel has one receiving end and any number of sending ends. Sending never blocks and
// never fails loudly: a send to a channel whose receiver is gone is dropped. The window thread
// polls its receivers once per frame with try_recv(); background threads may block in recv().
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace ostrel {

namespace detail {
template <typename T> struct ChannelCore {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<T> queue;
    bool receiver_alive = true;
    int senders = 0;
};
}  // namespace detail

template <typename T> class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) { attach(); }
    Sender(const Sender& o) : core_(o.core_) { attach(); }
    Sender(Sender&& o) noexcept : core_(std::move(o.core_)) {}
    Sender& operator=(Sender o) noexcept {
        std::swap(core_, o.core_);
        return *this;
    }
    ~Sender() { detach(); }

    // Returns false when the receiver is gone (the value is dropped).
    bool send(T value) const {
        if (!core_) return false;
        {
            std::lock_guard lk(core_->mu);
            if (!core_->receiver_alive) return false;
            core_->queue.push_back(std::move(value));
        }
        core_->cv.notify_one();
        return true;
    }
    bool valid() const { return core_ != nullptr; }

private:
    void attach() {
        if (!core_) return;
        std::lock_guard lk(core_->mu);
        ++core_->senders;
    }
    void detach() {
        if (!core_) return;
        {
            std::lock_guard lk(core_->mu);
            --core_->senders;
        }
        core_->cv.notify_all();
        core_.reset();
    }
    std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <typename T> class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&& o) noexcept : core_(std::move(o.core_)) {}
    Receiver& operator=(Receiver&& o) noexcept {
        if (this != &o) {
            close();
            core_ = std::move(o.core_);
        }
        return *this;
    }
    ~Receiver() { close(); }

    std::optional<T> try_recv() {
        if (!core_) return std::nullopt;
        std::lock_guard lk(core_->mu);
        if (core_->queue.empty()) return std::nullopt;
        T v = std::move(core_->queue.front());
        core_->queue.pop_front();
        return v;
    }
    // Waits until a value arrives, every sender is gone, or the timeout passes.
    std::optional<T> recv_for(std::chrono::milliseconds timeout) {
        if (!core_) return std::nullopt;
        std::unique_lock lk(core_->mu);
        core_->cv.wait_for(lk, timeout, [&] { return settled(); });
        if (core_->queue.empty()) return std::nullopt;
        T v = std::move(core_->queue.front());
        core_->queue.pop_front();
        return v;
    }
    // As recv_for, but leaves the value for try_recv: true once a value is waiting or every
    // sender is gone, false when the timeout passed first.
    bool wait_ready(std::chrono::milliseconds timeout) {
        if (!core_) return true;
        std::unique_lock lk(core_->mu);
        return core_->cv.wait_for(lk, timeout, [&] { return settled(); });
    }
    // Ends the channel for good and hands back what is still waiting. Every send that returned
    // true is in the result; every send from now on returns false. So a sender that promised
    // something to its own peer on a true send can keep that promise, and refuse on a false one.
    std::deque<T> close_and_take() {
        std::deque<T> rest;
        if (!core_) return rest;
        std::lock_guard lk(core_->mu);
        core_->receiver_alive = false;
        rest.swap(core_->queue);
        return rest;
    }
    // True when no sender is left and nothing is waiting.
    bool disconnected() const {
        if (!core_) return true;
        std::lock_guard lk(core_->mu);
        return core_->senders == 0 && core_->queue.empty();
    }
    bool valid() const { return core_ != nullptr; }

private:
    bool settled() const { return !core_->queue.empty() || core_->senders == 0; }
    void close() {
        if (!core_) return;
        std::lock_guard lk(core_->mu);
        core_->receiver_alive = false;
        core_->queue.clear();
    }
    std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <typename T> std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto core = std::make_shared<detail::ChannelCore<T>>();
    return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace ostrel
