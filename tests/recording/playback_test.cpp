// The playback reader through the exported API: opening a recording, the
// playback thread's delivery and pacing, pause and resume, the end of the
// file, damaged records, and the start and stop rules.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

#include "playback_log.h"
#include "support/recording_builder.h"
#include "tavrin.h"

namespace {

using namespace tavtest;

// With a single record, the head offset and the time length are both that record's offset, 500.
// The frame count is 7, the number the record carries, and not 1, the number of records in the
// file.
TEST_F(PlaybackFixture, AOneFrameRecordingPlaysItsFrameThenReportsTheEnd) {
    ASSERT_EQ(open(RecordingBuilder().record(500, 7)), TAV_OK);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(TavLib_GetFileHeadTimeOffset(handle), 500u);
    EXPECT_EQ(TavLib_GetFileTimeLength(handle), 500u);
    EXPECT_EQ(TavLib_GetFileFrames(handle), 7u);
    TavDateTime head{};
    TavLib_GetFileHeadDateTime(handle, &head);
    const TavDateTime expected = RecordingBuilder::dateTimeFor(7);
    EXPECT_EQ(std::memcmp(&head, &expected, sizeof head), 0);

    ASSERT_EQ(TavLib_CaptureStart(handle), TAV_OK);
    ASSERT_TRUE(log.waitEnds(1));
    EXPECT_EQ(log.seeds(), std::vector<uint32_t>{7});
    const std::vector<Delivery> frames = log.frames();
    EXPECT_EQ(frames[0].length, 10240);
    EXPECT_EQ(frames[0].device, handle);
    // At the end of the file the current-position getters still describe the last record
    // delivered.
    EXPECT_EQ(TavLib_GetFileCurrentTimeOffset(handle), 500u);
    EXPECT_EQ(TavLib_GetFileCurrentFrameNumber(handle), 7u);
    TavDateTime current{};
    TavLib_GetFileCurrentDateTime(handle, &current);
    EXPECT_EQ(std::memcmp(&current, &expected, sizeof current), 0);
    EXPECT_EQ(TavLib_GetFileError(handle), 0);
    EXPECT_EQ(TavLib_CaptureStop(handle), TAV_OK);
}

TEST_F(PlaybackFixture, DeliversEveryRecordAsRecordedFrameForFrame) {
    RecordingBuilder recording;
    std::vector<std::vector<uint8_t>> frames;
    for (uint32_t k = 0; k < 5; ++k) {
        // Each frame is made from a different value, so a frame repeated, skipped or swapped shows
        // when the bytes are compared.
        frames.push_back(makeRawFrame(1000 + k));
        recording.record(k * 10, k + 1, &frames.back());
    }
    // Set before the start, so that the bytes of the very first frame are kept too.
    log.keepBytes = true;
    ASSERT_EQ(open(recording), TAV_OK);
    TavLib_SetFileReadSpeed(handle, 0);
    ASSERT_EQ(TavLib_CaptureStart(handle), TAV_OK);
    ASSERT_TRUE(log.waitEnds(1));
    EXPECT_EQ(log.bytes(), frames);
}

// One call of the setup. Each flag replaces one argument with null, and the recording is held as a
// function so that building the static table builds no recordings.
struct SetupCase {
    const char* name;
    std::function<RecordingBuilder()> make;  // null: no file at all
    bool nullOut;
    bool nullFrameCallback;
    bool nullEndCallback;
    TavResult expected;
};

std::vector<uint8_t> bytesOf(size_t count, uint8_t value = 0x5A) { return std::vector<uint8_t>(count, value); }

// The recorder's header with `count` characters at `position` replaced by `with`.
std::string headerWith(size_t position, size_t count, const std::string& with) {
    // The replacement may differ in length from what it replaces. With a count of 0 nothing is
    // removed: " Z" at position 67 is inserted and makes the header two characters longer.
    const std::string header = canonicalHeader();
    return header.substr(0, position) + with + header.substr(position + count);
}

// The filler rows fix the border between two refusals: up to 10273 bytes after the header the data
// is too short and gives the I/O error, and from 10274 on it is read and refused for its format.
// The three null rows use a good recording, so only the null argument can be the cause.
const SetupCase kSetupCases[] = {
    {"missing_file", nullptr, false, false, false, TAV_FILE_IO_ERROR},
    {"empty_file", [] { return RecordingBuilder(""); }, false, false, false, TAV_INVALID_FILE_FORMAT},
    {"header_only", [] { return RecordingBuilder(); }, false, false, false, TAV_FILE_IO_ERROR},
    {"header_and_10000_bytes", [] { return RecordingBuilder().raw(bytesOf(10000)); }, false, false, false,
     TAV_FILE_IO_ERROR},
    {"header_and_10273_bytes", [] { return RecordingBuilder().raw(bytesOf(10273)); }, false, false, false,
     TAV_FILE_IO_ERROR},
    {"header_and_10274_bytes", [] { return RecordingBuilder().raw(bytesOf(10274)); }, false, false, false,
     TAV_INVALID_FILE_FORMAT},
    {"header_and_10300_bytes", [] { return RecordingBuilder().raw(bytesOf(10300)); }, false, false, false,
     TAV_INVALID_FILE_FORMAT},
    {"lower_case_hex", [] { return RecordingBuilder(headerWith(59, 1, "a")).records(2, 0, 100); }, false, false, false,
     TAV_INVALID_FILE_FORMAT},
    {"width_81", [] { return RecordingBuilder(headerWith(11, 2, "81")).records(2, 0, 100); }, false, false, false,
     TAV_INVALID_FILE_FORMAT},
    {"trailing_tag", [] { return RecordingBuilder(headerWith(67, 0, " Z")).records(2, 0, 100); }, false, false, false,
     TAV_INVALID_FILE_FORMAT},
    {"null_end_callback", [] { return RecordingBuilder().records(2, 0, 100); }, false, false, true, TAV_INVALID_VALUE},
    {"null_frame_callback", [] { return RecordingBuilder().records(2, 0, 100); }, false, true, false,
     TAV_INVALID_VALUE},
    {"null_out_handle", [] { return RecordingBuilder().records(2, 0, 100); }, true, false, false, TAV_INVALID_VALUE},
    {"one_and_a_half_records", [] { return RecordingBuilder().records(2, 0, 100).cut(5203); }, false, false, false,
     TAV_OK},
    {"whole_records", [] { return RecordingBuilder().records(10, 0, 100); }, false, false, false, TAV_OK},
};

class PlaybackSetup : public PlaybackFixture, public testing::WithParamInterface<SetupCase> {};

TEST_P(PlaybackSetup, OpensOrRefusesWithItsCode) {
    const SetupCase& c = GetParam();
    const std::string file = dir.path("case.y4m");
    if (c.make) {
        ASSERT_TRUE(c.make().writeTo(file));
    }
    // A marker that is never dereferenced. If it is still there after a refusal, the setup did not
    // write to the out pointer.
    TavDevice* const untouched = reinterpret_cast<TavDevice*>(0x1);
    TavDevice* out = untouched;
    const std::wstring path = widen(file);
    const TavResult result = TavLib_FileReadSetup(c.nullOut ? nullptr : &out, path.c_str(),
                                                  c.nullFrameCallback ? nullptr : &PlaybackLog::frameCallback,
                                                  c.nullEndCallback ? nullptr : &PlaybackLog::endCallback, &log);
    EXPECT_EQ(result, c.expected);
    // A refused case ends here, before the marker could be stored in the fixture's handle.
    if (result != TAV_OK) {
        EXPECT_EQ(out, untouched);
        return;
    }
    handle = out;
    // Two rows get this far. Ten whole records make 68 + 10 * 10406 = 104128 bytes and give 10;
    // one and a half records make 15677 bytes and give 1.
    EXPECT_EQ(TavLib_GetFileFrames(handle), c.make().size() >= 68 + 10 * 10406 ? 10u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlaybackSetup, testing::ValuesIn(kSetupCases),
                         [](const testing::TestParamInfo<SetupCase>& info) { return std::string(info.param.name); });

// The records are at 40 and 140, and the cut takes half of the second one's 10406 bytes. Length
// and frame count therefore come from the first record, and playing into the cut counts as a
// normal end without a file error.
TEST_F(PlaybackFixture, ARecordingCutShortCountsItsWholeRecordsOnly) {
    ASSERT_EQ(open(RecordingBuilder().records(2, 40, 100).cut(5203)), TAV_OK);
    EXPECT_EQ(TavLib_GetFileTimeLength(handle), 40u);
    EXPECT_EQ(TavLib_GetFileFrames(handle), 1u);
    TavLib_SetFileReadSpeed(handle, 0);
    ASSERT_EQ(TavLib_CaptureStart(handle), TAV_OK);
    ASSERT_TRUE(log.waitEnds(1));
    EXPECT_EQ(log.seeds(), std::vector<uint32_t>{1});
    EXPECT_EQ(TavLib_GetFileError(handle), 0);
}

// The expected spacing is 100 ms divided by the speed, except at speed 0, which means no waiting
// at all.
struct PacingCase {
    const char* name;
    double speed;
    double expectedSpacingMs;
};

class PlaybackPacing : public PlaybackFixture, public testing::WithParamInterface<PacingCase> {};

// Records 100 ms apart from offset 0; the first is delivered at once and
// every following one at its offset divided by the speed, the second
// included.
TEST_P(PlaybackPacing, DeliversAtTheRecordedOffsetsDividedByTheSpeed) {
    const PacingCase& c = GetParam();
    constexpr size_t kFrames = 8;
    ASSERT_EQ(open(RecordingBuilder().records(kFrames, 0, 100)), TAV_OK);
    TavLib_SetFileReadSpeed(handle, c.speed);
    // Taken before the start, so the limit on the first frame includes the time to get the thread
    // running.
    const Clock::time_point started = Clock::now();
    ASSERT_EQ(TavLib_CaptureStart(handle), TAV_OK);
    ASSERT_TRUE(log.waitEnds(1));
    const std::vector<Delivery> frames = log.frames();
    ASSERT_EQ(frames.size(), kFrames);
    EXPECT_LT(millisecondsBetween(started, frames[0].at), 200.0);
    for (size_t k = 0; k < kFrames; ++k) EXPECT_EQ(frames[k].seed, k + 1);
    for (size_t k = 1; k < kFrames; ++k) {
        // Measured from the first frame and not from the one before, so small delays cannot add up
        // unseen. At speed 2, frame index 7 is expected at 350 ms and accepted from 330 to 500 ms.
        const double fromFirst = millisecondsBetween(frames[0].at, frames[k].at);
        const double expected = c.expectedSpacingMs * static_cast<double>(k);
        // Generous: the first delivery itself may come late on a busy machine.
        EXPECT_GE(fromFirst, expected - 20.0) << "frame " << k;
        // At speed 0 this is the bound that matters: all eight frames must come within 150 ms of
        // the first.
        EXPECT_LE(fromFirst, expected + 150.0) << "frame " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Speeds, PlaybackPacing,
                         testing::Values(PacingCase{"speed_1", 1.0, 100.0}, PacingCase{"speed_2", 2.0, 50.0},
                                         PacingCase{"speed_0", 0.0, 0.0}),
                         [](const testing::TestParamInfo<PacingCase>& info) { return std::string(info.param.name); });

TEST_F(PlaybackFixture, OffsetsThatGoBackRestartThePacingInsteadOfStalling) {
    // A recorder that was started again in the middle writes offsets from 0 again.
    ASSERT_EQ(open(RecordingBuilder().records(3, 0, 100).records(3, 0, 100, 1)), TAV_OK);
    ASSERT_EQ(TavLib_CaptureStart(handle), TAV_OK);
    ASSERT_TRUE(log.waitEnds(1, 3s));
    const std::vector<Delivery> frames = log.frames();
    ASSERT_EQ(frames.size(), 6u);
    // The offsets are 0, 100, 200, 0, 100, 200. Each run takes 200 ms and the step back adds no
    // wait, so about 400 ms is expected.
    const double total = millisecondsBetween(frames[0].at, frames[5].at);
    EXPECT_GE(total, 380.0);
    EXPECT_LE(total, 900.0);
}

TEST_F(PlaybackFixture, PauseDropsTheHeldFrameAndResumeDeliversTheNextAtOnce) {
    // Offsets 0, 1000, 2000 and 3000, far enough apart for the pause to fall well inside the wait
    // for frame 2.
    ASSERT_EQ(open(RecordingBuilder().records(4, 0, 1000)), TAV_OK);
    ASSERT_EQ(TavLib_CaptureStart(handle), TAV_OK);
    ASSERT_TRUE(log.waitFrames(1));
    std::this_thread::sleep_for(100ms);  // the thread now holds frame 2 until its time
    TavLib_FileReadPause(handle);
    EXPECT_EQ(TavLib_GetFileReadPaused(handle), 1);
    std::this_thread::sleep_for(1100ms);  // frame 2's time passed while paused
    EXPECT_EQ(log.seeds(), std::vector<uint32_t>{1});
    EXPECT_EQ(TavLib_GetFileReadPaused(handle), 1);

    const Clock::time_point resumed = Clock::now();
    TavLib_FileReadResume(handle);
    EXPECT_EQ(TavLib_GetFileReadPaused(handle), 0);
    ASSERT_TRUE(log.waitFrames(2));
    const std::vector<Delivery> frames = log.frames();
    // Frame 2 had already been read when the pause dropped it, so playback goes on with the next
    // record and frame 2 is never delivered.
    EXPECT_EQ(frames[1].seed, 3u);
    EXPECT_LT(millisecondsBetween(resumed, frames[1].at), 300.0);  // its own time was 800 ms away
    // Pacing is measured from the frame delivered after the resume.
    ASSERT_TRUE(log.waitFrames(3));
    const double spacing = millisecondsBetween(frames[1].at, log.frames()[2].at);
    // Frame 4 is recorded 1000 ms after frame 3. If the pacing still counted from frame 1, it
    // would come about 1800 ms after the resume and break the upper bound.
    EXPECT_GE(spacing, 980.0);
    EXPECT_LE(spacing, 1200.0);
}

// Frame 2 is due at 5000 ms and the stop comes after about 50 ms. The stop cuts that wait short,
// delivers the frame early and returns only after that; record 3 is not delivered, and stopping
// does not count as reaching the end.
TEST_F(PlaybackFixture, StopDeliversTheFrameWaitingForItsTimeAndEndsTheThread) {
    ASSERT_EQ(open(RecordingBuilder().records(3, 0, 5000)), TAV_OK);
    ASSERT_EQ(TavLib_CaptureStart(handle), TAV_OK);
    ASSERT_TRUE(log.waitFrames(1));
    std::this_thread::sleep_for(50ms);
    const Clock::time_point stopping = Clock::now();
    EXPECT_EQ(TavLib_CaptureStop(handle), TAV_OK);
    EXPECT_LT(millisecondsBetween(stopping, Clock::now()), 1000.0);
    EXPECT_EQ(log.seeds(), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(log.ends(), 0u);
}

// A damaged recording and how its playback finishes. Each row of the table has either a file error
// and no end callback, or no error and one end callback; the test uses this to know what to wait
// for.
struct DamageCase {
    const char* name;
    std::function<RecordingBuilder()> make;
    std::vector<uint32_t> delivered;
    int32_t fileError;
    size_t ends;
};

// A complete but wrong tag is a format error, while a record with too few bytes left is taken as
// the end of the file. So "GARBAGE", long enough for a six-byte tag, gives the error, and "FRA"
// gives the end. The two cut rows leave 100 bytes of the third record, or all but its last 100.
const DamageCase kDamageCases[] = {
    {"corrupted_tag_in_the_middle",
     [] {
         // Record positions count from 0 and frame numbers from 1, so position 3 is frame 4 and
         // frames 1 to 3 are still delivered.
         RecordingBuilder recording;
         recording.records(6, 0, 10);
         return recording.patch(RecordingBuilder::recordPosition(3), "FRAMX\n");
     },
     {1, 2, 3},
     TAV_INVALID_FILE_FORMAT,
     0},
    {"sixth_tag_byte_is_not_examined",
     [] {
         RecordingBuilder recording;
         recording.records(3, 0, 10);
         return recording.patch(RecordingBuilder::recordPosition(1), "FRAME?");
     },
     {1, 2, 3},
     0,
     1},
    {"garbage_tag_after_the_last_record",
     [] { return RecordingBuilder().records(2, 0, 10).raw("GARBAGE"); },
     {1, 2},
     TAV_INVALID_FILE_FORMAT,
     0},
    {"partial_tag_at_the_end", [] { return RecordingBuilder().records(2, 0, 10).raw("FRA"); }, {1, 2}, 0, 1},
    {"record_cut_in_its_frame", [] { return RecordingBuilder().records(3, 0, 10).cut(10406 - 100); }, {1, 2}, 0, 1},
    {"record_cut_in_its_time_line", [] { return RecordingBuilder().records(3, 0, 10).cut(100); }, {1, 2}, 0, 1},
};

class PlaybackOfDamagedFiles : public PlaybackFixture, public testing::WithParamInterface<DamageCase> {};

TEST_P(PlaybackOfDamagedFiles, DeliversTheGoodRecordsThenStopsOrReachesTheEnd) {
    const DamageCase& c = GetParam();
    ASSERT_EQ(open(c.make()), TAV_OK);
    TavLib_SetFileReadSpeed(handle, 0);
    ASSERT_EQ(TavLib_CaptureStart(handle), TAV_OK);
    if (c.ends > 0) {
        ASSERT_TRUE(log.waitEnds(c.ends));
    } else {
        // No end callback comes after a damaged tag, so the error code is the only sign that the
        // thread has got there.
        ASSERT_TRUE(eventually([&] { return TavLib_GetFileError(handle) != 0; }));
    }
    // Time for a surplus frame or end callback to show up before the counts are compared.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(log.seeds(), c.delivered);
    EXPECT_EQ(TavLib_GetFileError(handle), c.fileError);
    EXPECT_EQ(log.ends(), c.ends);
    EXPECT_EQ(TavLib_CaptureStop(handle), TAV_OK);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlaybackOfDamagedFiles, testing::ValuesIn(kDamageCases),
                         [](const testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

TEST_F(PlaybackFixture, StartAndStopRules) {
    EXPECT_EQ(TavLib_CaptureStart(nullptr), TAV_NULL_POINTER);
    EXPECT_EQ(TavLib_CaptureStop(nullptr), TAV_NULL_POINTER);
    ASSERT_EQ(open(RecordingBuilder().records(3, 0, 10)), TAV_OK);
    EXPECT_EQ(TavLib_FileReadSeek(handle, 0), TAV_INVALID_STATE);  // before start
    EXPECT_EQ(TavLib_CaptureStop(handle), TAV_OK);                 // not started: nothing to do
    ASSERT_EQ(TavLib_CaptureStart(handle), TAV_OK);
    EXPECT_EQ(TavLib_CaptureStart(handle), TAV_OK);  // already started: nothing changes
    ASSERT_TRUE(log.waitEnds(1));
    EXPECT_EQ(TavLib_CaptureStop(handle), TAV_OK);
    EXPECT_EQ(TavLib_CaptureStop(handle), TAV_OK);
    // Stopped: the recording is closed and cannot play again.
    EXPECT_EQ(TavLib_CaptureStart(handle), TAV_INVALID_STATE);
    EXPECT_EQ(TavLib_FileReadSeek(handle, 0), TAV_INVALID_STATE);
    // Neither the two stops nor the refused calls after them added an end callback.
    EXPECT_EQ(log.ends(), 1u);
}

TEST_F(PlaybackFixture, TheEndCallbackIsCalledOnceAndASeekFromItLoopsTheRecording) {
    ASSERT_EQ(open(RecordingBuilder().records(3, 200, 10)), TAV_OK);
    std::atomic<int> seekResults{0};
    log.onEnd = [&](TavDevice* device, int count) {
        // The count starts at 1, so the first two ends seek back to offset 200 and the third
        // leaves the thread waiting at the end. That gives three passes and two successful seeks.
        if (count < 3 && TavLib_FileReadSeek(device, TavLib_GetFileHeadTimeOffset(device)) == TAV_OK) ++seekResults;
    };
    TavLib_SetFileReadSpeed(handle, 0);
    ASSERT_EQ(TavLib_CaptureStart(handle), TAV_OK);
    ASSERT_TRUE(log.waitEnds(3));
    std::this_thread::sleep_for(1200ms);  // longer than one slice of the end-of-file wait
    EXPECT_EQ(log.ends(), 3u);
    EXPECT_EQ(seekResults, 2);
    EXPECT_EQ(log.seeds(), (std::vector<uint32_t>{1, 2, 3, 1, 2, 3, 1, 2, 3}));
}

TEST_F(PlaybackFixture, FramesAndEndCallbacksComeOnThePlaybackThread) {
    ASSERT_EQ(open(RecordingBuilder().records(4, 0, 1)), TAV_OK);
    ASSERT_EQ(TavLib_CaptureStart(handle), TAV_OK);
    ASSERT_TRUE(log.waitEnds(1));
    const std::vector<Delivery> frames = log.frames();
    ASSERT_EQ(frames.size(), 4u);
    const std::thread::id playbackThread = frames[0].thread;
    EXPECT_NE(playbackThread, std::this_thread::get_id());
    for (const Delivery& d : frames) EXPECT_EQ(d.thread, playbackThread);
    // Comparing with a one-element list also checks that the end callback came just once.
    EXPECT_EQ(log.endThreads(), std::vector<std::thread::id>{playbackThread});
}

TEST_F(PlaybackFixture, StopFromInsideACallbackIsRefusedInsteadOfWaitingForItself) {
    // Frames 50 ms apart: the later ones come after the start has returned
    // (the first may come before the handle counts as capturing).
    ASSERT_EQ(open(RecordingBuilder().records(3, 0, 50)), TAV_OK);
    // -1 means that the callback has not run yet.
    std::atomic<int> fromFrame{-1};
    std::atomic<int> fromEnd{-1};
    // Each frame overwrites the result, so the value checked at the end is from the last frame,
    // about 100 ms after the first.
    log.onFrame = [&](TavDevice* device, const Delivery&) { fromFrame = TavLib_CaptureStop(device); };
    log.onEnd = [&](TavDevice* device, int) { fromEnd = TavLib_CaptureStop(device); };
    ASSERT_EQ(TavLib_CaptureStart(handle), TAV_OK);
    // The end callback comes after the last frame, so once its result is there the frame result is
    // final as well.
    ASSERT_TRUE(eventually([&] { return fromEnd != -1; }));
    EXPECT_EQ(fromFrame, TAV_INVALID_STATE);
    EXPECT_EQ(fromEnd, TAV_INVALID_STATE);
    EXPECT_EQ(log.frameCount(), 3u);
    // The refused stops changed nothing: all three frames came, and a stop from another thread
    // still works.
    EXPECT_EQ(TavLib_CaptureStop(handle), TAV_OK);
}

TEST_F(PlaybackFixture, ReleaseWhilePlayingStopsFirstAndNoCallbackFollows) {
    // About a second of playback, so the release after three frames falls in the middle of it.
    ASSERT_EQ(open(RecordingBuilder().records(200, 0, 5)), TAV_OK);
    ASSERT_EQ(TavLib_CaptureStart(handle), TAV_OK);
    ASSERT_TRUE(log.waitFrames(3));
    TavLib_Release(handle);
    handle = nullptr;
    const size_t delivered = log.frameCount();
    // Long enough for about 20 more records, had the thread gone on.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(log.frameCount(), delivered);
    // Had all 200 frames been delivered before the release, the comparison above would prove
    // nothing.
    EXPECT_LT(delivered, 200u);
}

TEST_F(PlaybackFixture, ReleaseWhilePausedOrAtTheEndOrNeverStarted) {
    // State 0 is released after a pause and state 1 while waiting at the end; state 2 has no
    // branch because it is never started.
    for (int state = 0; state < 3; ++state) {
        ASSERT_EQ(open(RecordingBuilder().records(3, 0, 1)), TAV_OK);
        if (state == 0) {
            ASSERT_EQ(TavLib_CaptureStart(handle), TAV_OK);
            TavLib_FileReadPause(handle);
        } else if (state == 1) {
            // The log is shared by all rounds, so the wait is for one end more than those already
            // counted.
            const size_t before = log.ends();
            ASSERT_EQ(TavLib_CaptureStart(handle), TAV_OK);
            ASSERT_TRUE(log.waitEnds(before + 1));
        }
        const Clock::time_point releasing = Clock::now();
        TavLib_Release(handle);
        handle = nullptr;
        // Well under the 1000 ms slices of the pause and end-of-file waits.
        EXPECT_LT(millisecondsBetween(releasing, Clock::now()), 900.0) << state;
    }
}

TEST_F(PlaybackFixture, SpeedIsKeptAndNegativeOrNotANumberIsIgnored) {
    ASSERT_EQ(open(RecordingBuilder().records(2, 0, 10)), TAV_OK);
    EXPECT_EQ(TavLib_GetFileReadSpeed(handle), 1.0);
    TavLib_SetFileReadSpeed(handle, 2.5);
    EXPECT_EQ(TavLib_GetFileReadSpeed(handle), 2.5);
    TavLib_SetFileReadSpeed(handle, -1.0);
    // Comparisons with NaN are false, so a plain test for a speed below zero would let it through;
    // it needs its own check to leave 2.5 in place.
    TavLib_SetFileReadSpeed(handle, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(TavLib_GetFileReadSpeed(handle), 2.5);
    // Zero is a valid speed, so the refusal begins just below it.
    TavLib_SetFileReadSpeed(handle, 0.0);
    EXPECT_EQ(TavLib_GetFileReadSpeed(handle), 0.0);
    TavLib_SetFileReadSpeed(nullptr, 1.0);
    EXPECT_EQ(TavLib_GetFileReadSpeed(nullptr), 0.0);
}

TEST(PlaybackGetters, ANullHandleGivesNeutralValues) {
    EXPECT_EQ(TavLib_GetFileTimeLength(nullptr), 0u);
    EXPECT_EQ(TavLib_GetFileHeadTimeOffset(nullptr), 0u);
    EXPECT_EQ(TavLib_GetFileCurrentTimeOffset(nullptr), 0u);
    EXPECT_EQ(TavLib_GetFileFrames(nullptr), 0u);
    EXPECT_EQ(TavLib_GetFileCurrentFrameNumber(nullptr), 0u);
    EXPECT_EQ(TavLib_GetFileReadPaused(nullptr), 0);
    EXPECT_EQ(TavLib_GetFileError(nullptr), 0);
    // Every field has its own nonzero value, so a getter that cleared or filled the structure
    // would change the first or last field checked below.
    TavDateTime untouched{1, 2, 3, 4, 5, 6, 7, 8};
    TavLib_GetFileHeadDateTime(nullptr, &untouched);
    TavLib_GetFileCurrentDateTime(nullptr, &untouched);
    EXPECT_EQ(untouched.wYear, 1);
    EXPECT_EQ(untouched.wMilliseconds, 8);
    // Pause and resume return nothing, so the test is only that they come back; the seek can
    // report the null handle through its result.
    TavLib_FileReadPause(nullptr);
    TavLib_FileReadResume(nullptr);
    EXPECT_EQ(TavLib_FileReadSeek(nullptr, 0), TAV_NULL_POINTER);
}

}  // namespace
