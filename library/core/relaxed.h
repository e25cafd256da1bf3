// A field that one thread writes while others read it without a lock (a
// setting read by the decoder, an error detail read by a getter). Each load
// and store is one atomic access with no ordering, which is what an aligned
// word on the original hardware gives, and what race detectors accept.
#pragma once

#include <atomic>

namespace tavrin {

template <typename T>
class Relaxed {
public:
    constexpr Relaxed() noexcept : value_{} {}
    constexpr Relaxed(T value) noexcept : value_{value} {}  // NOLINT: plain-field syntax is the point
    Relaxed(const Relaxed& other) noexcept : value_{other.load()} {}

    T load() const noexcept { return value_.load(std::memory_order_relaxed); }
    void store(T value) noexcept { value_.store(value, std::memory_order_relaxed); }

    operator T() const noexcept { return load(); }  // NOLINT
    Relaxed& operator=(T value) noexcept {
        store(value);
        return *this;
    }
    Relaxed& operator=(const Relaxed& other) noexcept {
        store(other.load());
        return *this;
    }

private:
    std::atomic<T> value_;
};

}  // namespace tavrin
