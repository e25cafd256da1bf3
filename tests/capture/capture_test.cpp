// Live capture through the exported API against virtual cameras: frame
// delivery, the state table of set-up, start, stop and release, the
// platform failures of the capture graph and what each leaves behind.
#include <gtest/gtest.h>

#include <set>

#include <thread>

#include "capture/capture_fixture.h"
#include "support/recording_builder.h"

namespace captest {
namespace {

// The tests open a virtual camera through the fixture, set up and start capture with a FrameLog as
// context, and judge the outcome by the log, the returned result, the handle's host error and the
// camera's own stream info. Faults are planted in the virtual camera before the call they are
// meant for and taken back where the test goes on. The fixture releases its handles at the end, so
// a test that releases one itself also calls forget, and one that got a handle elsewhere passes it
// to keep. Logs come from newLog, because a handle may still capture when the test body ends.
constexpr int32_t kNotFound = static_cast<int32_t>(0x80040216);    // the pin search found nothing
constexpr int32_t kBadPointer = static_cast<int32_t>(0x80004003);  // no capture filter to add
// The host error of a stop called from inside the frame callback, which would otherwise wait for
// itself.
constexpr int32_t kDeadlock = static_cast<int32_t>(0x8007046B);
// The host error of a start while another graph streams from the same camera.
constexpr int32_t kBusy = static_cast<int32_t>(0x800700AA);

using Capture = CaptureTest;

TEST_F(Capture, DeliversEveryFrameFromTheCamerasOwnBufferOnAnotherThread) {
    constexpr uint32_t kFrames = 25;
    const auto frames = numberedFrames(kFrames);
    int32_t id = 0;
    // Supplied once and not in a loop, so that exactly 25 frames must arrive and delivery i must
    // carry i in its first word.
    TavDevice* handle = openSupplying(id, frames, kRawFrameBytes, false);
    FrameLog& log = newLog();
    ASSERT_EQ(TavLib_CaptureSetup(handle, 0, &FrameLog::callback, &log), TAV_OK);
    ASSERT_EQ(TavLib_CaptureStart(handle), TAV_OK);
    ASSERT_TRUE(log.waitFor(kFrames));
    std::this_thread::sleep_for(100ms);  // a frame too many would show now
    ASSERT_EQ(TavLib_CaptureStop(handle), TAV_OK);

    const auto deliveries = log.deliveries();
    ASSERT_EQ(deliveries.size(), kFrames);
    // Read after the stop, when the camera no longer changes its counters or its last frame.
    const TavVirtualStreamInfo info = streamInfo(id);
    EXPECT_EQ(info.framesDelivered, kFrames);
    for (uint32_t i = 0; i < kFrames; ++i) {
        const Delivery& d = deliveries[i];
        EXPECT_EQ(d.firstWord, i) << "frames out of order or lost";
        EXPECT_EQ(d.length, kRawFrameBytes);
        EXPECT_EQ(d.device, handle);
        EXPECT_EQ(d.context, &log);
        EXPECT_NE(d.thread, std::this_thread::get_id());
        // One thread delivers all frames, which is why the log's order can be compared with the
        // frame numbers.
        EXPECT_EQ(d.thread, deliveries[0].thread);
        // The callback got the camera's own memory, not a copy (over V4L2:
        // one of the driver's mapped buffers, over DirectShow: one of the
        // source filter's samples, below).
        if (!tavrin_test::kOverV4l2 && !tavrin_test::kOverDshow) {
            // The last frame's address is compared with that of all 25 deliveries, so the virtual
            // camera has to reuse a single buffer.
            EXPECT_EQ(d.frame, info.lastFrame);
        }
    }
    if (tavrin_test::kOverV4l2 || tavrin_test::kOverDshow) {
        // A set keeps each address once: 25 deliveries out of four reused buffers leave at most
        // four entries.
        std::set<const unsigned char*> buffers;
        for (const Delivery& d : deliveries) buffers.insert(d.frame);
        EXPECT_LE(buffers.size(), 4u) << "frames come from the four mapped buffers, not from copies";
        // The sample flags checked below are left out on these two backends.
        return;
    }
    // The receiver leaves each sample without times, as a sync point and
    // a discontinuity.
    EXPECT_EQ(info.lastTimesCleared, 1);
    EXPECT_EQ(info.lastSyncPoint, 1);
    EXPECT_EQ(info.lastDiscontinuity, 1);
}

TEST_F(Capture, DeliversWhateverLengthTheSampleHolds) {
    // One byte is too short for a first word, so the log enters 0 for it; 10239 is one byte less
    // than a raw frame, and 12000 is more than one.
    for (uint32_t length : {1u, 100u, 10239u, 12000u}) {
        SCOPED_TRACE(length);
        // A V4L2 buffer (a sample of the source filter's allocator) holds
        // the format's 10240 bytes; the driver flags a longer payload as
        // damaged.
        if ((tavrin_test::kOverV4l2 || tavrin_test::kOverDshow) && length > static_cast<uint32_t>(kRawFrameBytes)) continue;
        const auto frames = numberedFrames(3, length);
        int32_t id = 0;
        TavDevice* handle = openSupplying(id, frames, length, false);
        FrameLog& log = newLog();
        ASSERT_EQ(TavLib_CaptureSetup(handle, 0, &FrameLog::callback, &log), TAV_OK);
        ASSERT_EQ(TavLib_CaptureStart(handle), TAV_OK);
        ASSERT_TRUE(log.waitFor(3));
        ASSERT_EQ(TavLib_CaptureStop(handle), TAV_OK);
        for (const Delivery& d : log.deliveries()) EXPECT_EQ(d.length, static_cast<int32_t>(length));
        // Each length gets a camera of its own, so handle and camera are given up within the
        // round; forget keeps the fixture from releasing the handle a second time.
        TavLib_Release(handle);
        forget(handle);
        TavVirtual_Unplug(id);
    }
}

TEST_F(Capture, StreamsTheSceneAtTheCamerasRate) {
    int32_t id = 0;
    TavDevice* handle = openCamera(id);  // the synthetic scene at 259/30
    FrameLog& log = newLog();
    ASSERT_EQ(TavLib_CaptureSetup(handle, 0, &FrameLog::callback, &log), TAV_OK);
    ASSERT_EQ(TavLib_CaptureStart(handle), TAV_OK);
    // A rate of 259/30 is about 8.63 frames a second, which gives 12.95 in 1.5 seconds. The bounds
    // of 6 and 20 leave room for a slow start or a busy machine.
    std::this_thread::sleep_for(1500ms);
    ASSERT_EQ(TavLib_CaptureStop(handle), TAV_OK);

    const auto deliveries = log.deliveries();
    // Asserted, not just expected: first and last delivery are read below, and the division by the
    // count less one needs at least two.
    ASSERT_GE(deliveries.size(), 6u);  // about 13 in 1.5 s
    EXPECT_LE(deliveries.size(), 20u);
    // The camera's clock between the first and the last frame: about
    // 115.8 ms per frame.
    const double perFrame = static_cast<double>(deliveries.back().clock - deliveries.front().clock) /
                            static_cast<double>(deliveries.size() - 1);
    // 13 frames have 12 intervals between them, so a clock difference of 1390 gives 1390 / 12, or
    // about 115.8. This measures the camera's own clock and not the arrival times, which depend on
    // scheduling.
    EXPECT_GT(perFrame, 90.0);
    EXPECT_LT(perFrame, 160.0);
    for (const Delivery& d : deliveries) EXPECT_EQ(d.length, kRawFrameBytes);
}

TEST_F(Capture, StartTwiceAndStopWhenStoppedChangeNothing) {
    int32_t id = 0;
    TavDevice* handle = openSupplying(id, numberedFrames(4), kRawFrameBytes, true);
    FrameLog& log = newLog();
    ASSERT_EQ(TavLib_CaptureSetup(handle, 0, &FrameLog::callback, &log), TAV_OK);
    // Not capturing yet: a stop is nothing to do, even with a graph that
    // could not stop.
    ASSERT_EQ(TavVirtual_SetGraphFault(id, TAV_VIRTUAL_GRAPH_STOP, kFail), TAV_OK);
    // The planted failure would show as a platform error if this call reached the graph.
    EXPECT_EQ(TavLib_CaptureStop(handle), TAV_OK);
    ASSERT_EQ(TavVirtual_SetGraphFault(id, TAV_VIRTUAL_GRAPH_STOP, 0), TAV_OK);

    ASSERT_EQ(TavLib_CaptureStart(handle), TAV_OK);
    ASSERT_TRUE(log.waitFor(3));
    // Already capturing: the graph is not asked again (a run would fail now).
    ASSERT_EQ(TavVirtual_SetGraphFault(id, TAV_VIRTUAL_GRAPH_RUN, kFail), TAV_OK);
    EXPECT_EQ(TavLib_CaptureStart(handle), TAV_OK);
    // A start that finds the capture running must also leave no error on the handle, although a
    // run of the graph would have failed.
    EXPECT_EQ(TavLib_GetHostError(handle), 0);
    const size_t before = log.count();
    // Counted from the reading just taken, since frames from before the second start prove nothing
    // about the stream after it.
    EXPECT_TRUE(log.waitFor(before + 3)) << "the second start disturbed the stream";
    EXPECT_EQ(streamInfo(id).streaming, 1);

    EXPECT_EQ(TavLib_CaptureStop(handle), TAV_OK);
    // Planted only after the stop that really ended the stream; the second stop must return
    // without meeting it.
    ASSERT_EQ(TavVirtual_SetGraphFault(id, TAV_VIRTUAL_GRAPH_STOP, kFail), TAV_OK);
    EXPECT_EQ(TavLib_CaptureStop(handle), TAV_OK);
    expectQuiet(log);
}

TEST_F(Capture, RecordsTheFrameRateOfTheRateMode) {
    struct Case {
        int32_t rateMode;
        int32_t denominator;
    };
    // Only mode 1 selects the denominator 10, or 25.9 frames a second. The modes 0, 2 and -1 all
    // give 30, so an unknown mode is not refused but takes the slower rate.
    for (const Case& c : {Case{1, 10}, Case{0, 30}, Case{2, 30}, Case{-1, 30}}) {
        SCOPED_TRACE(c.rateMode);
        int32_t id = 0;
        TavDevice* handle = openCamera(id);
        // Numerator and denominator stay 0 until a set-up records them. Capture is never started
        // here, so the values read afterwards come from the set-up alone.
        EXPECT_EQ(TavLib_GetFrameRateNumerator(handle), 0);
        EXPECT_EQ(TavLib_GetFrameRateDenominator(handle), 0);
        FrameLog& log = newLog();
        ASSERT_EQ(TavLib_CaptureSetup(handle, c.rateMode, &FrameLog::callback, &log), TAV_OK);
        EXPECT_EQ(TavLib_GetFrameRateNumerator(handle), 259);
        EXPECT_EQ(TavLib_GetFrameRateDenominator(handle), c.denominator);
        TavLib_Release(handle);
        forget(handle);
        TavVirtual_Unplug(id);
    }
}

TEST_F(Capture, ASecondSetUpIsRefusedButRecordsItsRate) {
    int32_t id = 0;
    TavDevice* handle = openSupplying(id, numberedFrames(4), kRawFrameBytes, true);
    FrameLog& first = newLog();
    FrameLog& second = newLog();
    ASSERT_EQ(TavLib_CaptureSetup(handle, 0, &FrameLog::callback, &first), TAV_OK);
    EXPECT_EQ(TavLib_GetFrameRateDenominator(handle), 30);
    // The refusal comes after the rate is recorded: the denominator goes from 30 to 10 although
    // the graph, its callback and its context stay those of the first set-up.
    EXPECT_EQ(TavLib_CaptureSetup(handle, 1, &FrameLog::callback, &second), TAV_INVALID_STATE);
    EXPECT_EQ(TavLib_GetFrameRateNumerator(handle), 259);
    EXPECT_EQ(TavLib_GetFrameRateDenominator(handle), 10);

    // The capture is the one set up first.
    ASSERT_EQ(TavLib_CaptureStart(handle), TAV_OK);
    ASSERT_TRUE(first.waitFor(3));
    ASSERT_EQ(TavLib_CaptureStop(handle), TAV_OK);
    // The second log was only ever handed to a refused set-up, so a frame in it would mean that
    // the refusal had replaced the context.
    EXPECT_EQ(second.count(), 0u);
    // Also while capturing and after a stop.
    EXPECT_EQ(TavLib_CaptureSetup(handle, 0, &FrameLog::callback, &second), TAV_INVALID_STATE);
    // Mode 0 brings the denominator back from 10 to 30, again through a call that is refused.
    EXPECT_EQ(TavLib_GetFrameRateDenominator(handle), 30);
}

TEST_F(Capture, StartNeedsASetUp) {
    int32_t id = 0;
    TavDevice* handle = openCamera(id);
    EXPECT_EQ(TavLib_CaptureStart(handle), TAV_INVALID_STATE);
    // Without a set-up a start is an error of state, while a stop has nothing to do and succeeds.
    EXPECT_EQ(TavLib_CaptureStop(handle), TAV_OK);  // not capturing
    EXPECT_EQ(TavLib_CaptureStart(nullptr), TAV_NULL_POINTER);
    EXPECT_EQ(TavLib_CaptureStop(nullptr), TAV_NULL_POINTER);
    EXPECT_EQ(streamInfo(id).framesDelivered, 0u);
}

TEST_F(Capture, SetUpAsksTheCameraWhetherItStreamsFirst) {
    struct Case {
        // What the camera answers when asked whether it streams; 0 lets the set-up go on.
        const char* name;
        uint8_t streamActive;
        int32_t requestStatus;  // of the stream-active read; 0: it works
        TavResult result;
        int32_t hostError;
    };
    const Case cases[] = {
        {"camera streams already", 1, 0, TAV_INVALID_STATE, 0},
        {"any non-zero flag", 0x80, 0, TAV_INVALID_STATE, 0},
        {"read answers not ready", 0, kNotReady, TAV_DEVICE_NOT_READY, kNotReady},
        {"read fails", 0, kFail, TAV_PLATFORM_ERROR, kFail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t id = 0;
        TavDevice* handle = openCamera(id);
        // Set in all cases, also those whose read fails, where the flag is 0 and the refusal can
        // only come from the failed request.
        ASSERT_EQ(TavVirtual_SetStreamActive(id, c.streamActive), TAV_OK);
        if (c.requestStatus != 0) {
            // Not taken back later, yet the second set-up of the round must succeed, so the
            // failure may only meet the first attempt.
            ASSERT_EQ(TavVirtual_FailRequests(id, 2, 1, c.requestStatus), TAV_OK);
        }
        // Taken once the camera is open, so that any difference after the refused set-up is due to
        // that set-up.
        const uint32_t objects = TavVirtual_LiveObjects();
        FrameLog& log = newLog();
        EXPECT_EQ(TavLib_CaptureSetup(handle, 1, &FrameLog::callback, &log), c.result);
        EXPECT_EQ(TavLib_GetHostError(handle), tavrin_test::reportedStatus(c.hostError));
        // Mode 1 gives 10. The rate is recorded before the camera is asked, so it stays even when
        // the answer ends the set-up.
        EXPECT_EQ(TavLib_GetFrameRateDenominator(handle), 10);  // recorded all the same
        EXPECT_EQ(TavVirtual_LiveObjects(), objects) << "a graph was built";
        // A refused set-up must not count as one: the start finds the same state as if none had
        // been tried.
        EXPECT_EQ(TavLib_CaptureStart(handle), TAV_INVALID_STATE);

        // Once the camera answers that it does not stream, set-up works.
        ASSERT_EQ(TavVirtual_SetStreamActive(id, 0), TAV_OK);
        // The same handle is used again, which shows that the refusal left nothing on it that
        // blocks a later attempt.
        EXPECT_EQ(TavLib_CaptureSetup(handle, 1, &FrameLog::callback, &log), TAV_OK);
        TavLib_Release(handle);
        forget(handle);
        TavVirtual_Unplug(id);
    }
}

TEST_F(Capture, SetUpRefusesANullCallbackAndAPlaybackHandle) {
    FrameLog& log = newLog();
    EXPECT_EQ(TavLib_CaptureSetup(nullptr, 0, &FrameLog::callback, &log), TAV_NULL_POINTER);

    int32_t id = 0;
    TavDevice* handle = openCamera(id);
    // Mode 1 would have recorded 10, so the denominator of 0 read next shows that the null
    // callback is refused before the rate is stored. Refusals for reasons of state behave the
    // other way round.
    EXPECT_EQ(TavLib_CaptureSetup(handle, 1, nullptr, &log), TAV_NULL_POINTER);
    EXPECT_EQ(TavLib_GetFrameRateDenominator(handle), 0) << "a refused argument changed the handle";
    // The argument check also comes before the request for the stream-active flag, so no request
    // reaches the camera.
    EXPECT_EQ(TavVirtual_GetRequestCount(id), 0u) << "the camera was asked";

    // A playback handle keeps its recording's rate and has no camera.
    tavtest::TempDir dir;
    // The header's 25 and 1 are the rate that the playback handle must still report after the
    // refused set-up.
    tavtest::RecordingBuilder recording(tavtest::canonicalHeader(25, 1));
    recording.records(3, 0, 40);
    ASSERT_TRUE(recording.writeTo(dir.path("clip.y4m")));
    TavDevice* playback = nullptr;
    ASSERT_EQ(TavLib_FileReadSetup(&playback, dir.widePath("clip.y4m").c_str(), &FrameLog::callback,
                                   [](TavDevice*, void*) {}, &log),
              TAV_OK);
    // This handle did not come from the fixture's own open, so it is handed over for release at
    // the end of the test.
    keep(playback);
    // On a camera handle mode 1 would record 259 over 10 even if refused; a playback handle must
    // be turned away before that, or its rate of 25 over 1 would be lost.
    EXPECT_EQ(TavLib_CaptureSetup(playback, 1, &FrameLog::callback, &log), TAV_INVALID_STATE);
    EXPECT_EQ(TavLib_GetFrameRateNumerator(playback), 25);
    EXPECT_EQ(TavLib_GetFrameRateDenominator(playback), 1);
    EXPECT_EQ(TavLib_GetCaptureFilter(playback), nullptr);
}

TEST_F(Capture, AFailedGraphBuildLeavesNothingBehind) {
    TAVRIN_VIRTUAL_BACKEND_ONLY("faults of the virtual backend's own graph objects");
    struct Case {
        const char* name;
        int32_t point;
        // Tells where the fault is planted: on the camera's id when true, on id 0 when false.
        bool devicePoint;
        // The status the planted step answers with. It can differ from the host error expected
        // below, as for the capture pins, where the search hides kFail and reports kNotFound.
        int32_t status;
        TavResult result;
        int32_t hostError;
    };
    const Case cases[] = {
        {"filter graph", TAV_VIRTUAL_GRAPH_CREATE, false, kFail, TAV_PLATFORM_ERROR, kFail},
        {"sample grabber", TAV_VIRTUAL_GRAPH_CREATE_GRABBER, false, kFail, TAV_PLATFORM_ERROR, kFail},
        {"grabber interface", TAV_VIRTUAL_GRAPH_GRABBER_INTERFACE, false, kFail, TAV_PLATFORM_ERROR, kFail},
        {"receiver", TAV_VIRTUAL_GRAPH_SET_CALLBACK, false, kFail, TAV_PLATFORM_ERROR, kFail},
        {"null renderer", TAV_VIRTUAL_GRAPH_CREATE_RENDERER, false, kFail, TAV_PLATFORM_ERROR, kFail},
        {"adding the capture filter", TAV_VIRTUAL_GRAPH_ADD_FILTER, true, kFail, TAV_PLATFORM_ERROR, kFail},
        // The pin search ends on the failure and finds nothing.
        {"capture pins", TAV_VIRTUAL_GRAPH_ENUM_PINS, true, kFail, TAV_PLATFORM_ERROR, kNotFound},
        {"capture connection", TAV_VIRTUAL_GRAPH_CONNECT, true, kFail, TAV_PLATFORM_ERROR, kFail},
        {"capture connection not ready", TAV_VIRTUAL_GRAPH_CONNECT, true, kNotReady, TAV_DEVICE_NOT_READY, kNotReady},
        {"renderer connection", TAV_VIRTUAL_GRAPH_CONNECT_RENDERER, false, kFail, TAV_PLATFORM_ERROR, kFail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t id = 0;
        TavDevice* handle = openSupplying(id, numberedFrames(2), kRawFrameBytes, true);
        TavCaptureFilter* filter = TavLib_GetCaptureFilter(handle);
        ASSERT_NE(filter, nullptr);
        // Both counts are taken with the camera open and before the set-up, so that equal values
        // afterwards mean the failed attempt gave back all it had made or referenced.
        const uint32_t references = TavVirtual_FilterReferences(filter);
        const uint32_t objects = TavVirtual_LiveObjects();
        const int32_t faultId = c.devicePoint ? id : 0;
        ASSERT_EQ(TavVirtual_SetGraphFault(faultId, c.point, c.status), TAV_OK);

        FrameLog& log = newLog();
        EXPECT_EQ(TavLib_CaptureSetup(handle, 0, &FrameLog::callback, &log), c.result);
        EXPECT_EQ(TavLib_GetHostError(handle), c.hostError);
        EXPECT_EQ(TavVirtual_LiveObjects(), objects) << "objects of the failed set-up remain";
        // A failed set-up keeps the handle's capture filter, unlike a capture release, after which
        // the handle has none.
        EXPECT_EQ(TavLib_GetCaptureFilter(handle), filter);
        EXPECT_EQ(TavVirtual_FilterReferences(filter), references);
        EXPECT_EQ(TavLib_CaptureStart(handle), TAV_INVALID_STATE);

        // Nothing of the attempt stands in the way of the next one.
        ASSERT_EQ(TavVirtual_SetGraphFault(faultId, c.point, 0), TAV_OK);
        ASSERT_EQ(TavLib_CaptureSetup(handle, 0, &FrameLog::callback, &log), TAV_OK);
        ASSERT_EQ(TavLib_CaptureStart(handle), TAV_OK);
        // Frames must really flow: a set-up that only returned success could still have left the
        // graph half connected.
        EXPECT_TRUE(log.waitFor(2));
        TavLib_Release(handle);
        forget(handle);
        TavVirtual_Unplug(id);
    }
}

TEST_F(Capture, ARunAnsweringFalseStillStarts) {
    TAVRIN_VIRTUAL_BACKEND_ONLY("faults of the virtual backend's own graph objects");
    int32_t id = 0;
    TavDevice* handle = openSupplying(id, numberedFrames(4), kRawFrameBytes, true);
    FrameLog& log = newLog();
    ASSERT_EQ(TavLib_CaptureSetup(handle, 0, &FrameLog::callback, &log), TAV_OK);
    // 1 is a positive status and so no failure, whereas kFail is negative as a signed 32-bit
    // number. A start that tested for 0 alone would wrongly refuse it.
    ASSERT_EQ(TavVirtual_SetGraphFault(id, TAV_VIRTUAL_GRAPH_RUN, 1), TAV_OK);
    EXPECT_EQ(TavLib_CaptureStart(handle), TAV_OK);
    EXPECT_EQ(TavLib_GetHostError(handle), 0);
    EXPECT_TRUE(log.waitFor(3));
    // Capturing: a stop reaches the graph, whose failure shows.
    ASSERT_EQ(TavVirtual_SetGraphFault(id, TAV_VIRTUAL_GRAPH_STOP, kFail), TAV_OK);
    // The planted failure serves as a probe: a handle that did not count as capturing would answer
    // TAV_OK here without asking the graph.
    EXPECT_EQ(TavLib_CaptureStop(handle), TAV_PLATFORM_ERROR);
}

TEST_F(Capture, AFailedRunReportsThePlatformStatus) {
    TAVRIN_VIRTUAL_BACKEND_ONLY("faults of the virtual backend's own graph objects");
    int32_t id = 0;
    TavDevice* handle = openSupplying(id, numberedFrames(4), kRawFrameBytes, true);
    FrameLog& log = newLog();
    ASSERT_EQ(TavLib_CaptureSetup(handle, 0, &FrameLog::callback, &log), TAV_OK);
    ASSERT_EQ(TavVirtual_SetGraphFault(id, TAV_VIRTUAL_GRAPH_RUN, kFail), TAV_OK);
    EXPECT_EQ(TavLib_CaptureStart(handle), TAV_PLATFORM_ERROR);
    EXPECT_EQ(TavLib_GetHostError(handle), kFail);
    // A failed run must not leave frames coming on a handle that counts as stopped.
    expectQuiet(log);
    // Not capturing: the next start runs the graph again.
    ASSERT_EQ(TavVirtual_SetGraphFault(id, TAV_VIRTUAL_GRAPH_RUN, 0), TAV_OK);
    EXPECT_EQ(TavLib_CaptureStart(handle), TAV_OK);
    // The successful start clears the kFail that the failed one left on the handle.
    EXPECT_EQ(TavLib_GetHostError(handle), 0);
    EXPECT_TRUE(log.waitFor(3));

    // A graph whose media control cannot be reached fails alike.
    EXPECT_EQ(TavLib_CaptureStop(handle), TAV_OK);
    ASSERT_EQ(TavVirtual_SetGraphFault(0, TAV_VIRTUAL_GRAPH_MEDIA_CONTROL, kFail), TAV_OK);
    EXPECT_EQ(TavLib_CaptureStart(handle), TAV_PLATFORM_ERROR);
    EXPECT_EQ(TavLib_GetHostError(handle), kFail);
}

TEST_F(Capture, AFailedStopLeavesCaptureStoppedWithTheStatus) {
    TAVRIN_VIRTUAL_BACKEND_ONLY("faults of the virtual backend's own graph objects");
    int32_t id = 0;
    TavDevice* handle = openSupplying(id, numberedFrames(4), kRawFrameBytes, true);
    FrameLog& log = newLog();
    ASSERT_EQ(TavLib_CaptureSetup(handle, 0, &FrameLog::callback, &log), TAV_OK);
    ASSERT_EQ(TavLib_CaptureStart(handle), TAV_OK);
    ASSERT_TRUE(log.waitFor(2));
    ASSERT_EQ(TavVirtual_SetGraphFault(id, TAV_VIRTUAL_GRAPH_STOP, kFail), TAV_OK);
    EXPECT_EQ(TavLib_CaptureStop(handle), TAV_PLATFORM_ERROR);
    EXPECT_EQ(TavLib_GetHostError(handle), kFail);
    // Capture counts as stopped: the next stop does not reach the graph.
    EXPECT_EQ(TavLib_CaptureStop(handle), TAV_OK);
    EXPECT_EQ(TavLib_GetHostError(handle), 0);

    // The graph went on streaming; starting and stopping again ends it.
    ASSERT_EQ(TavVirtual_SetGraphFault(id, TAV_VIRTUAL_GRAPH_STOP, 0), TAV_OK);
    // A stop alone could not end the stream, since the handle counts as stopped and the call would
    // not reach the graph. The start makes it count as capturing again, and the stop after it gets
    // through now that the fault is gone.
    EXPECT_EQ(TavLib_CaptureStart(handle), TAV_OK);
    EXPECT_EQ(TavLib_CaptureStop(handle), TAV_OK);
    expectQuiet(log);
}

TEST_F(Capture, AStopThatFailedIsMadeGoodByTheRelease) {
    TAVRIN_VIRTUAL_BACKEND_ONLY("faults of the virtual backend's own graph objects");
    int32_t id = 0;
    TavDevice* handle = openSupplying(id, numberedFrames(4), kRawFrameBytes, true);
    FrameLog& log = newLog();
    ASSERT_EQ(TavLib_CaptureSetup(handle, 0, &FrameLog::callback, &log), TAV_OK);
    ASSERT_EQ(TavLib_CaptureStart(handle), TAV_OK);
    ASSERT_TRUE(log.waitFor(2));
    ASSERT_EQ(TavVirtual_SetGraphFault(id, TAV_VIRTUAL_GRAPH_STOP, kFail), TAV_OK);
    EXPECT_EQ(TavLib_CaptureStop(handle), TAV_PLATFORM_ERROR);
    // The stop fault is still planted here, so the release has to end the stream even though the
    // graph refuses to stop. A later stop could not do it, as the handle already counts as
    // stopped.
    TavLib_CaptureRelease(handle);
    expectQuiet(log);
    EXPECT_EQ(streamInfo(id).streaming, 0);
}

TEST_F(Capture, NoCallbackRunsOnceStopReturns) {
    int32_t id = 0;
    TavDevice* handle = openSupplying(id, numberedFrames(4), kRawFrameBytes, true);
    FrameLog& log = newLog();
    // The camera delivers as fast as the callback takes frames, so with 15 ms spent in each one
    // the stream is inside a callback nearly all the time.
    log.onFrame = [](TavDevice*, const unsigned char*, int32_t) { std::this_thread::sleep_for(15ms); };
    ASSERT_EQ(TavLib_CaptureSetup(handle, 0, &FrameLog::callback, &log), TAV_OK);
    for (int cycle = 0; cycle < 8; ++cycle) {
        SCOPED_TRACE(cycle);
        // The log is shared by all eight cycles and keeps growing, so each cycle waits for two
        // frames beyond what it found.
        const size_t before = log.count();
        ASSERT_EQ(TavLib_CaptureStart(handle), TAV_OK);
        // The log wakes this wait before it calls onFrame, so the stop below usually comes while
        // the 15 ms sleep has just begun.
        ASSERT_TRUE(log.waitFor(before + 2));
        // Most likely inside a callback now: stop must wait for it.
        ASSERT_EQ(TavLib_CaptureStop(handle), TAV_OK);
        // Read at once after the stop: the callback lowers this counter as its last step, so 0
        // means that it has run to its end.
        EXPECT_EQ(log.inside.load(), 0) << "a callback still runs after the stop";
        // 50 ms is more than three callbacks long, enough for a stream that went on to show
        // itself.
        expectQuiet(log, 50ms);
    }
}

TEST_F(Capture, ReleasingAHandleDuringCaptureStopsItFirst) {
    int32_t id = 0;
    TavDevice* handle = openSupplying(id, numberedFrames(4), kRawFrameBytes, true);
    FrameLog& log = newLog();
    log.onFrame = [](TavDevice*, const unsigned char*, int32_t) { std::this_thread::sleep_for(5ms); };
    ASSERT_EQ(TavLib_CaptureSetup(handle, 0, &FrameLog::callback, &log), TAV_OK);
    ASSERT_EQ(TavLib_CaptureStart(handle), TAV_OK);
    ASSERT_TRUE(log.waitFor(3));
    // Taken off the fixture's list first, because the handle is gone once the release returns.
    forget(handle);
    TavLib_Release(handle);
    // Checked without a pause, since the release itself has to wait for the callback in progress.
    EXPECT_EQ(log.inside.load(), 0);
    expectQuiet(log);
    // Asked by camera id, which still works when the handle no longer exists.
    EXPECT_EQ(streamInfo(id).streaming, 0);
}

TEST_F(Capture, CaptureReleaseGivesUpTheFilterUntilReconnect) {
    int32_t id = 0;
    TavDevice* handle = openCamera(id);
    // The scene's own 259/30 would bring under nine frames a second; 100 a second keeps the waits
    // short.
    ASSERT_EQ(TavVirtual_SetStreamRate(id, 100, 1), TAV_OK);
    TavLib_CaptureRelease(nullptr);
    TavLib_CaptureRelease(handle);  // nothing set up: nothing to give up
    ASSERT_NE(TavLib_GetCaptureFilter(handle), nullptr);

    FrameLog& log = newLog();
    ASSERT_EQ(TavLib_CaptureSetup(handle, 0, &FrameLog::callback, &log), TAV_OK);
    ASSERT_EQ(TavLib_CaptureStart(handle), TAV_OK);
    ASSERT_TRUE(log.waitFor(2));
    TavLib_CaptureRelease(handle);  // stops first
    expectQuiet(log);
    EXPECT_EQ(TavLib_GetCaptureFilter(handle), nullptr);
    EXPECT_EQ(TavLib_CaptureStart(handle), TAV_INVALID_STATE);
    // The error is one of the platform and not of state: the release has removed the earlier
    // set-up, so the attempt gets as far as adding the filter and finds none.
    EXPECT_EQ(TavLib_CaptureSetup(handle, 0, &FrameLog::callback, &log), TAV_PLATFORM_ERROR);
    EXPECT_EQ(TavLib_GetHostError(handle), kBadPointer);
    uint16_t config = 0;
    EXPECT_EQ(TavLib_GetConfig(handle, &config), TAV_OK) << "commands stop working without the filter";

    // Reconnecting gives the handle a filter again, after which a full set-up is needed, since the
    // release took the old one away.
    ASSERT_EQ(TavLib_Reconnect(handle), TAV_OK);
    EXPECT_NE(TavLib_GetCaptureFilter(handle), nullptr);
    ASSERT_EQ(TavLib_CaptureSetup(handle, 0, &FrameLog::callback, &log), TAV_OK);
    const size_t before = log.count();
    ASSERT_EQ(TavLib_CaptureStart(handle), TAV_OK);
    EXPECT_TRUE(log.waitFor(before + 2));
}

TEST_F(Capture, UnpluggingAStreamingCameraEndsDeliveryAndLaterCallsFail) {
    int32_t id = 0;
    TavDevice* handle = openSupplying(id, numberedFrames(4), kRawFrameBytes, true);
    FrameLog& log = newLog();
    // Keeps a callback running for much of the time, so that the unplugging is likely to meet one.
    log.onFrame = [](TavDevice*, const unsigned char*, int32_t) { std::this_thread::sleep_for(2ms); };
    ASSERT_EQ(TavLib_CaptureSetup(handle, 0, &FrameLog::callback, &log), TAV_OK);
    ASSERT_EQ(TavLib_CaptureStart(handle), TAV_OK);
    ASSERT_TRUE(log.waitFor(3));
    ASSERT_EQ(TavVirtual_Unplug(id), TAV_OK);  // waits for a delivery in progress
    // On these backends the last callback may outlast the unplugging, so it gets up to 200 waits
    // of 5 ms, one second in all, before the check below.
    if (tavrin_test::kOverV4l2 || tavrin_test::kOverDshow) {
        // The driver's buffers (the source filter's samples) are the backend's: a delivery in progress
        // finishes after the camera has gone, and none follows it.
        for (int i = 0; i < 200 && log.inside.load() != 0; ++i) std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(log.inside.load(), 0);
    expectQuiet(log);

    // Either code will do: which one a call gives for a camera that has gone is not fixed by this
    // test.
    auto isDeviceFailure = [](TavResult r) { return r == TAV_DEVICE_NOT_READY || r == TAV_PLATFORM_ERROR; };
    uint16_t config = 0;
    EXPECT_PRED1(isDeviceFailure, TavLib_GetConfig(handle, &config));
    int32_t active = 0;
    EXPECT_PRED1(isDeviceFailure, TavLib_GetActive(handle, &active));
    EXPECT_EQ(TavLib_CaptureStop(handle), TAV_OK);  // the stream had ended already
    // Wine's filter graph answers a run whose source cannot start with
    // "still changing state", which counts as started.
    if (!tavrin_test::kOverDshow) {
        EXPECT_PRED1(isDeviceFailure, TavLib_CaptureStart(handle));
    }
    // The graph of the first set-up is still held although its camera has gone, so the refusal is
    // one of state. Only the release that follows clears it.
    EXPECT_EQ(TavLib_CaptureSetup(handle, 0, &FrameLog::callback, &log), TAV_INVALID_STATE);
    TavLib_CaptureRelease(handle);
    // With the old graph gone the attempt goes further and must still fail, but the test leaves
    // open with which result.
    EXPECT_NE(TavLib_CaptureSetup(handle, 0, &FrameLog::callback, &log), TAV_OK);
    expectQuiet(log, 50ms);
}

TEST_F(Capture, ARestartingCameraEndsItsStream) {
    int32_t id = 0;
    TavDevice* handle = openSupplying(id, numberedFrames(4), kRawFrameBytes, true);
    FrameLog& log = newLog();
    ASSERT_EQ(TavLib_CaptureSetup(handle, 0, &FrameLog::callback, &log), TAV_OK);
    ASSERT_EQ(TavLib_CaptureStart(handle), TAV_OK);
    ASSERT_TRUE(log.waitFor(3));
    ASSERT_EQ(TavLib_SetConfig(handle, 0x8000), TAV_OK);  // the camera restarts
    std::this_thread::sleep_for(20ms);                    // a delivery under way may finish
    expectQuiet(log);
    // The stream ended by itself, yet the handle still has to be stopped, and doing so is no
    // error.
    EXPECT_EQ(TavLib_CaptureStop(handle), TAV_OK);
}

TEST_F(Capture, CallsFromInsideTheCallbackNeitherHangNorBreakTheStream) {
    int32_t id = 0;
    TavDevice* handle = openSupplying(id, numberedFrames(4), kRawFrameBytes, true);
    FrameLog& log = newLog();
    std::atomic<int> calls{0};
    // Starts at a value other than the expected one, so that a stop that was never called cannot
    // pass for a refused one.
    std::atomic<TavResult> stopResult{-1};
    std::atomic<int32_t> stopStatus{0};
    // The lambda refers to locals of this test, while the log that holds it lives longer. The
    // handle is therefore released in the body, before those locals go.
    log.onFrame = [&](TavDevice* device, const unsigned char*, int32_t) {
        // fetch_add returns the count before the call, so 2 picks the third callback and no other.
        if (calls.fetch_add(1) != 2) return;
        // Forbidden, but it must not wait for itself.
        stopResult = TavLib_CaptureStop(device);
        // Read within the same callback, before another call on the handle can replace the status.
        stopStatus = TavLib_GetHostError(device);
    };
    ASSERT_EQ(TavLib_CaptureSetup(handle, 0, &FrameLog::callback, &log), TAV_OK);
    ASSERT_EQ(TavLib_CaptureStart(handle), TAV_OK);
    // Three frames past the one that called stop show that the refused stop left the stream
    // running. As callbacks come one after another, the third has also stored its results by then.
    ASSERT_TRUE(log.waitFor(6));
    EXPECT_EQ(stopResult.load(), TAV_PLATFORM_ERROR);
    EXPECT_EQ(stopStatus.load(), kDeadlock);
    TavLib_Release(handle);  // ends the stream that went on
    forget(handle);
    expectQuiet(log);
}

// Early frames may arrive while the start is still returning: a stop from
// their callbacks must already meet a running capture (and be refused),
// whichever frame it comes from.
TEST_F(Capture, AStopFromAnEarlyFramesCallbackMeetsARunningCapture) {
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        int32_t id = 0;
        TavDevice* handle = openSupplying(id, numberedFrames(4), kRawFrameBytes, true);
        FrameLog& log = newLog();
        std::atomic<TavResult> stopResult{-1};
        std::atomic<int32_t> stopStatus{0};
        std::atomic<int> calls{0};
        // Rounds 0 to 3 stop from the first to the fourth frame, and 24 rounds try each of them
        // six times, since whether the start is still returning is a matter of timing.
        const int stopAt = round % 4;
        log.onFrame = [&](TavDevice* device, const unsigned char*, int32_t) {
            if (calls.fetch_add(1) != stopAt) return;
            stopResult = TavLib_CaptureStop(device);
            stopStatus = TavLib_GetHostError(device);
        };
        ASSERT_EQ(TavLib_CaptureSetup(handle, 0, &FrameLog::callback, &log), TAV_OK);
        ASSERT_EQ(TavLib_CaptureStart(handle), TAV_OK);
        // With stopAt 3 the fourth callback stops and five frames are awaited. The fifth is logged
        // only after the fourth callback has returned, so both results are stored when they are
        // read.
        ASSERT_TRUE(log.waitFor(static_cast<size_t>(stopAt) + 2));
        EXPECT_EQ(stopResult.load(), TAV_PLATFORM_ERROR);
        EXPECT_EQ(stopStatus.load(), kDeadlock);
        TavLib_Release(handle);
        forget(handle);
        TavVirtual_Unplug(id);
    }
}

TEST_F(Capture, UnpluggingFromInsideTheCallbackDoesNotHang) {
    int32_t id = 0;
    TavDevice* handle = openSupplying(id, numberedFrames(4), kRawFrameBytes, true);
    FrameLog& log = newLog();
    std::atomic<int> calls{0};
    log.onFrame = [&](TavDevice*, const unsigned char*, int32_t) {
        // Runs on the delivering thread in the third callback, so the unplugging must not wait for
        // the delivery it is called from.
        if (calls.fetch_add(1) == 2) TavVirtual_Unplug(id);
    };
    ASSERT_EQ(TavLib_CaptureSetup(handle, 0, &FrameLog::callback, &log), TAV_OK);
    ASSERT_EQ(TavLib_CaptureStart(handle), TAV_OK);
    ASSERT_TRUE(log.waitFor(3));
    // The wait above ends as soon as the third frame is logged, before its callback has unplugged
    // the camera; the pause lets that happen and lets a fourth frame show.
    std::this_thread::sleep_for(50ms);
    // The frame whose callback unplugged the camera is the last one, although the supply runs in a
    // loop.
    EXPECT_EQ(log.count(), 3u);
    EXPECT_EQ(TavLib_CaptureStop(handle), TAV_OK);
}

TEST_F(Capture, ASecondGraphOnTheSameCameraFindsItBusy) {
    int32_t id = 0;
    TavDevice* first = openSupplying(id, numberedFrames(4), kRawFrameBytes, true);
    TavCaptureFilter* filter = nullptr;
    ASSERT_EQ(TavVirtual_GetCaptureFilter(id, &filter), TAV_OK);
    TavDevice* second = nullptr;
    int32_t status = 0;
    // Opens a second handle on the same camera by way of its filter, which the fixture's own open
    // does not offer.
    ASSERT_EQ(TavLib_GetDeviceByCaptureFilter(filter, &second, &status), TAV_OK);
    keep(second);
    TavVirtual_ReleaseCaptureFilter(filter);

    FrameLog& firstLog = newLog();
    FrameLog& secondLog = newLog();
    ASSERT_EQ(TavLib_CaptureSetup(first, 0, &FrameLog::callback, &firstLog), TAV_OK);
    // Both set-ups succeed, because the camera is claimed by the start and not by the building of
    // a graph.
    ASSERT_EQ(TavLib_CaptureSetup(second, 0, &FrameLog::callback, &secondLog), TAV_OK);
    ASSERT_EQ(TavLib_CaptureStart(first), TAV_OK);
    EXPECT_EQ(TavLib_CaptureStart(second), TAV_PLATFORM_ERROR);
    EXPECT_EQ(TavLib_GetHostError(second), kBusy);
    ASSERT_TRUE(firstLog.waitFor(2));
    ASSERT_EQ(TavLib_CaptureStop(first), TAV_OK);
    // The second handle keeps its set-up through the refused start, so it can start as soon as the
    // first has stopped.
    ASSERT_EQ(TavLib_CaptureStart(second), TAV_OK);
    EXPECT_TRUE(secondLog.waitFor(2));
}

TEST_F(Capture, CaptureDoesNotChangeTheCamerasStreamActiveFlag) {
    int32_t id = 0;
    TavDevice* handle = openSupplying(id, numberedFrames(4), kRawFrameBytes, true);
    FrameLog& log = newLog();
    ASSERT_EQ(TavLib_CaptureSetup(handle, 0, &FrameLog::callback, &log), TAV_OK);
    ASSERT_EQ(TavLib_CaptureStart(handle), TAV_OK);
    ASSERT_TRUE(log.waitFor(2));
    // Begins at -1 so that a 0 written by the call can be told from a variable left alone.
    int32_t active = -1;
    EXPECT_EQ(TavLib_GetActive(handle, &active), TAV_OK);
    // The flag matters to later calls: a set-up is refused when the camera reports it as non-zero.
    EXPECT_EQ(active, 0);
}

TEST_F(Capture, TheGettersOfLiveCapture) {
    const unsigned char frame[kRawFrameBytes] = {};
    EXPECT_EQ(TavLib_GetTelemetryData(nullptr, frame), nullptr);
    EXPECT_EQ(TavLib_GetCaptureFilter(nullptr), nullptr);

    int32_t id = plugThermal();
    TavCaptureFilter* filter = nullptr;
    ASSERT_EQ(TavVirtual_GetCaptureFilter(id, &filter), TAV_OK);
    TavDevice* handle = nullptr;
    int32_t status = 0;
    ASSERT_EQ(TavLib_GetDeviceByCaptureFilter(filter, &handle, &status), TAV_OK);
    keep(handle);
    EXPECT_EQ(TavLib_GetTelemetryData(handle, nullptr), nullptr);
    // The result points into the frame passed in, 9600 bytes from its start. This frame is all
    // zero and has no telemetry marker, so the getter does not look for one.
    EXPECT_EQ(TavLib_GetTelemetryData(handle, frame), frame + 9600);
    const uint32_t references = TavVirtual_FilterReferences(filter);
    // The caller gets the handle's own pointer without a reference to give back, so the one
    // release below belongs to TavVirtual_GetCaptureFilter alone.
    EXPECT_EQ(TavLib_GetCaptureFilter(handle), filter);
    EXPECT_EQ(TavVirtual_FilterReferences(filter), references) << "the getter added a reference";
    TavVirtual_ReleaseCaptureFilter(filter);

    // Inside the callback, on a frame of the camera.
    FrameLog& log = newLog();
    std::atomic<int> markers{0};
    log.onFrame = [&](TavDevice* device, const unsigned char* data, int32_t) {
        const unsigned char* telemetry = TavLib_GetTelemetryData(device, data);
        if (telemetry == data + 9600 && telemetry[0] == 0x00 && telemetry[1] == 0x09) markers.fetch_add(1);
    };
    ASSERT_EQ(TavVirtual_SetStreamRate(id, 100, 1), TAV_OK);
    ASSERT_EQ(TavLib_CaptureSetup(handle, 0, &FrameLog::callback, &log), TAV_OK);
    ASSERT_EQ(TavLib_CaptureStart(handle), TAV_OK);
    ASSERT_TRUE(log.waitFor(2));
    ASSERT_EQ(TavLib_CaptureStop(handle), TAV_OK);
    // Compared after the stop, when both counts are final: a single frame without the marker, or
    // with a pointer elsewhere, would leave markers behind the log.
    EXPECT_EQ(markers.load(), static_cast<int>(log.count()));
}

}  // namespace
}  // namespace captest
