// A process-wide object that is made once and never destroyed.
//
// Threads that nobody joins (a probe, a download job, a helper that reaps a child) may still run
// while the process ends and its static destructors run. Whatever such a thread reads through a
// global lives in a NeverDestroyed: its destructor leaves the object alone, so the thread never
// reads freed memory, and what the object holds stays reachable (no leak is reported for it).
// Its constructor is constexpr, so an object whose own constructor is one is still made before
// any code runs.
#pragma once

#include <memory>
#include <utility>

namespace ostrel {

template <class T> class NeverDestroyed {
public:
    template <class... Args> explicit constexpr NeverDestroyed(Args&&... args) : value_(std::forward<Args>(args)...) {}
    NeverDestroyed(const NeverDestroyed&) = delete;
    NeverDestroyed& operator=(const NeverDestroyed&) = delete;
    ~NeverDestroyed() {}  // NOLINT: on purpose, the value is never destroyed

    T& get() { return value_; }
    const T& get() const { return value_; }
    T& operator*() { return value_; }
    const T& operator*() const { return value_; }
    T* operator->() { return std::addressof(value_); }
    const T* operator->() const { return std::addressof(value_); }

private:
    union {
        T value_;
    };
};

}  // namespace ostrel
