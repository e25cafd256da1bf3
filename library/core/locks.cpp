#include "core/locks.h"

namespace tavrin {

// The lock's own primitives: the critical section beneath is a platform
// object the analysis does not know as a lock, so it cannot see these two
// take and give back the capability they declare.
void PInProcMutex::lock() TAV_NO_THREAD_SAFETY_ANALYSIS { section_.enter(); }

void PInProcMutex::unlock() TAV_NO_THREAD_SAFETY_ANALYSIS { section_.leave(); }

PInProcCond::PInProcCond()
    : signalEvent(platform::eventCreate(false)), broadcastEvent(platform::eventCreate(true)) {}

PInProcCond::~PInProcCond() {
    platform::eventClose(signalEvent);
    platform::eventClose(broadcastEvent);
}

int32_t PInProcCond::wait(PMutex& mutex, uint32_t timeoutMilliseconds) {
    if (signalEvent == nullptr || broadcastEvent == nullptr) return 0;

    guard.lock();
    ++waiters;
    guard.unlock();

    mutex.unlock();
    const platform::WaitResult woken =
        platform::waitForEither(signalEvent, broadcastEvent, timeoutMilliseconds);

    if (woken == platform::WaitResult::Timeout || woken == platform::WaitResult::Failed) {
        mutex.lock();
        guard.lock();
        --waiters;
        guard.unlock();
        return 0;
    }

    guard.lock();
    const int32_t remaining = --waiters;
    guard.unlock();
    if (woken == platform::WaitResult::Second && remaining == 0) platform::eventReset(broadcastEvent);
    if (woken == platform::WaitResult::First) platform::eventReset(signalEvent);

    mutex.lock();
    return 1;
}

void PInProcCond::signal() {
    guard.lock();
    const int32_t waiting = waiters;
    guard.unlock();
    if (waiting != 0) platform::eventSet(signalEvent);
}

void PInProcCond::broadcast() {
    guard.lock();
    const int32_t waiting = waiters;
    guard.unlock();
    if (waiting != 0) platform::eventSet(broadcastEvent);
}

}  // namespace tavrin
