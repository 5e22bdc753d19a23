// An optional value kept on the heap, for a field that few records of a long list hold: one
// pointer while it is none, where a std::optional takes the room of its value in every record.
// Set, read, copied and compared like the std::optional it stands for: a copy holds a value of
// its own, and two are equal when both are none or their values are equal.
#pragma once

#include <concepts>
#include <memory>
#include <optional>
#include <ostream>
#include <type_traits>
#include <utility>

namespace ostrel {

template <class T> class OutOfLine;

namespace out_of_line_detail {
template <class U> struct IsOptionalLike : std::false_type {};
template <class U> struct IsOptionalLike<std::optional<U>> : std::true_type {};
template <class U> struct IsOptionalLike<OutOfLine<U>> : std::true_type {};
// A value itself, not none or another optional.
template <class U>
concept Plain = !IsOptionalLike<std::remove_cvref_t<U>>::value && !std::same_as<std::remove_cvref_t<U>, std::nullopt_t>;
template <class U, class T>
concept ValueFor = Plain<U> && std::constructible_from<T, U&&>;
template <class U, class T>
concept ComparableWith = Plain<U> && requires(const T& t, const U& u) {
    { t == u } -> std::convertible_to<bool>;
};
}  // namespace out_of_line_detail

template <class T> class OutOfLine {
public:
    OutOfLine() = default;
    OutOfLine(std::nullopt_t) {}
    template <out_of_line_detail::ValueFor<T> U = T> OutOfLine(U&& v) : p_(std::make_unique<T>(std::forward<U>(v))) {}
    OutOfLine(const std::optional<T>& v) : p_(v ? std::make_unique<T>(*v) : nullptr) {}
    OutOfLine(std::optional<T>&& v) : p_(v ? std::make_unique<T>(std::move(*v)) : nullptr) {}
    OutOfLine(const OutOfLine& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
    OutOfLine(OutOfLine&&) noexcept = default;
    OutOfLine& operator=(const OutOfLine& o) {
        if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
        return *this;
    }
    OutOfLine& operator=(OutOfLine&&) noexcept = default;

    bool has_value() const { return p_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    T& operator*() { return *p_; }
    const T& operator*() const { return *p_; }
    T* operator->() { return p_.get(); }
    const T* operator->() const { return p_.get(); }
    void reset() { p_.reset(); }

    friend bool operator==(const OutOfLine& a, const OutOfLine& b) {
        return a.p_ && b.p_ ? *a.p_ == *b.p_ : a.p_ == b.p_;
    }
    friend bool operator==(const OutOfLine& a, std::nullopt_t) { return !a.p_; }
    friend bool operator==(const OutOfLine& a, const std::optional<T>& b) {
        return a.p_ && b ? *a.p_ == *b : !a.p_ && !b;
    }
    template <out_of_line_detail::ComparableWith<T> U> friend bool operator==(const OutOfLine& a, const U& b) {
        return a.p_ && *a.p_ == b;
    }

    friend std::ostream& operator<<(std::ostream& out, const OutOfLine& v) {
        if (!v.p_) return out << "none";
        return out << *v.p_;
    }

private:
    std::unique_ptr<T> p_;  // null: none
};

}  // namespace ostrel
