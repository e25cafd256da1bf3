// The library's lock and condition objects. A Device handle holds them by
// their abstract types (commandMutex, decodeMutex, fileMutex, pauseCond,
// wakeCond); users call only the abstract operations. The types carry
// clang's lock annotations (core/thread_safety.h), so that what each caller
// holds is checked where the compiler can check it.
#pragma once

#include <cstdint>

#include "core/thread_safety.h"
#include "platform/sync.h"

namespace tavrin {

class TAV_CAPABILITY("mutex") PMutex {
public:
    virtual ~PMutex() = default;
    virtual void lock() TAV_ACQUIRE() = 0;    // acquire, blocking without limit
    virtual void unlock() TAV_RELEASE() = 0;  // release
};

// Recursive: the holder may lock again; every lock needs its own unlock.
// (The analysis counts a lock as held or not: a re-entry it sees in one
// function is reported as a double lock, so code that may run with the
// lock held says so with TAV_REQUIRES instead of taking it again.)
class TAV_CAPABILITY("mutex") PInProcMutex final : public PMutex {
public:
    void lock() override TAV_ACQUIRE();
    void unlock() override TAV_RELEASE();

private:
    platform::CriticalSection section_;
};

class PCond {
public:
    virtual ~PCond() = default;
    // The caller holds `mutex` on entry and holds it again on return.
    // 1 when woken by signal or broadcast, 0 when the time ran out or the
    // wait failed. platform::kWaitForever waits without limit, 0 only tests.
    virtual int32_t wait(PMutex& mutex, uint32_t timeoutMilliseconds) TAV_REQUIRES(mutex) = 0;
    virtual void signal() = 0;     // wake one waiting thread
    virtual void broadcast() = 0;  // wake every waiting thread
};

// A condition made of a waiter count and two events. A signal or broadcast
// with no thread waiting is lost; a thread that enters wait while a
// broadcast is still being delivered returns at once with 1, so callers
// test their own condition again after every wait.
class PInProcCond final : public PCond {
public:
    PInProcCond();
    ~PInProcCond() override;
    PInProcCond(const PInProcCond&) = delete;
    PInProcCond& operator=(const PInProcCond&) = delete;

    int32_t wait(PMutex& mutex, uint32_t timeoutMilliseconds) override TAV_REQUIRES(mutex);
    void signal() override;
    void broadcast() override;

private:
    int32_t waiters TAV_GUARDED_BY(guard) = 0;  // threads inside wait
    PInProcMutex guard;                         // protects waiters
    platform::Event* signalEvent;     // auto-reset: releases one waiter
    platform::Event* broadcastEvent;  // manual-reset: reset by the last waiter it released
};

// Holds a PMutex for a scope; the one unlock is in the destructor.
class TAV_SCOPED_CAPABILITY MutexGuard {
public:
    explicit MutexGuard(PMutex& mutex) TAV_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~MutexGuard() TAV_RELEASE() { mutex_.unlock(); }
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;

private:
    PMutex& mutex_;
};

// The unlocked region inside a MutexGuard's scope: lets the held PMutex go
// for its own scope and takes it again when it ends, on every way out
// (return, continue, break). The lock is held once on entry (a recursive
// lock held twice would stay held).
class TAV_SCOPED_CAPABILITY MutexUnlocked {
public:
    explicit MutexUnlocked(PMutex& mutex) TAV_RELEASE(mutex) : mutex_(mutex) { mutex_.unlock(); }
    // Annotated as a release, as the analysis wants of the end of a scoped
    // object: it gives back the unlocked state, that is, takes the lock again.
    ~MutexUnlocked() TAV_RELEASE() { mutex_.lock(); }
    MutexUnlocked(const MutexUnlocked&) = delete;
    MutexUnlocked& operator=(const MutexUnlocked&) = delete;

private:
    PMutex& mutex_;
};

}  // namespace tavrin
