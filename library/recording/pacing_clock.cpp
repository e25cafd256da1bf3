#include "recording/pacing_clock.h"

#include <atomic>

#include "platform/fine_clock.h"
#include "platform/sync.h"

namespace tavrin {

namespace {

class PlatformPacingClock final : public PacingClock {
public:
    uint64_t now() override { return platform::tickMicroseconds(); }

    // The platform's waits count whole milliseconds; the time left is
    // rounded up, so the wait ends at or after it.
    void wait(PCond& wake, PMutex& mutex, uint64_t microseconds) override TAV_REQUIRES(mutex) {
        const uint64_t milliseconds = (microseconds + 999) / 1000;
        wake.wait(mutex, milliseconds < platform::kWaitForever ? static_cast<uint32_t>(milliseconds)
                                                               : platform::kWaitForever - 1);
    }
};

PlatformPacingClock platformClock;
std::atomic<PacingClock*> installed{&platformClock};

}  // namespace

PacingClock& pacingClock() { return *installed.load(std::memory_order_acquire); }

void setPacingClock(PacingClock* clock) {
    installed.store(clock != nullptr ? clock : &platformClock, std::memory_order_release);
}

}  // namespace tavrin
