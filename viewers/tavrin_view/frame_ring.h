// The hand-off of raw frames from the library's delivery thread to the main
// thread: the frame callback copies each frame into the next free slot and
// returns at once; the main thread takes them in order and draws each one.
// When every slot is full the oldest frame is dropped (and counted), so the
// picture never lags behind by more than the ring's length.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

namespace tavview {

constexpr int kRawFrameBytes = 10240;

class FrameRing {
public:
    explicit FrameRing(size_t slots = 32) : slots_(slots, Slot{}) {}

    // On the delivery thread. A frame that is not a whole raw frame is
    // counted as received and rejected. True when the ring was empty before,
    // i.e. the main thread may be waiting and should be woken.
    bool push(const unsigned char* frame, int32_t length) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++received_;
        if (frame == nullptr || length != kRawFrameBytes) {
            ++rejected_;
            return false;
        }
        if (count_ == slots_.size()) {
            head_ = (head_ + 1) % slots_.size();
            --count_;
            ++dropped_;
        }
        const size_t at = (head_ + count_) % slots_.size();
        std::copy(frame, frame + kRawFrameBytes, slots_[at].begin());
        ++count_;
        return count_ == 1;
    }

    // On the main thread: the oldest frame into `out`; false when none waits.
    bool pop(std::array<unsigned char, kRawFrameBytes>& out) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (count_ == 0) return false;
        out = slots_[head_];
        head_ = (head_ + 1) % slots_.size();
        --count_;
        return true;
    }

    // Forgets the waiting frames (a new source), counting them as dropped
    // only when `countAsDropped`.
    void clear(bool countAsDropped) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (countAsDropped) dropped_ += count_;
        head_ = 0;
        count_ = 0;
    }

    struct Counters {
        uint64_t received = 0;
        uint64_t rejected = 0;
        uint64_t dropped = 0;
        size_t waiting = 0;
    };
    Counters counters() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return {received_, rejected_, dropped_, count_};
    }

private:
    using Slot = std::array<unsigned char, kRawFrameBytes>;
    mutable std::mutex mutex_;
    std::vector<Slot> slots_;
    size_t head_ = 0;
    size_t count_ = 0;
    uint64_t received_ = 0;
    uint64_t rejected_ = 0;
    uint64_t dropped_ = 0;
};

}  // namespace tavview
