// Platform seam: a monotonic clock finer than the millisecond tick.
//
// The playback thread paces frames against it: with whole milliseconds a
// frame's delivery could only be placed within a millisecond of its time.
#pragma once

#include <cstdint>

namespace tavrin::platform {

// A monotonic microsecond counter (64-bit, never goes back, unaffected by
// changes of the wall clock; the same time base as tickMilliseconds, in
// finer steps). Any thread; never blocks.
uint64_t tickMicroseconds();

}  // namespace tavrin::platform
