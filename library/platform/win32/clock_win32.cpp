// Win32 backend of sleep, the monotonic ticks and the local date-time.
//
// Both ticks come from the performance counter, so that the millisecond
// tick is the microsecond one in coarser steps (GetTickCount64 has another
// origin and advances in steps of the system timer).
#include "platform/clock.h"
#include "platform/fine_clock.h"

#include <windows.h>

#include "tavrin.h"

namespace tavrin::platform {

static_assert(sizeof(SYSTEMTIME) == sizeof(TavDateTime), "the date-time is the system's layout");

namespace {

uint64_t counterFrequency() {
    static const uint64_t frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);  // never fails on XP and later
        return static_cast<uint64_t>(f.QuadPart);
    }();
    return frequency;
}

}  // namespace

uint64_t tickMicroseconds() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    const uint64_t counts = static_cast<uint64_t>(now.QuadPart);
    const uint64_t frequency = counterFrequency();
    // Whole seconds and the remainder apart: counts * 1000000 would
    // overflow after some days at a 10 MHz counter.
    return counts / frequency * 1000000u + counts % frequency * 1000000u / frequency;
}

uint64_t tickMilliseconds() { return tickMicroseconds() / 1000u; }

void sleepMilliseconds(uint32_t milliseconds) {
    // Sleep may come back a little before its time measured on the
    // counter; the loop makes the wait at least the asked length on it.
    const uint64_t deadline = tickMicroseconds() + static_cast<uint64_t>(milliseconds) * 1000u;
    Sleep(milliseconds);
    for (uint64_t now = tickMicroseconds(); now < deadline; now = tickMicroseconds()) {
        Sleep(static_cast<DWORD>((deadline - now + 999u) / 1000u));
    }
}

void localDateTime(TavDateTime* out) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    out->wYear = now.wYear;
    out->wMonth = now.wMonth;
    out->wDayOfWeek = now.wDayOfWeek;
    out->wDay = now.wDay;
    out->wHour = now.wHour;
    out->wMinute = now.wMinute;
    out->wSecond = now.wSecond;
    out->wMilliseconds = now.wMilliseconds;
}

}  // namespace tavrin::platform
