// What only the V4L2 backend does, over the fake uvcvideo: which nodes are
// cameras, the stable device path, the extension unit among decoys, the
// permissions a user may lack, a second streamer, frames the camera marked
// damaged, and a camera that goes away while it streams. (The library's
// suites run over this backend as well: the *_v4l2 programs, among them a
// camera unplugged while a command polls.)
#include <linux/uvcvideo.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture_fixture.h"
#include "core/device_handle.h"

namespace {

using namespace std::chrono_literals;
using captest::CaptureTest;
using captest::FrameLog;
using captest::kRawFrameBytes;
using captest::numberedFrames;
using captest::wordAt;

// The literals have their top bit set and do not fit a signed 32-bit int, so they are unsigned.
// The cast gives the negative int32_t that the tests compare with the library's status values.
constexpr int32_t kAccessDenied = static_cast<int32_t>(0x80070005);
constexpr int32_t kDeviceBusy = static_cast<int32_t>(0x800700AA);
constexpr int32_t kDeviceGone = static_cast<int32_t>(0x8007048F);

class V4l2Backend : public CaptureTest {
protected:
    // Two upper-case hex digits per byte, keeping a leading zero: 0x0A gives "0A" and 0xA1 gives
    // "A1". The buffer needs three chars, two digits and the terminating null.
    static std::string serialText(const TavVirtualCamera& camera) {
        std::string text;
        char digits[3];
        for (uint8_t byte : camera.serialNumber) {
            std::snprintf(digits, sizeof digits, "%02X", byte);
            text += digits;
        }
        return text;
    }

    // Bytes 0 to 7 become 10, 11, ... 17 (hex), then byte 7 is replaced by `last`. Two cameras
    // made here therefore differ in that byte alone.
    static TavVirtualCamera withSerial(uint8_t last) {
        TavVirtualCamera camera = thermalCamera();
        for (int i = 0; i < 8; ++i) camera.serialNumber[i] = static_cast<uint8_t>(0x10 + i);
        camera.serialNumber[7] = last;
        return camera;
    }
};

TEST_F(V4l2Backend, OneCameraPerDeviceWithAStablePathAndTheMetadataNodeLeftOut) {
    const TavVirtualCamera first = withSerial(0xA1);
    const int32_t a = plug(first);
    const int32_t b = plug(thermalCamera());
    // Without a serial the path is built from the port instead, so both forms are checked in one
    // enumeration. The fake has to be told before openAll, which is where the paths are made.
    fake().setNoSerial(b);
    const int foreign = fake().addForeignNode();
    (void)foreign;

    std::vector<TavDevice*> opened = openAll();
    ASSERT_EQ(opened.size(), 2u) << "two cameras, four uvcvideo nodes and a node of another driver";
    EXPECT_STREQ(opened[0]->devicePath, ("usb-7a56-2310-serial-" + serialText(first) + "-if00").c_str());
    // The expected port text ends in the camera's id: for id 2 it is usb-7a56-2310-port-1-2-if00.
    EXPECT_STREQ(opened[1]->devicePath, ("usb-7a56-2310-port-1-" + std::to_string(b) + "-if00").c_str());
    EXPECT_STREQ(opened[0]->friendlyName, "Virtual thermal camera");
    EXPECT_EQ(TavLib_IsRealDevice(opened[0]), 1);
    (void)a;
}

TEST_F(V4l2Backend, TheExtensionUnitIsFoundAmongDecoysWithoutADecoyReachingTheCamera) {
    TavVirtualCamera camera = thermalCamera();
    camera.nodeCount = 5;
    // The real unit sits in the middle of the five nodes, so neither taking the first node nor
    // taking the last would find it.
    camera.extensionUnitNode = 3;
    const int32_t id = plug(camera);
    // Emptied before the enumeration, so that the log checked below holds nothing but the requests
    // made while searching for the unit.
    TavVirtual_ClearRequests(id);
    std::vector<TavDevice*> opened = openAll();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0]->extensionUnitNode, 3u);
    for (const TavVirtualRequest& request : tavrin_test::requestLog(id)) {
        EXPECT_EQ(request.node, 3u) << "a decoy unit's probe is refused by the backend ('set not found')";
    }
}

TEST_F(V4l2Backend, AWebcamHasOnlyDecoysAndIsNoCamera) {
    const int32_t id = plug(webcam());
    // The argument is the result the enumeration is expected to give; with a webcam alone the list
    // is empty and the call says so.
    EXPECT_EQ(openAll(TAV_DEVICE_NOT_FOUND).size(), 0u);
    EXPECT_EQ(tavrin_test::requestLog(id).size(), 0u) << "no probe reaches a unit of another set";
}

TEST_F(V4l2Backend, ANodeTheUserMayNotOpenIsReportedOnlyWhenNothingElseIsFound) {
    const int32_t a = plug(thermalCamera());
    fake().denyNode(tavrin_test::FakeUvcvideo::captureNode(a));
    TavDevice** array = nullptr;
    // The start values differ from the expected ones: a status that was never written would stay 0
    // and fail the comparison with kAccessDenied.
    int32_t count = -1;
    int32_t status = 0;
    EXPECT_EQ(TavLib_GetDevices(&array, &count, &status), TAV_PLATFORM_ERROR);
    EXPECT_EQ(status, kAccessDenied);

    // The first camera stays plugged and denied. One usable camera is now enough for the
    // enumeration to succeed, and the refusal no longer decides its result.
    plug(thermalCamera());
    EXPECT_EQ(openAll().size(), 1u) << "the camera the user may open is found, the other passed over";
}

TEST_F(V4l2Backend, NoVideoClassDirectoryMeansNoCamera) {
    plug(thermalCamera());
    fake().failClassDirectory(true);
    TavDevice** array = nullptr;
    int32_t count = -1;
    int32_t status = 0;
    EXPECT_EQ(TavLib_GetDevices(&array, &count, &status), TAV_DEVICE_NOT_FOUND);
    // Unlike the denied node above, a missing class directory is treated as a machine without
    // cameras: no platform error and no host status to go with it.
    EXPECT_EQ(status, 0);
}

TEST_F(V4l2Backend, AControlCallIsOneQueryOnceItsLengthIsKnown) {
    const int32_t id = plug(thermalCamera());
    TavDevice* handle = openOnly(id);
    uint16_t config = 0;
    ASSERT_EQ(TavLib_GetConfig(handle, &config), TAV_OK);  // learns control 11's length
    // Taking the difference leaves out the queries already made by opening the handle and by the
    // first GetConfig. Ten calls must add exactly ten; asking for the length again each time would
    // give at least 20.
    const uint64_t before = fake().ioctlCount(UVCIOC_CTRL_QUERY);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(TavLib_GetConfig(handle, &config), TAV_OK);
    EXPECT_EQ(fake().ioctlCount(UVCIOC_CTRL_QUERY) - before, 10u);
}

TEST_F(V4l2Backend, BothFormatsOfTheCameraStream) {
    for (bool y16 : {false, true}) {
        SCOPED_TRACE(y16 ? "Y16" : "YUYV");
        // Chosen before the camera is plugged and opened, so the format is in place when the
        // capture is set up.
        fake().setFormatY16(y16);
        int32_t id = 0;
        const std::vector<unsigned char> frames = numberedFrames(3);
        // The last argument makes the supplied frames repeat, so the wait for three does not
        // depend on catching the first one.
        TavDevice* handle = openSupplying(id, frames, kRawFrameBytes, true);
        FrameLog& log = newLog();
        ASSERT_EQ(TavLib_CaptureSetup(handle, 0, &FrameLog::callback, &log), TAV_OK);
        ASSERT_EQ(TavLib_CaptureStart(handle), TAV_OK);
        ASSERT_TRUE(log.waitFor(3));
        EXPECT_EQ(TavLib_CaptureStop(handle), TAV_OK);
        // YUYV and Y16 both use two bytes per pixel, so the same raw frame length is expected in
        // either round.
        for (const captest::Delivery& d : log.deliveries()) EXPECT_EQ(d.length, kRawFrameBytes);
        TavLib_CaptureRelease(handle);
        // Each round plugs a camera of its own; taking this one away keeps the next round from
        // finding two.
        TavVirtual_Unplug(id);
    }
}

TEST_F(V4l2Backend, FramesTheCameraFlaggedAreNotDelivered) {
    int32_t id = 0;
    const std::vector<unsigned char> frames = numberedFrames(6);
    // Set before streaming starts, since it is the first two frames that are to be flagged.
    fake().flagErrorFrames(2);
    // Supplied once, not repeated. Six frames less two flagged ones leave exactly four, which a
    // repeating source could not show.
    TavDevice* handle = openSupplying(id, frames, kRawFrameBytes, false);
    FrameLog& log = newLog();
    ASSERT_EQ(TavLib_CaptureSetup(handle, 0, &FrameLog::callback, &log), TAV_OK);
    ASSERT_EQ(TavLib_CaptureStart(handle), TAV_OK);
    ASSERT_TRUE(log.waitFor(4));
    // Waiting for four proves that they came; the quiet period after it proves that no fifth
    // follows.
    expectQuiet(log);
    EXPECT_EQ(TavLib_CaptureStop(handle), TAV_OK);
    const std::vector<captest::Delivery> seen = log.deliveries();
    ASSERT_EQ(seen.size(), 4u);
    // Each frame carries its number in the first word, counted from 0. With 0 and 1 dropped,
    // delivery 0 holds frame 2 and delivery 3 holds frame 5.
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].firstWord, i + 2);
}

TEST_F(V4l2Backend, ASecondStreamerIsRefusedAsBusyNotHung) {
    const int32_t id = plug(thermalCamera());
    TavDevice* first = openOnly(id);
    TavDevice* second = nullptr;
    {  // a list made without the held handles opens the camera once more
        TavDevice** array = nullptr;
        int32_t count = 0;
        int32_t status = 0;
        ASSERT_EQ(TavLib_GetDevices(&array, &count, &status), TAV_OK);
        ASSERT_EQ(count, 1);
        // Kept before the array is released, because the test goes on using the handle after that.
        second = keep(array[0]);
        TavLib_ReleaseArray(array);
    }
    FrameLog& log = newLog();
    ASSERT_EQ(TavLib_CaptureSetup(first, 0, &FrameLog::callback, &log), TAV_OK);
    ASSERT_EQ(TavLib_CaptureStart(first), TAV_OK);
    // A first frame shows that the stream is really running before the second handle tries to
    // claim the camera.
    ASSERT_TRUE(log.waitFor(1));

    FrameLog& other = newLog();
    // The refusal comes at setup, before any start, and its reason is read from the second handle,
    // the one whose call failed.
    EXPECT_EQ(TavLib_CaptureSetup(second, 0, &FrameLog::callback, &other), TAV_PLATFORM_ERROR);
    EXPECT_EQ(TavLib_GetHostError(second), kDeviceBusy);
    EXPECT_EQ(TavLib_CaptureStop(first), TAV_OK);
    // Stop and release both come before the second attempt. That attempt repeats the refused call
    // on the same handle with no cleanup in between, so a failed setup must leave the handle fit
    // for another.
    TavLib_CaptureRelease(first);
    EXPECT_EQ(TavLib_CaptureSetup(second, 0, &FrameLog::callback, &other), TAV_OK) << "free again once stopped";
    ASSERT_EQ(TavLib_CaptureStart(second), TAV_OK);
    EXPECT_TRUE(other.waitFor(1));
}

TEST_F(V4l2Backend, UnplugWhileStreamingEndsDeliveryAndTheDiffReportsTheCameraGone) {
    int32_t id = 0;
    TavDevice* handle = openCamera(id);
    ASSERT_EQ(TavVirtual_SetStreamRate(id, 0, 0), TAV_OK);
    FrameLog& log = newLog();
    ASSERT_EQ(TavLib_CaptureSetup(handle, 0, &FrameLog::callback, &log), TAV_OK);
    ASSERT_EQ(TavLib_CaptureStart(handle), TAV_OK);
    ASSERT_TRUE(log.waitFor(5));

    ASSERT_EQ(TavVirtual_Unplug(id), TAV_OK);
    // Delivery has to end by itself here, as CaptureStop has not been called yet.
    expectQuiet(log);
    EXPECT_EQ(TavLib_CaptureStop(handle), TAV_OK) << "the stream's end is no failure of the stop";
    uint16_t config = 0;
    // The handle still exists after the unplug and can be called; the call fails and the host
    // error tells why.
    EXPECT_EQ(TavLib_GetConfig(handle, &config), TAV_PLATFORM_ERROR);
    EXPECT_EQ(TavLib_GetHostError(handle), kDeviceGone);

    TavDevice** found = nullptr;
    int32_t foundCount = -1;
    TavDevice** gone = nullptr;
    int32_t goneCount = -1;
    // The diff compares against this list. The one handle in it has no camera any more, so it must
    // come back in `gone` as the same pointer, with nothing in `found`.
    TavDevice* previous[] = {handle};
    TavLib_GetDevicesDiff(&found, &foundCount, &gone, &goneCount, previous, 1, nullptr);
    EXPECT_EQ(foundCount, 0);
    ASSERT_EQ(goneCount, 1);
    EXPECT_EQ(gone[0], handle);
    TavLib_ReleaseArray(found);
    TavLib_ReleaseArray(gone);
}


}  // namespace
