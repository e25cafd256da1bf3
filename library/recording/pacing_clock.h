// The clock the playback thread paces its frames by: by default the
// platform's microsecond tick, with timed waits on the handle's wake
// condition for the time left. Another clock can be installed in its place
// for the whole process while no playback runs: the fuzz targets and the
// pacing tests install one whose time passes only while the thread waits,
// so that pacing costs no real time, delivers every frame however far apart
// the records lie, and plays the same in every run.
#pragma once

#include <cstdint>

#include "core/locks.h"
#include "core/thread_safety.h"

namespace tavrin {

class PacingClock {
public:
    virtual ~PacingClock() = default;
    // Microseconds on a counter that never goes back. Any thread.
    virtual uint64_t now() = 0;
    // Waits on `wake`, with `mutex` held on entry and on return, until it is
    // woken or `microseconds` have passed on this clock (it may return
    // earlier: the caller tests its condition and the time again).
    virtual void wait(PCond& wake, PMutex& mutex, uint64_t microseconds) TAV_REQUIRES(mutex) = 0;
};

// The clock in use; never null.
PacingClock& pacingClock();

// Installs `clock` (null: the platform's again). Only while no playback
// thread runs; the clock must outlive its use.
void setPacingClock(PacingClock* clock);

}  // namespace tavrin
