// The identity and stream-property getters: constants, the values of an
// opened camera, and the neutral values for a null handle.
#include <gtest/gtest.h>

#include <cstring>

#include "support/virtual_camera_fixture.h"

namespace {

class IdentityGetters : public tavrin_test::VirtualCameraTest {};

TEST_F(IdentityGetters, LibraryConstants) {
    EXPECT_EQ(TavLib_GetLibVersion(), 0x00010502u);
    EXPECT_EQ(TavLib_GetSupportedFWVersion(), 0x0100u);
}

TEST_F(IdentityGetters, CameraReportsItsIdentityBlock) {
    TavVirtualCamera camera = thermalCamera();
    camera.vendorID = 0xA1B2;
    camera.productID = 0xC3D4;
    camera.releaseNumber = 0x0E0F;
    camera.firmwareVersion = 0x0201;
    const uint8_t serial[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    std::memcpy(camera.serialNumber, serial, 8);
    plug(camera);
    TavDevice* handle = openAll().at(0);

    EXPECT_EQ(TavLib_GetVendorID(handle), 0xA1B2);
    EXPECT_EQ(TavLib_GetProductID(handle), 0xC3D4);
    EXPECT_EQ(TavLib_GetReleaseNumber(handle), 0x0E0F);
    EXPECT_EQ(TavLib_GetFirmwareVersion(handle), 0x0201);
    EXPECT_EQ(TavLib_GetSerialNumberAsUINT64(handle), 0x0807060504030201ull);
    uint8_t copied[9];
    std::memset(copied, 0xEE, sizeof copied);
    TavLib_GetSerialNumber(handle, copied);
    EXPECT_EQ(std::memcmp(copied, serial, 8), 0);
    EXPECT_EQ(copied[8], 0xEE);
    TavLib_GetSerialNumber(handle, nullptr);  // writes nothing, does not fail

    // The getters change no error detail.
    const int32_t before = TavLib_GetHostError(handle);
    (void)TavLib_GetFrameRateNumerator(handle);
    EXPECT_EQ(TavLib_GetHostError(handle), before);
}

TEST_F(IdentityGetters, NameAndPathAreTheListedOnesInUtf8) {
    TavVirtualCamera camera = thermalCamera();
    camera.vendorID = 0xA1B2;
    camera.productID = 0xC3D4;
    const uint8_t serial[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xAB};
    std::memcpy(camera.serialNumber, serial, 8);
    camera.friendlyName = L"W\u00e4rmebild \u2103";
    camera.devicePath = L"\\\\?\\usb#vid_a1b2&pid_c3d4#\u00fc#{guid}";
    plug(camera);
    TavDevice* handle = openAll().at(0);

#if defined(_WIN32)
    // The 8-bit forms of the runtime's conversion in the "C" locale: the
    // degree sign has none (the name stays empty), the u umlaut is its
    // Latin-1 byte.
    EXPECT_STREQ(TavLib_GetFriendlyName(handle), "");
    EXPECT_STREQ(TavLib_GetDevicePath(handle), "\\\\?\\usb#vid_a1b2&pid_c3d4#\xfc#{guid}");
#else
    EXPECT_STREQ(TavLib_GetFriendlyName(handle), "W\xc3\xa4rmebild \xe2\x84\x83");
    // Over V4L2 the path is the backend's own, made from the USB identity.
    EXPECT_STREQ(TavLib_GetDevicePath(handle), tavrin_test::kOverV4l2
                                                   ? "usb-a1b2-c3d4-serial-01020304050607AB-if00"
                                                   : "\\\\?\\usb#vid_a1b2&pid_c3d4#\xc3\xbc#{guid}");
#endif
    EXPECT_EQ(TavLib_GetFriendlyName(nullptr), nullptr);
    EXPECT_EQ(TavLib_GetDevicePath(nullptr), nullptr);
}

TEST_F(IdentityGetters, NullHandleGivesNeutralValues) {
    EXPECT_EQ(TavLib_GetVendorID(nullptr), 0);
    EXPECT_EQ(TavLib_GetProductID(nullptr), 0);
    EXPECT_EQ(TavLib_GetReleaseNumber(nullptr), 0);
    EXPECT_EQ(TavLib_GetFirmwareVersion(nullptr), 0);
    EXPECT_EQ(TavLib_GetSerialNumberAsUINT64(nullptr), 0u);
    EXPECT_EQ(TavLib_GetFrameWidth(nullptr), 0);
    EXPECT_EQ(TavLib_GetFrameHeight(nullptr), 0);
    EXPECT_EQ(TavLib_GetFooterLines(nullptr), 0);
    EXPECT_EQ(TavLib_GetTelemetryDataLines(nullptr), 0);
    EXPECT_EQ(TavLib_GetFrameRateNumerator(nullptr), 0);
    EXPECT_EQ(TavLib_GetFrameRateDenominator(nullptr), 1);
    uint8_t serial[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    TavLib_GetSerialNumber(nullptr, serial);
    for (uint8_t byte : serial) EXPECT_EQ(byte, 9);
    EXPECT_EQ(TavLib_IsRealDevice(nullptr), 0);
}

}  // namespace
