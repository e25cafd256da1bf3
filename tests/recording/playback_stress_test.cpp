// Several application threads pause, resume, seek, change the speed and read
// the getters of a playing handle at once, while its end-of-file callback
// loops the recording; then the handle is stopped and released. Nothing
// deadlocks or crashes, and no callback comes after the stop returns.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "playback_log.h"
#include "support/recording_builder.h"
#include "tavrin.h"

namespace {

using namespace tavtest;

// State shared by the test and the callbacks, with a fresh object for each round. The fields are
// atomic because a callback can come on the playback thread or on a worker whose own seek ran into
// the end. The callbacks only count, and the test reads the counts once the handle is released.
struct Stress {
    std::atomic<bool> stopped{false};
    std::atomic<uint32_t> callbacksAfterStop{0};
    std::atomic<uint32_t> frames{0};
    std::atomic<uint32_t> ends{0};
    std::atomic<uint32_t> wrongLength{0};
};

void TAV_CALL onFrame(TavDevice*, const unsigned char* frame, int32_t length, void* context) {
    Stress* stress = static_cast<Stress*>(context);
    if (stress->stopped) ++stress->callbacksAfterStop;
    // The byte is read only when the length is right, so a short frame is not indexed past its
    // end. A mismatch in either adds to the same counter.
    if (length != 10240 || frame[9601] != 9) ++stress->wrongLength;
    ++stress->frames;
}

void TAV_CALL onEnd(TavDevice* device, void* context) {
    Stress* stress = static_cast<Stress*>(context);
    if (stress->stopped) ++stress->callbacksAfterStop;
    // Loop the recording from most ends; leave some to wait for a seek of the workers.
    if (++stress->ends % 3 != 0) TavLib_FileReadSeek(device, 0);
}

TEST(PlaybackStress, ConcurrentControlOfAPlayingHandleThenStopAndRelease) {
    TempDir dir;
    RecordingBuilder recording;
    // Offsets run from 0 to 236, then from 5000 to 5076.
    recording.records(60, 0, 4).records(20, 5000, 4, 61);  // a gap for the seek to cross
    ASSERT_TRUE(recording.writeTo(dir.path("stress.y4m")));
    const std::wstring path = dir.widePath("stress.y4m");
    const uint64_t length = 5000 + 19 * 4;

    for (int round = 0; round < 3; ++round) {
        Stress stress;
        TavDevice* handle = nullptr;
        ASSERT_EQ(TavLib_FileReadSetup(&handle, path.c_str(), &onFrame, &onEnd, &stress), TAV_OK);
        TavLib_SetFileReadSpeed(handle, 4.0);
        ASSERT_EQ(TavLib_CaptureStart(handle), TAV_OK);

        std::atomic<bool> running{true};
        std::vector<std::thread> workers;
        for (unsigned w = 0; w < 5; ++w) {
            workers.emplace_back([&, w] {
                // Each worker and round has its own seed, 1234 to 1238 in round 0, so the choices
                // repeat from run to run though their interleaving does not.
                std::mt19937 random(1234u + w + 10u * static_cast<unsigned>(round));
                while (running) {
                    switch (random() % 7) {
                        case 0: TavLib_FileReadPause(handle); break;
                        case 1: TavLib_FileReadResume(handle); break;
                        case 2: {
                            // Targets run from 0 to 5175, so some lie at or after the last offset,
                            // 5076, where the end of the file is a proper answer.
                            const TavResult result = TavLib_FileReadSeek(handle, random() % (length + 100));
                            EXPECT_TRUE(result == TAV_OK || result == TAV_END_OF_FILE) << result;
                            break;
                        }
                        case 3: TavLib_SetFileReadSpeed(handle, (random() % 5) * 2.0); break;
                        case 4: {
                            TavDateTime when;
                            TavLib_GetFileCurrentDateTime(handle, &when);
                            (void)TavLib_GetFileCurrentTimeOffset(handle);
                            (void)TavLib_GetFileCurrentFrameNumber(handle);
                            (void)TavLib_GetFileReadPaused(handle);
                            (void)TavLib_GetFileReadSpeed(handle);
                            break;
                        }
                        default: std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000)); break;
                    }
                }
            });
        }
        std::this_thread::sleep_for(1500ms);
        running = false;
        // The workers must be gone before the stop: a later seek would be refused and fail their
        // check, and after the release they would hold a dead handle.
        for (std::thread& worker : workers) worker.join();

        EXPECT_EQ(TavLib_CaptureStop(handle), TAV_OK);
        // Set only after the stop has returned, because the stop itself may still deliver a
        // waiting frame.
        stress.stopped = true;
        std::this_thread::sleep_for(20ms);
        TavLib_Release(handle);
        EXPECT_EQ(stress.callbacksAfterStop, 0u);
        EXPECT_EQ(stress.wrongLength, 0u);
        EXPECT_GT(stress.frames, 0u);
        EXPECT_EQ(TavLib_GetFileError(nullptr), 0);
    }
}

}  // namespace
