// Platform seam: critical sections and events.
//
// These are the only synchronisation objects the library builds on; PMutex
// and PCond (library/core/locks.h) are made of them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavrin::platform {

// A recursive lock: the thread that holds it may enter it again and must
// leave it once per enter. Embedded by value (no allocation), so creating
// one cannot fail. Any thread; enter blocks without limit.
class CriticalSection {
public:
    CriticalSection();
    ~CriticalSection();
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void enter();  // blocks until the calling thread holds the lock
    void leave();  // the calling thread must hold it

private:
    alignas(16) unsigned char storage_[64];  // the backend's lock object
};

// An event object, auto-reset (set releases one waiter and resets itself) or
// manual-reset (stays set, releasing every waiter, until reset). Created not
// set. Opaque; owned by its creator.
struct Event;

// Creates an event; null when the system cannot make one. Any thread.
Event* eventCreate(bool manualReset);
// Closes an event that no thread waits on any more. Null is ignored.
void eventClose(Event* event);
// Sets the event; never blocks. Null is ignored.
void eventSet(Event* event);
// Resets the event to not set; never blocks. Null is ignored.
void eventReset(Event* event);

enum class WaitResult { First, Second, Timeout, Failed };

inline constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

// Waits until either event is set (an auto-reset event that releases the
// waiter is reset by the release), for at most timeoutMs milliseconds;
// kWaitForever waits without limit and 0 only tests. When both are set the
// first one wins. A null event gives Failed at once. Blocks the calling
// thread; takes no lock of the library.
WaitResult waitForEither(Event* first, Event* second, uint32_t timeoutMs);

}  // namespace tavrin::platform
