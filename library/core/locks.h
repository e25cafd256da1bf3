// The library's lock and condition objects. A Device handle holds them by
// their abstract types (commandMutex, decodeMutex, fileMutex, pauseCond,
// wakeCond); users call only the abstract operations.
#pragma once

#include <cstdint>

#include "platform/sync.h"

namespace tavrin {

class PMutex {
public:
    virtual ~PMutex() = default;
    virtual void lock() = 0;    // acquire, blocking without limit
    virtual void unlock() = 0;  // release
};

// Recursive: the holder may lock again; every lock needs its own unlock.
class PInProcMutex final : public PMutex {
public:
    void lock() override;
    void unlock() override;

private:
    platform::CriticalSection section_;
};

class PCond {
public:
    virtual ~PCond() = default;
    // The caller holds `mutex` on entry and holds it again on return.
    // 1 when woken by signal or broadcast, 0 when the time ran out or the
    // wait failed. platform::kWaitForever waits without limit, 0 only tests.
    virtual int32_t wait(PMutex& mutex, uint32_t timeoutMilliseconds) = 0;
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

    int32_t wait(PMutex& mutex, uint32_t timeoutMilliseconds) override;
    void signal() override;
    void broadcast() override;

private:
    int32_t waiters = 0;          // threads inside wait; guarded by guard
    PInProcMutex guard;           // protects waiters
    platform::Event* signalEvent;     // auto-reset: releases one waiter
    platform::Event* broadcastEvent;  // manual-reset: reset by the last waiter it released
};

// Holds a PMutex for a scope; the one unlock is in the destructor.
class MutexGuard {
public:
    explicit MutexGuard(PMutex& mutex) : mutex_(mutex) { mutex_.lock(); }
    ~MutexGuard() { mutex_.unlock(); }
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;

private:
    PMutex& mutex_;
};

}  // namespace tavrin
