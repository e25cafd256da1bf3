// An active recording of a streaming virtual camera: every frame that
// capture delivered is in the file, and playing the file back gives the
// same frames, byte for byte, in the same order.
#include <gtest/gtest.h>

#include "capture/capture_fixture.h"
#include "support/recording_builder.h"

namespace captest {
namespace {

using RecordingRoundTrip = CaptureTest;

TEST_F(RecordingRoundTrip, PlaysBackWhatCaptureDelivered) {
    tavtest::TempDir dir;
    const std::wstring path = dir.widePath("live.y4m");
    int32_t id = 0;
    ASSERT_EQ(TavVirtual_PlugSceneCamera(11, &id), TAV_OK);
    ASSERT_EQ(TavVirtual_SetStreamRate(id, 100, 1), TAV_OK);
    TavDevice* handle = openOnly(id);

    FrameLog& live = newLog();
    // Set before the start, so that the bytes are kept from the first frame on.
    live.keepBytes = true;
    ASSERT_EQ(TavLib_CaptureSetup(handle, 0, &FrameLog::callback, &live), TAV_OK);
    ASSERT_EQ(TavLib_FileWriteSetup(handle, path.c_str()), TAV_OK);
    // The file is opened for writing before capture starts and closed after it stops. Any other
    // nesting could let a frame reach the callback but not the file, and the counts below would
    // differ.
    ASSERT_EQ(TavLib_FileWriteStart(handle), TAV_OK);
    ASSERT_EQ(TavLib_CaptureStart(handle), TAV_OK);
    ASSERT_TRUE(live.waitFor(40));
    ASSERT_EQ(TavLib_CaptureStop(handle), TAV_OK);
    ASSERT_EQ(TavLib_FileWriteStop(handle), TAV_OK);
    // Read once both are stopped, when the list no longer grows. It may hold more than the 40
    // frames awaited, so the checks below use its size.
    const auto captured = live.bytes();

    FrameLog& played = newLog();
    played.keepBytes = true;
    TavDevice* playback = nullptr;
    ASSERT_EQ(TavLib_FileReadSetup(&playback, path.c_str(), &FrameLog::callback,
                                   [](TavDevice*, void*) {},
                                   &played),
              TAV_OK);
    keep(playback);
    EXPECT_EQ(TavLib_GetFileFrames(playback), captured.size());
    // The file is expected to give 259/30, about 8.63, and not the 100/1 passed to SetStreamRate.
    EXPECT_EQ(TavLib_GetFrameRateNumerator(playback), 259);
    EXPECT_EQ(TavLib_GetFrameRateDenominator(playback), 30);
    TavLib_SetFileReadSpeed(playback, 0.0);
    ASSERT_EQ(TavLib_CaptureStart(playback), TAV_OK);
    ASSERT_TRUE(played.waitFor(captured.size()));
    ASSERT_EQ(TavLib_CaptureStop(playback), TAV_OK);

    const auto replayed = played.bytes();
    // Must hold before the loop, which indexes replayed by the length of captured.
    ASSERT_EQ(replayed.size(), captured.size());
    for (size_t i = 0; i < captured.size(); ++i) {
        EXPECT_EQ(replayed[i], captured[i]) << "frame " << i << " differs";
    }
}

}  // namespace
}  // namespace captest
