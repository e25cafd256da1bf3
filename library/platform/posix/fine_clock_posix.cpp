// POSIX backend of the microsecond tick.
#include "platform/fine_clock.h"

#include <ctime>

namespace tavrin::platform {

uint64_t tickMicroseconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

}  // namespace tavrin::platform
