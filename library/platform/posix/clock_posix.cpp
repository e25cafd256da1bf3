// POSIX backend of sleep, the monotonic tick and the local date-time.
#include "platform/clock.h"

#include <cerrno>
#include <ctime>
#include <sys/time.h>

#include "tavrin.h"

namespace tavrin::platform {

// Sleeping, the tick and the date-time go straight to the POSIX clocks and share no state. The
// sleep splits its time, 1500 ms becoming 1 s and 500000000 ns, and passes nanosleep's remainder
// back as the next request, so a signal does not cut it short. The tick reads the monotonic clock,
// while the date-time reads the wall clock, which may be set back.
void sleepMilliseconds(uint32_t milliseconds) {
    timespec request{static_cast<time_t>(milliseconds / 1000),
                     static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&request, &request) != 0 && errno == EINTR) {
    }
}

uint64_t tickMilliseconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

void localDateTime(TavDateTime* out) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    time_t seconds = now.tv_sec;
    localtime_r(&seconds, &local);
    out->wYear = static_cast<uint16_t>(local.tm_year + 1900);
    out->wMonth = static_cast<uint16_t>(local.tm_mon + 1);
    out->wDayOfWeek = static_cast<uint16_t>(local.tm_wday);
    out->wDay = static_cast<uint16_t>(local.tm_mday);
    out->wHour = static_cast<uint16_t>(local.tm_hour);
    out->wMinute = static_cast<uint16_t>(local.tm_min);
    // A leap second may give tm_sec as 60, which is held at 59.
    out->wSecond = static_cast<uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
    out->wMilliseconds = static_cast<uint16_t>(now.tv_nsec / 1000000);
}

}  // namespace tavrin::platform
