// Camera opening: the firmware test, the fixed geometry, the clock of
// product 0x2310, a failing identity read, and the names read from the
// device's properties.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/device_handle.h"
#include "support/virtual_camera_fixture.h"

namespace {

using tavrin_test::requestLog;

// The literal does not fit a signed 32-bit integer, so the cast turns it into the negative int32_t
// in which the tests hand over and compare statuses.
constexpr int32_t kNotReady = static_cast<int32_t>(0x80070015);
constexpr int32_t kFail = static_cast<int32_t>(0x80004005);

class CameraOpening : public tavrin_test::VirtualCameraTest {};

// The limit is tested from both sides: 0x00FF is the last refused version and 0x0100 the first
// accepted one, while 0x0000 and 0xFFFF cover the ends of the range.
TEST_F(CameraOpening, FirmwareBelow0x0100IsRefused) {
    struct Case {
        uint16_t firmware;
        TavResult result;
    };
    for (const Case c : {Case{0x00FF, TAV_DEVICE_UNSUPPORTED}, Case{0x0000, TAV_DEVICE_UNSUPPORTED},
                         Case{0x0100, TAV_OK}, Case{0xFFFF, TAV_OK}}) {
        SCOPED_TRACE(c.firmware);
        // Each case needs a clean set of devices. Cameras left from an earlier pass would be
        // opened again and spoil the count of one handle.
        TavVirtual_Reset();
        TavVirtualCamera camera = thermalCamera();
        camera.firmwareVersion = c.firmware;
        plug(camera);
        std::vector<TavDevice*> opened = openAll(c.result);
        if (c.result == TAV_OK) {
            ASSERT_EQ(opened.size(), 1u);
            EXPECT_EQ(TavLib_GetFirmwareVersion(opened[0]), c.firmware);
            // For the 0x0100 case this also requires that the supported version the library
            // reports is not above the lowest firmware it accepts.
            EXPECT_GE(TavLib_GetFirmwareVersion(opened[0]), TavLib_GetSupportedFWVersion());
        } else {
            EXPECT_TRUE(opened.empty());
        }
        // The handle is released inside the loop, before the next pass resets the virtual devices,
        // and forget is then told that it is gone.
        for (TavDevice* handle : opened) {
            TavLib_Release(handle);
            forget(handle);
        }
    }
}

TEST_F(CameraOpening, EveryCameraGetsTheSameGeometry) {
    // The identities include all zeros and all ones, to show that opening neither filters on these
    // numbers nor derives the geometry from them.
    const std::vector<std::vector<uint16_t>> identities = {
        {0x7A56, 0x2310, 0x0001}, {0x0001, 0x0002, 0x0003}, {0xFFFF, 0xFFFF, 0xFFFF}, {0, 0, 0}};
    for (const auto& identity : identities) {
        TavVirtualCamera camera = thermalCamera();
        camera.vendorID = identity[0];
        camera.productID = identity[1];
        camera.releaseNumber = identity[2];
        plug(camera);
    }
    std::vector<TavDevice*> opened = openAll();
    // The loop below indexes both vectors with i, so the sizes must agree first. It also relies on
    // cameras being opened in the order they were plugged in.
    ASSERT_EQ(opened.size(), identities.size());
    for (size_t i = 0; i < opened.size(); ++i) {
        TavDevice* handle = opened[i];
        EXPECT_EQ(TavLib_GetVendorID(handle), identities[i][0]);
        EXPECT_EQ(TavLib_GetProductID(handle), identities[i][1]);
        EXPECT_EQ(TavLib_GetReleaseNumber(handle), identities[i][2]);
        EXPECT_EQ(TavLib_GetFrameWidth(handle), 80);
        EXPECT_EQ(TavLib_GetFrameHeight(handle), 60);
        EXPECT_EQ(TavLib_GetFooterLines(handle), 4);
        EXPECT_EQ(TavLib_GetTelemetryDataLines(handle), 3);
        // 80 columns by 60 rows give 4800 pixels, and at two bytes each the image takes 9600
        // bytes. The footer lines are not part of either number.
        EXPECT_EQ(handle->pixelCount, 4800);
        EXPECT_EQ(handle->imageBytes, 9600);
        EXPECT_EQ(handle->commandPollInterval, 20);
        EXPECT_NE(handle->commandMutex, nullptr);
        EXPECT_EQ(handle->ready, 1);
        // Before any capture set-up the frame rate reads 0/0.
        EXPECT_EQ(TavLib_GetFrameRateNumerator(handle), 0);
        EXPECT_EQ(TavLib_GetFrameRateDenominator(handle), 0);
    }
}

// The clock block of a local time, as the camera receives it.
std::vector<uint8_t> clockBlockOf(std::time_t t) {
    // Both branches fill this caller-owned struct instead of the shared one that plain localtime
    // returns. Note that the two functions take their arguments in opposite order.
    std::tm local{};
#if defined(_WIN32)
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    const int year = local.tm_year + 1900;
    // The year goes low byte first: 2024 is 0x07E8 and becomes E8 07. tm_mon counts from 0, hence
    // the +1, while tm_wday is sent as it is, with Sunday as 0. A leap second, where tm_sec is 60,
    // is sent as 59.
    return {static_cast<uint8_t>(year), static_cast<uint8_t>(year >> 8),
            static_cast<uint8_t>(local.tm_mon + 1), static_cast<uint8_t>(local.tm_mday),
            static_cast<uint8_t>(local.tm_wday), static_cast<uint8_t>(local.tm_hour),
            static_cast<uint8_t>(local.tm_min), static_cast<uint8_t>(local.tm_sec > 59 ? 59 : local.tm_sec)};
}

TEST_F(CameraOpening, Product0x2310GetsTheHostsLocalTimeInItsClock) {
    const int32_t clocked = plugThermal();  // product 0x2310
    // The second camera differs from the first only in its product number, so a clock write seen
    // on one and not on the other can only come from that number.
    TavVirtualCamera other = thermalCamera();
    other.productID = 0x2311;
    const int32_t unclocked = plug(other);

    // The clock is written at some moment inside openAll, so the host time is taken on both sides
    // of the call to bracket it.
    const std::time_t before = std::time(nullptr);
    std::vector<TavDevice*> opened = openAll();
    const std::time_t after = std::time(nullptr);
    ASSERT_EQ(opened.size(), 2u);

    uint8_t block[8];
    uint32_t writes = 0;
    ASSERT_EQ(TavVirtual_GetClock(clocked, block, &writes), TAV_OK);
    EXPECT_EQ(writes, 1u);
    const std::vector<uint8_t> written(block, block + 8);
    bool matches = false;
    // Each second of the bracket is tried, because the opening may cross a second boundary. With
    // before 100 and after 102, the blocks for 100, 101 and 102 are compared, and one match is
    // enough.
    for (std::time_t t = before; t <= after && !matches; ++t) matches = written == clockBlockOf(t);
    // The year is put together from its two bytes for the message; the shift binds tighter than
    // the bitwise or, so E8 07 prints as 2024.
    EXPECT_TRUE(matches) << "year " << (block[0] | block[1] << 8) << " month " << int(block[2]) << " day "
                         << int(block[3]) << " weekday " << int(block[4]) << " " << int(block[5]) << ":"
                         << int(block[6]) << ":" << int(block[7]);

    // The write goes to control 12, 8 bytes, after the identity read.
    const auto log = requestLog(clocked);
    ASSERT_FALSE(log.empty());
    // Looking at the last entry also proves that the opening sends nothing to the camera after the
    // clock write.
    EXPECT_EQ(log.back().control, 12u);
    EXPECT_EQ(log.back().write, 1);
    EXPECT_EQ(log.back().length, 8u);

    // Only the number of writes matters here, so no buffer is given for the block.
    ASSERT_EQ(TavVirtual_GetClock(unclocked, nullptr, &writes), TAV_OK);
    EXPECT_EQ(writes, 0u);
    for (const auto& request : requestLog(unclocked)) EXPECT_NE(request.control, 12u);
}

TEST_F(CameraOpening, FailedClockWriteDoesNotStopTheOpening) {
    const int32_t id = plugThermal();
    // One request to control 12, the clock write, is made to fail; the identity read on control 1
    // is not touched.
    ASSERT_EQ(TavVirtual_FailRequests(id, 12, 1, kFail), TAV_OK);
    std::vector<TavDevice*> opened = openAll();
    ASSERT_EQ(opened.size(), 1u);
    // The status of the failed write stays readable on the handle although the opening itself
    // succeeded. It is read before the next command is sent, so it can only stem from the opening.
    EXPECT_EQ(TavLib_GetHostError(opened[0]), kFail);
    uint16_t word = 0;
    EXPECT_EQ(TavLib_GetConfig(opened[0], &word), TAV_OK);
}

TEST_F(CameraOpening, FailingIdentityReadLeavesNoHandle) {
    struct Case {
        int32_t status;
        TavResult result;
    };
    // The not-ready status has a result code of its own, while the general failure becomes
    // TAV_PLATFORM_ERROR.
    for (const Case c : {Case{kNotReady, TAV_DEVICE_NOT_READY}, Case{kFail, TAV_PLATFORM_ERROR}}) {
        SCOPED_TRACE(c.status);
        TavVirtual_Reset();
        // The baseline is taken after the reset and before the failed opening, so a reference
        // leaked by the opening would show as a higher count at the end.
        const uint32_t objectsBefore = TavVirtual_LiveObjects();
        const int32_t id = plugThermal();
        ASSERT_EQ(TavVirtual_FailRequests(id, 1, 1, c.status), TAV_OK);
        // The last device was a camera that could not be opened: the
        // call reports its code and writes no output.
        TavDevice* sentinel[1] = {};
        // The array pointer starts at a local address and the count at -1, values the call would
        // not produce itself, so finding them unchanged proves that neither output was written.
        TavDevice** array = sentinel;
        int32_t count = -1;
        EXPECT_EQ(TavLib_GetDevices(&array, &count, nullptr), c.result);
        EXPECT_EQ(array, sentinel);
        EXPECT_EQ(count, -1);
        // The filter and control references went with the half-made handle.
        EXPECT_EQ(TavVirtual_LiveObjects(), objectsBefore);
        // The identity read was tried once, and nothing came after it.
        const auto log = requestLog(id);
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back().control, 1u);
        EXPECT_EQ(log.back().length, 24u);
        EXPECT_EQ(log.back().status, c.status);
    }
}

TEST_F(CameraOpening, NamesComeFromTheDeviceProperties) {
    TavVirtualCamera camera = thermalCamera();
    camera.devicePath = L"\\\\?\\usb#vid_7a56&pid_2310#cam-1#{0}";
    camera.friendlyName = L"Thermal \u00e9l\u00e8ve \u6e29\u5ea6";  // non-ASCII: UTF-8 in the 8-bit form
    plug(camera);
    std::vector<TavDevice*> opened = openAll();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_STREQ(opened[0]->devicePath, "\\\\?\\usb#vid_7a56&pid_2310#cam-1#{0}");
#if defined(_WIN32)
    // The runtime's conversion in the program's locale ("C": Latin-1 at
    // most) has no 8-bit form for the two ideographs: the name stays empty.
    EXPECT_STREQ(opened[0]->friendlyName, "");
#else
    EXPECT_STREQ(opened[0]->friendlyName, "Thermal \xc3\xa9l\xc3\xa8ve \xe6\xb8\xa9\xe5\xba\xa6");
#endif
    // The wide name must come through unchanged on both platforms, even where the 8-bit form is
    // empty. Wrapping both sides in wstring compares the text and not the pointers.
    EXPECT_EQ(std::wstring(opened[0]->friendlyNameWide), std::wstring(camera.friendlyName));
}

TEST_F(CameraOpening, NameThatDoesNotFitLeavesItsFieldEmpty) {
    struct Case {
        std::wstring name;
        bool narrowFits;
        bool wideFits;
    };
    // The 8-bit form holds at most 254 bytes and the wide form at most 255 characters, each
    // checked separately. In UTF-8 the ideograph takes three bytes, so 84 of them make 252 and
    // fit, while 100 make 300 and do not. The lone surrogate has no valid 8-bit encoding but is
    // kept in the wide form. The space after D800 ends the hex escape.
    const std::vector<Case> cases = {
        {std::wstring(254, L'a'), true, true},
        {std::wstring(255, L'a'), false, true},       // 255 characters: too many for the 8-bit form
        {std::wstring(256, L'a'), false, false},
        {std::wstring(100, L'\u6e29'), false, true},  // 300 bytes of UTF-8
#if defined(_WIN32)
        {std::wstring(84, L'\u6e29'), false, true},   // no 8-bit form in the "C" locale
        {std::wstring(254, L'\u00e9'), true, true},   // Latin-1: one byte each there
#else
        {std::wstring(84, L'\u6e29'), true, true},    // 252 bytes
#endif
        {std::wstring(L"bad \xD800 surrogate"), false, true},
    };
    for (const Case& c : cases) {
        TavVirtualCamera camera = thermalCamera();
        // c is a reference, so this pointer leads into the cases vector, which lives until the end
        // of the test.
        camera.friendlyName = c.name.c_str();
        plug(camera);
    }
    std::vector<TavDevice*> opened = openAll();
    ASSERT_EQ(opened.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(opened[i]->friendlyName[0] != '\0', cases[i].narrowFits);
        // A name that is too long must leave the field empty; comparing the whole string would
        // also catch one that was cut short.
        EXPECT_EQ(std::wstring(opened[i]->friendlyNameWide), cases[i].wideFits ? cases[i].name : L"");
        EXPECT_NE(opened[i]->devicePath[0], '\0');
    }
}

TEST_F(CameraOpening, UnreadableFriendlyNameLeavesTheNamesEmpty) {
    const int32_t id = plugThermal();
    // Only the friendly name is made unreadable. The camera must still open with its device path
    // filled in, since the name is optional.
    ASSERT_EQ(TavVirtual_SetFault(id, TAV_VIRTUAL_FAULT_FRIENDLY_NAME, kFail), TAV_OK);
    std::vector<TavDevice*> opened = openAll();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_STREQ(opened[0]->friendlyName, "");
    EXPECT_EQ(opened[0]->friendlyNameWide[0], L'\0');
    EXPECT_NE(opened[0]->devicePath[0], '\0');
}

}  // namespace
