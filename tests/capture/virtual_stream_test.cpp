// The virtual camera's stream as an application sees it through capture:
// a recording played in a loop (paced or at the stream's rate), supplied
// frames, changing the source while streaming, and the checks of the
// streaming calls of the virtual camera.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "capture/capture_fixture.h"
#include "support/recording_builder.h"

namespace captest {
namespace {

using VirtualStream = CaptureTest;

// Captures until `count` frames have arrived and stops again.
std::vector<Delivery> captureFrames(TavDevice* handle, FrameLog& log, size_t count) {
    // EXPECT is used throughout because gtest's ASSERT macros return without a value and cannot
    // stand in a function that returns one. The list may be longer than `count`, as frames keep
    // arriving until the stop. The capture is stopped but not released.
    EXPECT_EQ(TavLib_CaptureSetup(handle, 0, &FrameLog::callback, &log), TAV_OK);
    EXPECT_EQ(TavLib_CaptureStart(handle), TAV_OK);
    EXPECT_TRUE(log.waitFor(count));
    EXPECT_EQ(TavLib_CaptureStop(handle), TAV_OK);
    return log.deliveries();
}

TEST_F(VirtualStream, PlaysARecordingInALoop) {
    tavtest::TempDir dir;
    tavtest::RecordingBuilder recording;
    recording.records(3, 0, 100);  // frames 1, 2, 3 carry TIME 1, 2, 3
    ASSERT_TRUE(recording.writeTo(dir.path("loop.y4m")));

    int32_t id = 0;
    TavDevice* handle = openCamera(id);
    // The last argument selects pacing: 0 here ignores the recorded times, while the paced test
    // below passes 1.
    ASSERT_EQ(TavVirtual_SetStreamRecording(id, dir.widePath("loop.y4m").c_str(), 0), TAV_OK);
    ASSERT_EQ(TavVirtual_SetStreamRate(id, 0, 0), TAV_OK);
    FrameLog& log = newLog();
    // Switched on before the capture starts, so that the bytes of the very first delivery are kept
    // too.
    log.keepBytes = true;
    const auto deliveries = captureFrames(handle, log, 9);
    const auto bytes = log.bytes();
    ASSERT_GE(deliveries.size(), 9u);
    for (size_t i = 0; i < 9; ++i) {
        // Nine deliveries are three full rounds of the loop: delivery 2 carries clock 3, and
        // delivery 3 is back at clock 1.
        EXPECT_EQ(deliveries[i].clock, i % 3 + 1) << "at delivery " << i;
        EXPECT_EQ(deliveries[i].length, kRawFrameBytes);
        // The frame bytes of the record, untouched.
        EXPECT_EQ(bytes[i], tavtest::makeRawFrame(static_cast<uint32_t>(i % 3 + 1)));
    }
}

TEST_F(VirtualStream, TheLoopStartsAgainAtADamagedOrPartialRecord) {
    struct Case {
        const char* name;
        bool damagedThird;
        bool cutLast;
    };
    for (const Case& c : {Case{"damaged tag", true, false}, Case{"partial record", false, true}}) {
        SCOPED_TRACE(c.name);
        tavtest::TempDir dir;
        tavtest::RecordingBuilder recording;
        recording.records(3, 0, 100);
        // Positions count from 0, so 2 is the third record. Its tag is overwritten in place and
        // the bytes around it stay as they were.
        if (c.damagedThird) recording.patch(tavtest::RecordingBuilder::recordPosition(2), "FRAMX");
        // Takes the last 100 bytes off the file, which leaves the third record too short while the
        // first two stay whole.
        if (c.cutLast) recording.cut(100);
        ASSERT_TRUE(recording.writeTo(dir.path("bad.y4m")));

        int32_t id = 0;
        TavDevice* handle = openCamera(id);
        ASSERT_EQ(TavVirtual_SetStreamRecording(id, dir.widePath("bad.y4m").c_str(), 0), TAV_OK);
        ASSERT_EQ(TavVirtual_SetStreamRate(id, 0, 0), TAV_OK);
        FrameLog& log = newLog();
        const auto deliveries = captureFrames(handle, log, 6);
        // The third record must not show up: the clocks run 1, 2, 1, 2, 1, 2. Skipping a loop
        // start or delivering the bad record would break the pattern at delivery 2.
        for (size_t i = 0; i < 6; ++i) EXPECT_EQ(deliveries[i].clock, i % 2 + 1) << "at delivery " << i;
        TavLib_Release(handle);
        // The handle was released by hand just above, so the fixture must no longer hold it when
        // it cleans up.
        forget(handle);
        TavVirtual_Unplug(id);
    }
}

TEST_F(VirtualStream, APacedRecordingKeepsItsRecordedIntervals) {
    tavtest::TempDir dir;
    tavtest::RecordingBuilder recording;
    // Each record takes a time in milliseconds and a clock value. The gaps are 300 ms and 600 ms,
    // unequal on purpose so that a fixed frame rate could not pass for recorded pacing.
    recording.record(1000, 1).record(1300, 2).record(1900, 3);
    ASSERT_TRUE(recording.writeTo(dir.path("paced.y4m")));

    int32_t id = 0;
    TavDevice* handle = openCamera(id);
    ASSERT_EQ(TavVirtual_SetStreamRecording(id, dir.widePath("paced.y4m").c_str(), 1), TAV_OK);
    // No recorded interval exists between the last record and the first of the next round, so the
    // stream rate fills it: 10/1 is 10 frames a second.
    ASSERT_EQ(TavVirtual_SetStreamRate(id, 10, 1), TAV_OK);  // 100 ms from the last record to the first
    FrameLog& log = newLog();
    // Four deliveries cover one round and the restart; the fifth is spare.
    const auto d = captureFrames(handle, log, 5);
    ASSERT_GE(d.size(), 5u);
    auto ms = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
    };
    EXPECT_EQ(d[0].clock, 1u);
    EXPECT_EQ(d[3].clock, 1u);
    // The limits are loose because threads wake late on a busy machine: a little room below the
    // nominal time and much more above it.
    EXPECT_GE(ms(d[0].at, d[1].at), 250);  // 300 ms recorded
    EXPECT_LE(ms(d[0].at, d[1].at), 600);
    EXPECT_GE(ms(d[1].at, d[2].at), 500);  // 600 ms recorded
    EXPECT_LE(ms(d[1].at, d[2].at), 900);
    EXPECT_GE(ms(d[2].at, d[3].at), 60);  // one frame at 10 fps
    EXPECT_LE(ms(d[2].at, d[3].at), 350);
}

TEST_F(VirtualStream, AReplayCameraIsOneCall) {
    tavtest::TempDir dir;
    tavtest::RecordingBuilder recording;
    recording.records(2, 0, 50);
    ASSERT_TRUE(recording.writeTo(dir.path("replay.y4m")));
    int32_t id = 0;
    // Plugging the camera and giving it the recording are one step here; no source or rate is set
    // afterwards.
    ASSERT_EQ(TavVirtual_PlugReplayCamera(dir.widePath("replay.y4m").c_str(), &id), TAV_OK);
    TavDevice* handle = openOnly(id);
    ASSERT_NE(handle, nullptr);
    FrameLog& log = newLog();
    const auto deliveries = captureFrames(handle, log, 3);
    EXPECT_EQ(deliveries[0].clock, 1u);
    EXPECT_EQ(deliveries[1].clock, 2u);
    // With two records the third delivery is the first one again, so a replay camera loops without
    // being asked to.
    EXPECT_EQ(deliveries[2].clock, 1u);
}

TEST_F(VirtualStream, AFileThatIsNoRecordingIsRefused) {
    tavtest::TempDir dir;
    const std::string header = tavtest::canonicalHeader();
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;  // empty with `missing`
        bool missing;
        TavResult result;
    };
    // Builds a file from a header line and one record. Whatever a case does not pass in is well
    // formed, so the part it names is the sole reason for the refusal.
    auto withRecord = [&](const std::string& line, const char* tag = "FRAME\n") {
        tavtest::RecordingBuilder b(line);
        b.record(0, 1, nullptr, tag);
        return b.bytes();
    };
    // The long header is 10 characters, 1100 fillers and a line feed, 1111 in all and so past
    // 1024. The header case drops just the final line feed, and the record case drops one byte,
    // enough to leave no whole record.
    const Case cases[] = {
        {"missing", {}, true, TAV_FILE_IO_ERROR},
        {"empty", {}, false, TAV_INVALID_FILE_FORMAT},
        {"not YUV4MPEG2", withRecord("MPEG2YUV4 W80 H65\n"), false, TAV_INVALID_FILE_FORMAT},
        {"header without its line feed", std::vector<uint8_t>(header.begin(), header.end() - 1), false,
         TAV_INVALID_FILE_FORMAT},
        {"header longer than 1024", withRecord("YUV4MPEG2 " + std::string(1100, 'x') + "\n"), false,
         TAV_INVALID_FILE_FORMAT},
        {"no whole record", tavtest::RecordingBuilder().records(1, 0, 0).cut(1).bytes(), false,
         TAV_INVALID_FILE_FORMAT},
        {"first tag damaged", withRecord(header, "FRAMX\n"), false, TAV_INVALID_FILE_FORMAT},
    };
    // Ids start at 1 and go up by one per plugged camera. They are not used again after an unplug,
    // so a camera left behind by a refused call would show as a gap.
    int32_t nextId = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.path("case.y4m");
        // Each case uses the same path, so the file of the case before must go first; for
        // "missing" nothing is written in its place.
        std::remove(path.c_str());
        if (!c.missing) {
            ASSERT_TRUE(tavtest::RecordingBuilder("").raw(c.bytes).writeTo(path));
        }
        int32_t id = -1;
        EXPECT_EQ(TavVirtual_PlugReplayCamera(tavtest::widen(path).c_str(), &id), c.result);
        // The output keeps its start value when the call fails.
        EXPECT_EQ(id, -1);
        // No camera was plugged for the bad file: the next one gets the next id.
        const int32_t camera = plugThermal();
        EXPECT_EQ(camera, nextId++);
        // The same file goes through the second way of loading a recording, which must refuse it
        // with the same result.
        EXPECT_EQ(TavVirtual_SetStreamRecording(camera, tavtest::widen(path).c_str(), 1), c.result);
        TavVirtual_Unplug(camera);
    }
    EXPECT_EQ(TavVirtual_PlugReplayCamera(nullptr, nullptr), TAV_NULL_POINTER);
    // The unknown id decides the result here, not the file name.
    EXPECT_EQ(TavVirtual_SetStreamRecording(77, L"x", 0), TAV_DEVICE_NOT_FOUND);
}

TEST_F(VirtualStream, ANewSourceTakesOverWhileStreaming) {
    int32_t id = 0;
    const auto first = numberedFrames(2);
    // Two frames, numbers 0 and 1, repeated without end; waiting for four below means they have
    // been played at least twice.
    TavDevice* handle = openSupplying(id, first, kRawFrameBytes, true);
    FrameLog& log = newLog();
    ASSERT_EQ(TavLib_CaptureSetup(handle, 0, &FrameLog::callback, &log), TAV_OK);
    ASSERT_EQ(TavLib_CaptureStart(handle), TAV_OK);
    ASSERT_TRUE(log.waitFor(4));

    auto second = numberedFrames(8);
    // Frames are numbered from 0, so cutting five frames off the front leaves numbers that the
    // first source never sends. A delivery's first word thus tells its source.
    second.erase(second.begin(), second.begin() + 5 * kRawFrameBytes);  // frames 5, 6, 7
    ASSERT_EQ(TavVirtual_SetStreamFrames(id, second.data(), kRawFrameBytes, 3, 0), TAV_OK);
    const size_t switched = log.count();
    ASSERT_TRUE(log.waitFor(switched + 3));
    std::this_thread::sleep_for(100ms);  // supplied once: then nothing more
    ASSERT_EQ(TavLib_CaptureStop(handle), TAV_OK);

    const auto d = log.deliveries();
    ASSERT_GE(d.size(), 3u);
    // The last three are the new frames, once, in order.
    EXPECT_EQ(d[d.size() - 3].firstWord, 5u);
    EXPECT_EQ(d[d.size() - 2].firstWord, 6u);
    EXPECT_EQ(d[d.size() - 1].firstWord, 7u);
    // All deliveries before the last three must be from the old source, so once the new one has
    // begun no old frame may follow.
    for (size_t i = 0; i + 3 < d.size(); ++i) EXPECT_LT(d[i].firstWord, 2u);
}

TEST_F(VirtualStream, TheStreamingCallsCheckTheirArguments) {
    const int32_t id = plugThermal();
    const auto frames = numberedFrames(1);
    struct FramesCase {
        const unsigned char* frames;
        uint32_t length;
        uint32_t count;
        TavResult result;
    };
    // A frame may be up to 1048576 bytes (1 << 20), and one byte more is refused. So are 257
    // frames of that size, 269484032 bytes together. The buffer behind these cases holds a single
    // frame, so the sizes must be refused before the data is read.
    for (const FramesCase& c : {FramesCase{nullptr, 10, 1, TAV_NULL_POINTER}, FramesCase{frames.data(), 0, 1, TAV_INVALID_VALUE},
                                FramesCase{frames.data(), 10, 0, TAV_INVALID_VALUE},
                                FramesCase{frames.data(), (1u << 20) + 1, 1, TAV_INVALID_VALUE},
                                FramesCase{frames.data(), 1u << 20, 257, TAV_INVALID_VALUE},
                                FramesCase{frames.data(), 10240, 1, TAV_OK}}) {
        EXPECT_EQ(TavVirtual_SetStreamFrames(id, c.frames, c.length, c.count, 0), c.result) << c.length << " " << c.count;
    }
    EXPECT_EQ(TavVirtual_SetStreamFrames(99, frames.data(), 10, 1, 0), TAV_DEVICE_NOT_FOUND);

    struct RateCase {
        uint32_t numerator, denominator;
        TavResult result;
    };
    // A zero denominator is accepted together with a zero numerator but not with 1. The upper
    // limit is tested on both sides, 100000 and 100001, and 1/3600 shows that one frame an hour is
    // still allowed.
    for (const RateCase& c : {RateCase{0, 0, TAV_OK}, RateCase{259, 30, TAV_OK}, RateCase{1, 0, TAV_INVALID_VALUE},
                              RateCase{100000, 1, TAV_OK}, RateCase{100001, 1, TAV_INVALID_VALUE},
                              RateCase{1, 3600, TAV_OK}}) {
        EXPECT_EQ(TavVirtual_SetStreamRate(id, c.numerator, c.denominator), c.result)
            << c.numerator << "/" << c.denominator;
    }

    struct FaultCase {
        int32_t id;
        int32_t point;
        int32_t status;
        TavResult result;
    };
    const int32_t fail = kFail;
    // Which id is allowed depends on the point: GRAPH_CREATE takes 0 and refuses a camera's id,
    // while GRAPH_RUN needs a camera, with 0 an invalid value and 99 not found. The status depends
    // on it too: 1 is accepted for GRAPH_RUN but refused for GRAPH_STOP, which accepts 0.
    for (const FaultCase& c : {FaultCase{0, 0, fail, TAV_INVALID_VALUE}, FaultCase{0, 13, fail, TAV_INVALID_VALUE},
                               FaultCase{0, TAV_VIRTUAL_GRAPH_CREATE, fail, TAV_OK},
                               FaultCase{id, TAV_VIRTUAL_GRAPH_CREATE, fail, TAV_INVALID_VALUE},
                               FaultCase{0, TAV_VIRTUAL_GRAPH_RUN, fail, TAV_INVALID_VALUE},
                               FaultCase{99, TAV_VIRTUAL_GRAPH_RUN, fail, TAV_DEVICE_NOT_FOUND},
                               FaultCase{id, TAV_VIRTUAL_GRAPH_RUN, 1, TAV_OK},
                               FaultCase{id, TAV_VIRTUAL_GRAPH_STOP, 1, TAV_INVALID_VALUE},
                               FaultCase{id, TAV_VIRTUAL_GRAPH_CONNECT, 2, TAV_INVALID_VALUE},
                               FaultCase{id, TAV_VIRTUAL_GRAPH_STOP, 0, TAV_OK}}) {
        EXPECT_EQ(TavVirtual_SetGraphFault(c.id, c.point, c.status), c.result) << c.id << " " << c.point;
    }

    TavVirtualScene scene;
    TavVirtual_DefaultScene(&scene, 1);
    // The scene is otherwise the default one, so warmUp alone is the cause of the refusal.
    scene.warmUp = 2;
    EXPECT_EQ(TavVirtual_SetStreamScene(id, &scene), TAV_INVALID_VALUE);
    EXPECT_EQ(TavVirtual_SetStreamScene(id, nullptr), TAV_NULL_POINTER);
    EXPECT_EQ(TavVirtual_GetStreamInfo(id, nullptr), TAV_NULL_POINTER);
    TavVirtualStreamInfo info;
    // A valid output pointer is passed, which leaves the unknown id as the only thing wrong.
    EXPECT_EQ(TavVirtual_GetStreamInfo(99, &info), TAV_DEVICE_NOT_FOUND);
    EXPECT_EQ(TavVirtual_PlugSceneCamera(1, nullptr), TAV_NULL_POINTER);
}

TEST_F(VirtualStream, ResetClearsTheGraphFaults) {
    // Set for id 0, so it is tied to no camera and could still affect the one plugged after the
    // reset.
    ASSERT_EQ(TavVirtual_SetGraphFault(0, TAV_VIRTUAL_GRAPH_CREATE, kFail), TAV_OK);
    TavVirtual_Reset();
    int32_t id = 0;
    TavDevice* handle = openCamera(id);
    FrameLog& log = newLog();
    // This setup would fail if the creation fault had outlived the reset.
    EXPECT_EQ(TavLib_CaptureSetup(handle, 0, &FrameLog::callback, &log), TAV_OK);
}

}  // namespace
}  // namespace captest
