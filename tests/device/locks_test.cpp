// PInProcMutex and PInProcCond: the wake-up rules that the playback thread
// relies on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/locks.h"
#include "platform/clock.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;

TEST(PInProcMutex, TheHolderMayLockAgainAndUnlocksOncePerLock) {
    PInProcMutex mutex;
    mutex.lock();
    mutex.lock();
    mutex.unlock();

    // Still held once: another thread cannot take it yet.
    std::atomic<bool> taken{false};
    std::thread other([&] {
        mutex.lock();
        taken = true;
        mutex.unlock();
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(taken);
    mutex.unlock();
    other.join();
    EXPECT_TRUE(taken);
}

// Three threads waiting on one condition, each counting its wake-ups.
class WaitingThreads : public testing::Test {
protected:
    static constexpr int kWaiters = 3;

    void startWaiters(uint32_t timeoutMs) {
        for (int i = 0; i < kWaiters; ++i) {
            threads.emplace_back([this, timeoutMs] {
                mutex.lock();
                entered += 1;
                int32_t result = cond.wait(mutex, timeoutMs);
                if (result == 1) woken += 1;
                else timedOut += 1;
                mutex.unlock();
            });
        }
        // Wait until all three are inside wait (they have released the mutex).
        for (;;) {
            mutex.lock();
            bool all = entered == kWaiters;
            mutex.unlock();
            if (all) break;
            std::this_thread::sleep_for(1ms);
        }
        std::this_thread::sleep_for(50ms);
    }

    void joinAll() {
        for (auto& thread : threads) thread.join();
        threads.clear();
    }

    PInProcMutex mutex;
    PInProcCond cond;
    int entered = 0;  // under mutex
    std::atomic<int> woken{0};
    std::atomic<int> timedOut{0};
    std::vector<std::thread> threads;
};

TEST_F(WaitingThreads, OneSignalWakesExactlyOne) {
    startWaiters(600);
    cond.signal();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(woken, 1);
    joinAll();
    EXPECT_EQ(woken, 1);
    EXPECT_EQ(timedOut, 2);
}

TEST_F(WaitingThreads, OneBroadcastWakesAllAndTheLastResetsIt) {
    startWaiters(platform::kWaitForever);
    cond.broadcast();
    joinAll();
    EXPECT_EQ(woken, 3);
    EXPECT_EQ(timedOut, 0);

    // The broadcast event was reset by the last waiter: a new wait times out.
    mutex.lock();
    EXPECT_EQ(cond.wait(mutex, 20), 0);
    mutex.unlock();
}

TEST(PInProcCond, ASignalWithNobodyWaitingIsLost) {
    PInProcMutex mutex;
    PInProcCond cond;
    cond.signal();
    cond.broadcast();

    mutex.lock();
    const uint64_t start = platform::tickMilliseconds();
    EXPECT_EQ(cond.wait(mutex, 50), 0);
    const uint64_t elapsed = platform::tickMilliseconds() - start;
    EXPECT_GE(elapsed, 49u);
    EXPECT_LT(elapsed, 1000u);

    // The wait returned holding the mutex: another thread cannot take it.
    std::atomic<bool> taken{false};
    std::thread other([&] {
        mutex.lock();
        taken = true;
        mutex.unlock();
    });
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(taken);
    mutex.unlock();
    other.join();
}

TEST(PInProcCond, ATimeoutOfZeroOnlyTests) {
    PInProcMutex mutex;
    PInProcCond cond;
    mutex.lock();
    const uint64_t start = platform::tickMilliseconds();
    EXPECT_EQ(cond.wait(mutex, 0), 0);
    EXPECT_LT(platform::tickMilliseconds() - start, 20u);
    mutex.unlock();
}

TEST(PInProcCond, AfterATimeoutALaterSignalWakesNobody) {
    PInProcMutex mutex;
    PInProcCond cond;
    mutex.lock();
    EXPECT_EQ(cond.wait(mutex, 10), 0);
    mutex.unlock();
    cond.signal();  // nobody waits: lost
    mutex.lock();
    EXPECT_EQ(cond.wait(mutex, 30), 0);
    mutex.unlock();
}

TEST(PInProcCond, WaitWorksWithARecursivelyHeldMutexReleasedOnce) {
    // A waiter that holds the mutex once hands it over during the wait, so
    // the signalling thread can take it.
    PInProcMutex mutex;
    PInProcCond cond;
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        mutex.lock();
        while (!done) cond.wait(mutex, 1000);
        mutex.unlock();
    });
    std::this_thread::sleep_for(30ms);
    mutex.lock();
    done = true;
    mutex.unlock();
    cond.broadcast();
    waiter.join();
    SUCCEED();
}

}  // namespace
}  // namespace tavrin
