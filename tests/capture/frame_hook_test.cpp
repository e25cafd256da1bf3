// The recorder's frame hook in the capture receiver: when installed, every
// frame reaches it first and then the application's callback, with the
// same memory and length; installing and removing it takes effect between
// two frames.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "capture/capture_fixture.h"
#include "core/device_handle.h"
#include "device/sample_grabber.h"

namespace captest {
namespace {

// Calls in the order they happened, hook and callback alike.
struct Call {
    bool hook;
    TavDevice* device;
    // The address is kept for comparing hook and callback; the bytes behind it are read once, in
    // record, while the call is still running.
    const unsigned char* frame;
    int32_t length;
    // Taken from the frame during the call, so the content can be checked later without touching
    // the frame's memory again.
    uint16_t firstWord;
};

// Guards calls, which grows as frames are delivered while the test thread polls it.
std::mutex callsMutex;
std::vector<Call> calls;

void record(bool hook, TavDevice* device, const unsigned char* frame, int32_t length) {
    std::lock_guard<std::mutex> lock(callsMutex);
    calls.push_back(Call{hook, device, frame, length, wordAt(frame, 0)});
}

void hook(TavDevice* device, const unsigned char* frame, int32_t length) { record(true, device, frame, length); }

void TAV_CALL callback(TavDevice* device, const unsigned char* frame, int32_t length, void*) {
    record(false, device, frame, length);
}

// Returns the log and empties it in one step under the lock. The log outlives a single test, so
// each test calls this first to drop what an earlier one left.
std::vector<Call> takeCalls() {
    std::lock_guard<std::mutex> lock(callsMutex);
    std::vector<Call> taken;
    taken.swap(calls);
    return taken;
}

size_t callbackCount() {
    std::lock_guard<std::mutex> lock(callsMutex);
    size_t n = 0;
    for (const Call& c : calls) n += c.hook ? 0 : 1;
    return n;
}

// n is a total since the last takeCalls, not a number of further frames, so a caller that wants
// ten more adds 10 to the present count. After 10 s without reaching it the result is false
// instead of a hang.
bool waitForCallbacks(size_t n) {
    const auto end = Clock::now() + 10s;
    while (callbackCount() < n) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

using FrameHook = CaptureTest;

TEST_F(FrameHook, EachFrameReachesTheHookFirstThenTheCallback) {
    takeCalls();
    int32_t id = 0;
    TavDevice* handle = openSupplying(id, numberedFrames(5, 10240), 10240, true);
    ASSERT_EQ(TavLib_CaptureSetup(handle, 0, &callback, nullptr), TAV_OK);
    ASSERT_NE(handle->grabberCallback, nullptr);
    // Set after the setup, when grabberCallback is there, and before the start, so that even the
    // first frame is hooked and the pairs begin at index 0.
    handle->grabberCallback->frameHook = &hook;
    ASSERT_EQ(TavLib_CaptureStart(handle), TAV_OK);
    ASSERT_TRUE(waitForCallbacks(20));
    ASSERT_EQ(TavLib_CaptureStop(handle), TAV_OK);

    const std::vector<Call> seen = takeCalls();
    // An odd count would make seen[i + 1] run past the end in the last round.
    ASSERT_EQ(seen.size() % 2, 0u);
    for (size_t i = 0; i < seen.size(); i += 2) {
        const Call& first = seen[i];
        const Call& second = seen[i + 1];
        EXPECT_TRUE(first.hook) << "frame " << i / 2 << " reached the callback before the hook";
        EXPECT_FALSE(second.hook);
        EXPECT_EQ(first.device, handle);
        EXPECT_EQ(second.device, handle);
        EXPECT_EQ(first.frame, second.frame);
        EXPECT_EQ(first.length, second.length);
        EXPECT_EQ(first.length, 10240);
        // The five source frames repeat: entries 12 and 13 belong to frame 6, whose first word
        // must be 6 % 5 = 1.
        EXPECT_EQ(first.firstWord, (i / 2) % 5);
    }
}

TEST_F(FrameHook, InstallingAndRemovingTakesEffectBetweenFrames) {
    takeCalls();
    int32_t id = 0;
    TavDevice* handle = openSupplying(id, numberedFrames(3, 10240), 10240, true);
    ASSERT_EQ(TavLib_CaptureSetup(handle, 0, &callback, nullptr), TAV_OK);
    ASSERT_EQ(TavLib_CaptureStart(handle), TAV_OK);
    ASSERT_TRUE(waitForCallbacks(5));
    handle->grabberCallback->frameHook = &hook;  // while frames flow
    const size_t hooked = callbackCount();
    ASSERT_TRUE(waitForCallbacks(hooked + 10));
    handle->grabberCallback->frameHook = nullptr;
    const size_t unhooked = callbackCount();
    ASSERT_TRUE(waitForCallbacks(unhooked + 10));
    ASSERT_EQ(TavLib_CaptureStop(handle), TAV_OK);

    // A hook call is always followed by the callback of the same frame.
    const std::vector<Call> seen = takeCalls();
    size_t hooks = 0;
    for (size_t i = 0; i < seen.size(); ++i) {
        if (!seen[i].hook) continue;
        ++hooks;
        ASSERT_LT(i + 1, seen.size());
        EXPECT_FALSE(seen[i + 1].hook);
        EXPECT_EQ(seen[i + 1].frame, seen[i].frame);
    }
    // Ten callbacks were awaited after the hook went in, but the first may belong to a frame that
    // had already passed the hook's place, which leaves nine.
    EXPECT_GE(hooks, 9u);
    // A hooked frame leaves two entries, so equality would mean that no frame went unhooked. With
    // 5 frames before, 10 hooked and 10 after there are 35 entries, and 10 < 17.
    EXPECT_LT(hooks, seen.size() / 2);
    EXPECT_FALSE(seen.front().hook);
    EXPECT_FALSE(seen.back().hook);
}

}  // namespace
}  // namespace captest
