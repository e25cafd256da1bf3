// Platform seam: time.
#pragma once

#include <cstdint>

struct TavDateTime;

namespace tavrin::platform {

// Suspends the calling thread for at least `milliseconds`.
void sleepMilliseconds(uint32_t milliseconds);

// A monotonic millisecond counter (64-bit, never goes back, unaffected by
// changes of the wall clock). Any thread; never blocks.
uint64_t tickMilliseconds();

// The host's local date and time now, in the 16-byte date-time layout.
void localDateTime(TavDateTime* out);

}  // namespace tavrin::platform
