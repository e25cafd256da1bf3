// Pacing against an installed clock: with a clock whose time passes only
// while the playback thread waits, the time of every delivery follows from
// the recorded offsets and the speed alone, exactly, whatever the machine's
// load. A frame is released half a millisecond before its time (the
// platform's waits end at or after theirs), so frame k arrives at
// max(0, (offset k - offset 0) / speed - 500 us) after the first.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/device_handle.h"
#include "core/locks.h"
#include "playback_log.h"
#include "support/recording_builder.h"
#include "support/virtual_pacing_clock.h"
#include "tavrin.h"

namespace {

using namespace tavtest;

struct PacedCase {
    const char* name;
    double speed;
    std::vector<uint64_t> offsetsMs;
    std::vector<uint64_t> expectedMicroseconds;  // from the first delivery
};

const PacedCase kPacedCases[] = {
    // Gaps from 40 ms to an hour: every frame comes, at its own time.
    {"speed_1", 1.0, {0, 40, 1000, 61000, 3600000}, {0, 39500, 999500, 60999500, 3599999500}},
    {"speed_2", 2.0, {0, 40, 1000, 61000, 3600000}, {0, 19500, 499500, 30499500, 1799999500}},
    {"speed_half", 0.5, {0, 40, 1000, 61000, 3600000}, {0, 79500, 1999500, 121999500, 7199999500}},
    // Speed 0: as fast as possible, no waits at all.
    {"speed_0", 0.0, {0, 40, 1000, 61000, 3600000}, {0, 0, 0, 0, 0}},
    // A frame due within the half millisecond goes at once.
    {"within_the_early_release", 1.0, {1000, 1000, 1000}, {0, 0, 0}},
    // A recorder started again writes offsets from 0 again: pacing starts
    // over at that frame, which goes at once.
    {"offsets_going_back", 1.0, {0, 100, 200, 0, 100}, {0, 99500, 199500, 199500, 299000}},
    // A recording that starts late: pacing counts from its first record.
    {"late_first_record", 1.0, {5000000, 5000250}, {0, 249500}},
};

class PacedPlayback : public PlaybackFixture, public testing::WithParamInterface<PacedCase> {
protected:
    VirtualPacingClockScope virtualClock;
};

TEST_P(PacedPlayback, DeliversEachFrameAtItsOffsetOverTheSpeedOnTheClock) {
    const PacedCase& c = GetParam();
    RecordingBuilder recording;
    for (size_t k = 0; k < c.offsetsMs.size(); ++k) recording.record(c.offsetsMs[k], static_cast<uint32_t>(k + 1));
    ASSERT_EQ(open(recording), TAV_OK);

    std::vector<uint64_t> deliveredAt;  // written on the playback thread only, read after its end callback
    log.onFrame = [&](TavDevice*, const Delivery&) { deliveredAt.push_back(virtualClock.clock().now()); };
    TavLib_SetFileReadSpeed(handle, c.speed);
    ASSERT_EQ(TavLib_CaptureStart(handle), TAV_OK);
    // An hour of recording plays in no real time.
    ASSERT_TRUE(log.waitEnds(1));
    ASSERT_EQ(TavLib_CaptureStop(handle), TAV_OK);

    ASSERT_EQ(deliveredAt.size(), c.offsetsMs.size());
    std::vector<uint64_t> fromFirst;
    for (uint64_t at : deliveredAt) fromFirst.push_back(at - deliveredAt[0]);
    EXPECT_EQ(fromFirst, c.expectedMicroseconds);
    std::vector<uint32_t> expectedSeeds;
    for (size_t k = 0; k < c.offsetsMs.size(); ++k) expectedSeeds.push_back(static_cast<uint32_t>(k + 1));
    EXPECT_EQ(log.seeds(), expectedSeeds);
    EXPECT_EQ(TavLib_GetFileError(handle), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, PacedPlayback, testing::ValuesIn(kPacedCases),
                         [](const testing::TestParamInfo<PacedCase>& info) { return std::string(info.param.name); });

// A pause taken in the first frame's callback, and a resume: the record the
// thread read into its pause is not delivered (as ever), and the one after
// it, an hour later in the recording, goes at once.
TEST_F(PlaybackFixture, AResumeRestartsPacingOnTheInstalledClock) {
    VirtualPacingClockScope virtualClock;
    ASSERT_EQ(open(RecordingBuilder().record(0, 1).record(3600000, 2).record(3600100, 3)), TAV_OK);
    std::vector<uint64_t> deliveredAt;
    log.onFrame = [&](TavDevice* device, const Delivery& delivery) {
        deliveredAt.push_back(virtualClock.clock().now());
        if (delivery.seed == 1) TavLib_FileReadPause(device);
    };
    TavLib_SetFileReadSpeed(handle, 1.0);
    ASSERT_EQ(TavLib_CaptureStart(handle), TAV_OK);
    // The thread itself in its pause, not just the request made.
    ASSERT_TRUE(eventually([&] {
        tavrin::MutexGuard guard(*handle->fileMutex);
        return handle->fileReadPauseReached != 0;
    }));
    TavLib_FileReadResume(handle);
    ASSERT_TRUE(log.waitEnds(1));
    ASSERT_EQ(TavLib_CaptureStop(handle), TAV_OK);
    EXPECT_EQ(log.seeds(), (std::vector<uint32_t>{1, 3}));
    ASSERT_EQ(deliveredAt.size(), 2u);
    EXPECT_EQ(deliveredAt[1] - deliveredAt[0], 0u);
}

}  // namespace
