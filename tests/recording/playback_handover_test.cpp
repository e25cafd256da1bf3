// How the playback thread hands the recording's stream over to the other
// parties that use it: gain-window set-ups (also two at once), a seek that
// runs into the end of the file, a stop from the end-of-file callback such
// a seek runs, and the pause hand-over. Each case runs under a watchdog, so
// that a call that never returns fails the test instead of hanging it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "playback_log.h"
#include "support/recording_builder.h"
#include "tavrin.h"

namespace {

using namespace tavtest;

// Aborts the test program when the scope is not left within `limit`.
class Watchdog {
public:
    Watchdog(const char* what, std::chrono::seconds limit) : what_(what) {
        thread_ = std::thread([this, limit] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!changed_.wait_for(lock, limit, [this] { return done_; })) {
                std::fprintf(stderr, "watchdog: %s did not finish within %lld s\n", what_,
                             static_cast<long long>(limit.count()));
                std::abort();
            }
        });
    }
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

private:
    const char* what_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    std::thread thread_;
};

// A recording whose every frame is known: frame k carries TIME k + 1, and
// its bytes are remembered, so that a delivered frame can be told to be
// one of the file's own.
struct KnownRecording {
    RecordingBuilder builder;
    std::map<uint32_t, std::vector<uint8_t>> frames;  // by TIME
    uint64_t lastOffset = 0;

    KnownRecording(size_t count, uint64_t stepMs) {
        for (size_t k = 0; k < count; ++k) {
            const uint32_t number = static_cast<uint32_t>(k + 1);
            frames[number] = makeRawFrame(number);
            lastOffset = k * stepMs;
            builder.record(lastOffset, number, &frames[number]);
        }
    }
};

// What the callbacks saw: frames that are not among the file's, and the
// ends; the end callback loops the recording while `loop` is set.
struct Observer {
    const KnownRecording* recording = nullptr;
    std::atomic<bool> loop{true};
    std::atomic<uint32_t> frames{0};
    std::atomic<uint32_t> foreignFrames{0};
    std::atomic<uint32_t> ends{0};
    std::atomic<uint32_t> loopFailures{0};
    // Each frame callback takes at least this long after counting its
    // frame, up to 1.2 ms longer (varying from frame to frame).
    std::atomic<int> callbackMicroseconds{0};

    static void TAV_CALL onFrame(TavDevice*, const unsigned char* frame, int32_t length, void* context) {
        Observer* self = static_cast<Observer*>(context);
        const uint32_t count = ++self->frames;
        const uint32_t time = static_cast<uint32_t>((frame[9602] << 8) | frame[9603]) |
                              (static_cast<uint32_t>((frame[9604] << 8) | frame[9605]) << 16);
        const auto known = self->recording->frames.find(time);
        if (length != 10240 || known == self->recording->frames.end() ||
            !std::equal(known->second.begin(), known->second.end(), frame)) {
            ++self->foreignFrames;
        }
        if (self->callbackMicroseconds > 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(self->callbackMicroseconds + (count * 137) % 1200));
        }
    }

    static void TAV_CALL onEnd(TavDevice* device, void* context) {
        Observer* self = static_cast<Observer*>(context);
        ++self->ends;
        if (self->loop && TavLib_FileReadSeek(device, 0) != TAV_OK) ++self->loopFailures;
    }
};

class HandOverFixture : public testing::Test {
protected:
    // Waits (finely, so that the caller acts while the frame's callback is
    // still running) for a frame after the first `count`; false after 10 s.
    bool framesAfter(uint32_t count) const {
        const Clock::time_point end = Clock::now() + 10s;
        while (observer.frames <= count) {
            if (Clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        return true;
    }

    TempDir dir;
    Observer observer;
    TavDevice* handle = nullptr;

    void TearDown() override { TavLib_Release(handle); }

    // Kept by the fixture: the callbacks use it until TearDown stops playback.
    std::unique_ptr<KnownRecording> known;

    // Opens a recording of `count` known frames `stepMs` apart, decoded as
    // raw counts (so that every frame is usable for a gain window).
    const KnownRecording& open(size_t count, uint64_t stepMs, FileEndCallback onEnd = &Observer::onEnd) {
        known = std::make_unique<KnownRecording>(count, stepMs);
        observer.recording = known.get();
        EXPECT_TRUE(known->builder.writeTo(dir.path("play.y4m")));
        const std::wstring path = dir.widePath("play.y4m");
        EXPECT_EQ(TavLib_FileReadSetup(&handle, path.c_str(), &Observer::onFrame, onEnd, &observer), TAV_OK);
        if (handle != nullptr) TavLib_SetColorizeByRaw(handle, 1);
        return *known;
    }
};

// Two application threads set up windows at once, over and over, on a
// playback that loops itself from its end callback. The set-ups are
// serialised: every one finds the frames of its stretch, and the thread
// goes on delivering the file's own frames without a file error.
TEST_F(HandOverFixture, TwoWindowSetupsAtOnceOnALoopingPlaybackAreSerialised) {
    Watchdog watchdog("two window set-ups at once", std::chrono::seconds(120));
    const KnownRecording& recording = open(24, 40);
    ASSERT_NE(handle, nullptr);
    TavLib_SetFileReadSpeed(handle, 0);
    ASSERT_EQ(TavLib_CaptureStart(handle), TAV_OK);

    std::atomic<uint32_t> wrongResults{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(77u + t);
            for (int call = 0; call < 150; ++call) {
                const uint32_t step = 1 + random() % 4;
                // Far enough from the end for a record after an examined one.
                const uint64_t from = random() % (recording.lastOffset - 400);
                // Wide enough for a record after `from` for every step.
                const uint64_t to = from + 5 * 40 + random() % 400;
                const int32_t linear = static_cast<int32_t>(random() % 2);
                const TavResult result = TavLib_FileTimeBasedAGCSetup(handle, linear, step, from, to);
                if (result != TAV_OK) {
                    ++wrongResults;
                    ADD_FAILURE() << "set-up " << linear << "/" << step << " " << from << "-" << to << ": " << result;
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    // Still playing the file's own frames.
    const uint32_t before = observer.frames;
    ASSERT_TRUE(eventually([&] { return observer.frames > before + 30; }));
    observer.loop = false;
    EXPECT_EQ(TavLib_CaptureStop(handle), TAV_OK);
    EXPECT_EQ(wrongResults, 0u);
    EXPECT_EQ(observer.foreignFrames, 0u);
    EXPECT_EQ(observer.loopFailures, 0u);
    EXPECT_EQ(TavLib_GetFileError(handle), 0);
}

// A seek that meets the end runs the end-of-file handling on the seeking
// thread while the playback thread may still be busy with the frame it read
// (here: inside a slow frame callback).
// A set-up right after it waits until the thread itself holds still, and
// the thread never reads at the scan's position.
TEST_F(HandOverFixture, AWindowSetupRightAfterASeekIntoTheEndWaitsForTheThreadItself) {
    Watchdog watchdog("set-ups after seeks into the end", std::chrono::seconds(120));
    observer.loop = false;
    observer.callbackMicroseconds = 300;
    const KnownRecording& recording = open(300, 20);
    ASSERT_NE(handle, nullptr);
    TavLib_SetFileReadSpeed(handle, 1.0);
    ASSERT_EQ(TavLib_CaptureStart(handle), TAV_OK);

    for (int iteration = 0; iteration < 30; ++iteration) {
        SCOPED_TRACE(iteration);
        ASSERT_TRUE(framesAfter(observer.frames));
        ASSERT_EQ(TavLib_FileReadSeek(handle, recording.lastOffset + 1000), TAV_END_OF_FILE);
        // Step 2 from near the end: a scan that mostly reads time records,
        // so that the stream is inside a record for most of it.
        ASSERT_EQ(TavLib_FileTimeBasedAGCSetup(handle, iteration % 2, 2, recording.lastOffset - 100,
                                               recording.lastOffset),
                  TAV_OK);
        ASSERT_EQ(TavLib_GetFileError(handle), 0);
        ASSERT_EQ(TavLib_FileReadSeek(handle, 0), TAV_OK);
    }
    EXPECT_EQ(TavLib_CaptureStop(handle), TAV_OK);
    EXPECT_EQ(TavLib_GetFileError(handle), 0);
    EXPECT_EQ(observer.foreignFrames, 0u);
}

// The end-of-file callback that a seek runs is one of the handle's own
// callbacks, run on the seeking thread inside the seek: calls that would
// wait for the playback thread are refused there with 22, as on the
// playback thread itself.
struct InsideEnd {
    TavResult stop = -1;
    TavResult setup = -1;
    TavResult nestedStop = -1;  // from the end callback of a seek made inside the first
    int depth = 0;
};

InsideEnd inside;

void TAV_CALL callFromEnd(TavDevice* device, void*) {
    if (++inside.depth == 1) {
        inside.stop = TavLib_CaptureStop(device);
        inside.setup = TavLib_FileTimeBasedAGCSetup(device, 1, 1, 0, 1000);
        // A seek from inside meets the end again: its callback is nested.
        TavLib_FileReadSeek(device, 100000);
    } else if (inside.depth == 2) {
        inside.nestedStop = TavLib_CaptureStop(device);
    }
}

TEST_F(HandOverFixture, StopAndSetupFromTheEndCallbackOfASeekAreRefusedWith22) {
    Watchdog watchdog("stop from the end callback of a seek", std::chrono::seconds(60));
    inside = InsideEnd{};
    observer.loop = false;
    open(6, 100, &callFromEnd);
    ASSERT_NE(handle, nullptr);
    TavLib_SetFileReadSpeed(handle, 1.0);
    ASSERT_EQ(TavLib_CaptureStart(handle), TAV_OK);
    ASSERT_TRUE(eventually([&] { return observer.frames > 0; }));

    EXPECT_EQ(TavLib_FileReadSeek(handle, 100000), TAV_END_OF_FILE);
    EXPECT_EQ(inside.stop, TAV_INVALID_STATE);
    EXPECT_EQ(inside.setup, TAV_INVALID_STATE);
    EXPECT_EQ(inside.nestedStop, TAV_INVALID_STATE);
    // Outside the callback the same calls work.
    EXPECT_EQ(TavLib_FileTimeBasedAGCSetup(handle, 1, 1, 0, 1000), TAV_OK);
    EXPECT_EQ(TavLib_CaptureStop(handle), TAV_OK);
}

// Pause hands over by a signal: the thread reports entering its pause, so a
// pause of a thread that is waiting for its next frame's time returns as
// soon as the thread is there, not after a fixed wait. Seen in the fastest
// of many calls (a slow call can always be the scheduler's doing; a fixed
// wait makes every call slow). The same for the window set-up's hold.
TEST_F(HandOverFixture, PauseAndTheWindowSetupsHoldEndWhenTheThreadReportsNotAfterAFixedWait) {
    Watchdog watchdog("pause hand-over", std::chrono::seconds(120));
    open(8, 100000);  // a frame every 100 s: the thread paces
    ASSERT_NE(handle, nullptr);
    TavLib_SetFileReadSpeed(handle, 1.0);
    ASSERT_EQ(TavLib_CaptureStart(handle), TAV_OK);
    ASSERT_TRUE(eventually([&] { return observer.frames > 0; }));

    using Micro = std::chrono::duration<double, std::micro>;
    double fastestPause = 1e9;
    for (int i = 0; i < 60; ++i) {
        // Seeking to 0 also restarts pacing at record 0, so the thread is
        // waiting for record 1's time when the pause comes.
        const uint32_t before = observer.frames;
        ASSERT_EQ(TavLib_FileReadSeek(handle, 0), TAV_OK);
        ASSERT_TRUE(eventually([&] { return observer.frames > before; }));
        const Clock::time_point start = Clock::now();
        TavLib_FileReadPause(handle);
        fastestPause = std::min(fastestPause, Micro(Clock::now() - start).count());
        TavLib_FileReadResume(handle);
    }
    EXPECT_LT(fastestPause, 500.0) << "every pause took its whole hand-over wait";

    // A set-up of one frame while playing, against the same set-up while the
    // application holds playback paused (no hand-over at all).
    auto fastestSetup = [&] {
        double fastest = 1e9;
        for (int i = 0; i < 40; ++i) {
            const Clock::time_point start = Clock::now();
            EXPECT_EQ(TavLib_FileTimeBasedAGCSetup(handle, 1, 1, 0, 0), TAV_OK);
            fastest = std::min(fastest, Micro(Clock::now() - start).count());
        }
        return fastest;
    };
    const double playing = fastestSetup();
    TavLib_FileReadPause(handle);
    ASSERT_TRUE(eventually([&] { return TavLib_GetFileReadPaused(handle) == 1; }));
    const double paused = fastestSetup();
    TavLib_FileReadResume(handle);
    EXPECT_LT(playing - paused, 500.0) << "playing " << playing << " us, paused " << paused << " us";
    EXPECT_EQ(TavLib_CaptureStop(handle), TAV_OK);
}

}  // namespace
