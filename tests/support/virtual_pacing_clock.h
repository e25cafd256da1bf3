// A pacing clock whose time passes only while the playback thread waits for
// a frame's time, and then at once by the whole wait: paced playback runs in
// no real time, and the time at which each frame is delivered follows from
// the recording and the speed alone.
#pragma once

#include <atomic>
#include <cstdint>

#include "recording/pacing_clock.h"

namespace tavtest {

class VirtualPacingClock final : public tavrin::PacingClock {
public:
    uint64_t now() override { return now_.load(); }

    void wait(tavrin::PCond& wake, tavrin::PMutex& mutex, uint64_t microseconds) override TAV_REQUIRES(mutex) {
        now_ += microseconds;
        wake.wait(mutex, 0);  // lets the lock go for a moment, as a real wait would
    }

private:
    std::atomic<uint64_t> now_{0};
};

// Installs a virtual clock for its lifetime.
class VirtualPacingClockScope {
public:
    VirtualPacingClockScope() { tavrin::setPacingClock(&clock_); }
    ~VirtualPacingClockScope() { tavrin::setPacingClock(nullptr); }
    VirtualPacingClockScope(const VirtualPacingClockScope&) = delete;
    VirtualPacingClockScope& operator=(const VirtualPacingClockScope&) = delete;

    VirtualPacingClock& clock() { return clock_; }

private:
    VirtualPacingClock clock_;
};

}  // namespace tavtest
