// Win32 backend of the critical sections and events: CRITICAL_SECTION (which
// is recursive), event objects, and WaitForMultipleObjects for a wait on
// either of two. With both set, the wait reports the lower index, so the
// first event wins as the seam asks.
#include "platform/sync.h"

#include <new>

#include <windows.h>

namespace tavrin::platform {

static_assert(sizeof(CRITICAL_SECTION) <= 64, "critical section storage too small");
static_assert(INFINITE == kWaitForever, "the seam's wait-forever is the system's");

namespace {
CRITICAL_SECTION* sectionIn(unsigned char* storage) { return reinterpret_cast<CRITICAL_SECTION*>(storage); }
}  // namespace

CriticalSection::CriticalSection() { InitializeCriticalSection(new (storage_) CRITICAL_SECTION); }

CriticalSection::~CriticalSection() { DeleteCriticalSection(sectionIn(storage_)); }

void CriticalSection::enter() { EnterCriticalSection(sectionIn(storage_)); }

void CriticalSection::leave() { LeaveCriticalSection(sectionIn(storage_)); }

struct Event {
    HANDLE handle;
};

Event* eventCreate(bool manualReset) {
    HANDLE handle = CreateEventW(nullptr, manualReset ? TRUE : FALSE, FALSE, nullptr);
    if (handle == nullptr) return nullptr;
    Event* event = new (std::nothrow) Event{handle};
    if (event == nullptr) CloseHandle(handle);
    return event;
}

void eventClose(Event* event) {
    if (event == nullptr) return;
    CloseHandle(event->handle);
    delete event;
}

void eventSet(Event* event) {
    if (event != nullptr) SetEvent(event->handle);
}

void eventReset(Event* event) {
    if (event != nullptr) ResetEvent(event->handle);
}

WaitResult waitForEither(Event* first, Event* second, uint32_t timeoutMs) {
    if (first == nullptr || second == nullptr) return WaitResult::Failed;
    const HANDLE handles[2] = {first->handle, second->handle};
    switch (WaitForMultipleObjects(2, handles, FALSE, timeoutMs)) {
        case WAIT_OBJECT_0:
            return WaitResult::First;
        case WAIT_OBJECT_0 + 1:
            return WaitResult::Second;
        case WAIT_TIMEOUT:
            return WaitResult::Timeout;
        default:
            return WaitResult::Failed;
    }
}

}  // namespace tavrin::platform
