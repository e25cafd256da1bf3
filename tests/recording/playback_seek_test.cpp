// TavLib_FileReadSeek through the exported API. Where a seek lands is seen
// from the next frame the playback thread delivers. Seeks are made from two
// states the thread holds still in: paused after record 0 (the frame
// callback pauses it), and waiting at the end of the file.
#include <gtest/gtest.h>

#include <atomic>

#include "playback_log.h"
#include "support/recording_builder.h"
#include "tavrin.h"

namespace {

using namespace tavtest;

constexpr TavResult kEnd = TAV_END_OF_FILE;

class SeekFixture : public PlaybackFixture {
protected:
    // Opens the recording and brings the thread to rest in `atEnd` state:
    // at the end of the file, or paused right after delivering record 0.
    void openAndHold(const RecordingBuilder& recording, bool atEnd) {
        ASSERT_EQ(open(recording), TAV_OK);
        TavLib_SetFileReadSpeed(handle, 0);
        if (!atEnd) {
            log.onFrame = [](TavDevice* device, const Delivery& delivery) {
                if (delivery.seed == 1) TavLib_FileReadPause(device);
            };
        }
        ASSERT_EQ(TavLib_CaptureStart(handle), TAV_OK);
        if (atEnd) {
            ASSERT_TRUE(log.waitEnds(1));
        } else {
            ASSERT_TRUE(eventually([&] { return TavLib_GetFileReadPaused(handle) == 1; }));
            std::this_thread::sleep_for(20ms);  // the thread reads record 1 and enters its pause
            ASSERT_EQ(log.frameCount(), 1u);
        }
    }

    // Seeks, and gives the seek's result and the frame delivered first after
    // it (resuming first when paused); 0 when none came.
    std::pair<TavResult, uint32_t> seekAndWatch(uint64_t target, bool paused) {
        const size_t before = log.frameCount();
        const TavResult result = TavLib_FileReadSeek(handle, target);
        if (result != TAV_OK) return {result, 0};
        if (paused) TavLib_FileReadResume(handle);
        EXPECT_TRUE(log.waitFrames(before + 1));
        const std::vector<uint32_t> seeds = log.seeds();
        return {result, seeds.size() > before ? seeds[before] : 0};
    }
    using Landing = std::pair<TavResult, uint32_t>;
};

struct TargetCase {
    const char* name;
    uint64_t target;
    TavResult result;
    uint32_t landsOn;  // frame number of the record delivered next
};

// Records 1 to 20 at offsets 1000, 1100, ..., 2900.
const TargetCase kTargets[] = {
    {"zero", 0, TAV_OK, 1},
    {"before_the_head", 999, TAV_OK, 1},
    {"the_head", 1000, TAV_OK, 1},
    {"between_two_frames", 1250, TAV_OK, 3},
    {"just_before_a_frame", 1299, TAV_OK, 3},
    {"a_frame_exactly", 1300, TAV_OK, 4},
    {"far_ahead_of_the_current_frame", 2650, TAV_OK, 17},
    {"the_second_to_last_frame", 2800, TAV_OK, 19},
    {"just_before_the_time_length", 2899, TAV_OK, 19},
    {"the_time_length", 2900, kEnd, 0},
    {"after_the_end", 100000, kEnd, 0},
    {"largest_offset", UINT64_MAX, kEnd, 0},
};

class SeekTargets : public SeekFixture, public testing::WithParamInterface<std::tuple<TargetCase, bool>> {};

TEST_P(SeekTargets, LandsOnTheLastRecordAtOrBeforeTheTarget) {
    const auto& [c, atEnd] = GetParam();
    openAndHold(RecordingBuilder().records(20, 1000, 100), atEnd);
    const size_t endsBefore = log.ends();

    const auto [result, landing] = seekAndWatch(c.target, !atEnd);
    EXPECT_EQ(result, c.result);
    if (c.result == TAV_OK) {
        EXPECT_EQ(landing, c.landsOn);
    } else {
        // Running into the end runs the end-of-file handling on this thread.
        EXPECT_EQ(log.ends(), endsBefore + 1);
        EXPECT_EQ(log.endThreads().back(), std::this_thread::get_id());
    }
    EXPECT_EQ(TavLib_GetFileError(handle), 0);
}

INSTANTIATE_TEST_SUITE_P(Targets, SeekTargets, testing::Combine(testing::ValuesIn(kTargets), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<TargetCase, bool>>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_from_the_end" : "_from_record_0");
                         });

TEST_F(SeekFixture, APausedPlaybackStaysPausedAtTheNewPosition) {
    openAndHold(RecordingBuilder().records(20, 0, 100), false);
    ASSERT_EQ(TavLib_FileReadSeek(handle, 1500), TAV_OK);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(log.frameCount(), 1u);
    EXPECT_EQ(TavLib_GetFileReadPaused(handle), 1);
    TavLib_FileReadResume(handle);
    ASSERT_TRUE(log.waitFrames(2));
    EXPECT_EQ(log.seeds()[1], 16u);
}

TEST_F(SeekFixture, SeekToTheHeadFromTheEndPlaysTheRecordingAgain) {
    openAndHold(RecordingBuilder().records(5, 300, 100), true);
    ASSERT_EQ(TavLib_FileReadSeek(handle, 0), TAV_OK);
    ASSERT_TRUE(log.waitEnds(2));
    EXPECT_EQ(log.seeds(), (std::vector<uint32_t>{1, 2, 3, 4, 5, 1, 2, 3, 4, 5}));
}

// Records 0 to 99 at offsets 0 to 9900, then records from offset 60000 on,
// at 259:30: from record 0 the estimate lands far past 60500 (past the
// end of this file), and the scan steps back in tens before it walks on.
TEST_F(SeekFixture, AGapInTheRecordingIsCrossedByStepsBack) {
    RecordingBuilder recording(canonicalHeader(259, 30));
    recording.records(100, 0, 100, 1).records(100, 60000, 100, 101);
    openAndHold(recording, false);
    EXPECT_EQ(seekAndWatch(60500, true), Landing(TAV_OK, 106u));  // offset 60500
}

TEST_F(SeekFixture, ARecordingWithoutARateSeeksWithoutAnEstimate) {
    openAndHold(RecordingBuilder(canonicalHeader(0, 0)).records(30, 0, 100), false);
    EXPECT_EQ(seekAndWatch(2000, true), Landing(TAV_OK, 21u));
}

TEST_F(SeekFixture, AHeaderRateFarTooLowStillFindsTheTarget) {
    openAndHold(RecordingBuilder(canonicalHeader(1, 1000)).records(40, 0, 100), false);
    EXPECT_EQ(seekAndWatch(3500, true), Landing(TAV_OK, 36u));
    ASSERT_TRUE(log.waitEnds(1));
    // Backward from the end: the estimate moves nothing, the steps back do it all.
    EXPECT_EQ(seekAndWatch(400, false), Landing(TAV_OK, 5u));
}

TEST_F(SeekFixture, AHeaderRateFarTooHighStillFindsTheTarget) {
    openAndHold(RecordingBuilder(canonicalHeader(999999999, 1)).records(40, 0, 100), false);
    EXPECT_EQ(seekAndWatch(3500, true), Landing(TAV_OK, 36u));
}

TEST_F(SeekFixture, ADamagedTagMetByTheScanGives24) {
    RecordingBuilder recording;
    recording.records(20, 0, 100);
    recording.patch(RecordingBuilder::recordPosition(8), "XXXXXX");
    openAndHold(recording, false);
    // The estimate for 850 ms lands on record 8.
    EXPECT_EQ(TavLib_FileReadSeek(handle, 850), TAV_INVALID_FILE_FORMAT);
    EXPECT_EQ(TavLib_GetFileError(handle), TAV_INVALID_FILE_FORMAT);
    // Seeking back to safe ground works again.
    EXPECT_EQ(seekAndWatch(0, true), Landing(TAV_OK, 1u));
}

TEST_F(SeekFixture, ARecordCutShortAtTheEndGives25WithoutTheEndHandling) {
    openAndHold(RecordingBuilder().records(5, 0, 100).cut(5000), false);
    // Record 4 is cut in its frame: its time record cannot be read.
    EXPECT_EQ(TavLib_FileReadSeek(handle, 350), TAV_END_OF_FILE);
    EXPECT_EQ(log.ends(), 0u);
}

TEST_F(SeekFixture, AfterAStopOrOnANotReadyHandleTheSeekIsRefused) {
    openAndHold(RecordingBuilder().records(3, 0, 100), true);
    ASSERT_EQ(TavLib_CaptureStop(handle), TAV_OK);
    EXPECT_EQ(TavLib_FileReadSeek(handle, 0), TAV_INVALID_STATE);
}

}  // namespace

namespace {

// A seek whose scan meets the end inside a record cut short (25, without
// the end handling) leaves the stream at that record's start: the next seek
// starts from a record boundary and lands as usual.
TEST_F(SeekFixture, AfterASeekEndedInsideARecordCutShortTheNextSeekStillLands) {
    openAndHold(RecordingBuilder().records(5, 0, 100).cut(2629), false);  // whole records 0 to 300
    EXPECT_EQ(TavLib_FileReadSeek(handle, uint64_t{1} << 40), kEnd);
    EXPECT_EQ(log.ends(), 0u);
    EXPECT_EQ(seekAndWatch(150, true), Landing(TAV_OK, 2u));
    EXPECT_EQ(TavLib_GetFileError(handle), 0);
}

}  // namespace
