// TavLib_Reconnect: the camera restarts through configuration bit 15 and
// the handle binds to it again by its serial number, or is left without
// camera objects when the camera is not found.
#include <gtest/gtest.h>

#include <cstring>

#include "support/virtual_camera_fixture.h"

namespace {

using tavrin_test::requestLog;

constexpr int32_t kFail = static_cast<int32_t>(0x80004005);
constexpr int32_t kNotReady = static_cast<int32_t>(0x80070015);

class Reconnect : public tavrin_test::VirtualCameraTest {
protected:
    void SetUp() override {
        VirtualCameraTest::SetUp();
        TavVirtualCamera camera = thermalCamera();
        const uint8_t serial[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        std::memcpy(camera.serialNumber, serial, 8);
        id = plug(camera);
        ASSERT_EQ(TavVirtual_SetConfigWord(id, 0x0041), TAV_OK);
        ASSERT_EQ(TavVirtual_SetRestart(id, 300, nullptr), TAV_OK);
        handle = openOnly(id);
        ASSERT_NE(handle, nullptr);
    }

    void expectWithoutCamera() {
        EXPECT_EQ(TavLib_IsRealDevice(handle), 0);
        EXPECT_EQ(TavLib_CommandRun(handle, 0x0200, 2), TAV_PLATFORM_ERROR);
        EXPECT_EQ(TavLib_GetHostError(handle), kFail);
        // The identity stays that of the camera the handle was opened for.
        EXPECT_EQ(TavLib_GetSerialNumberAsUINT64(handle), 0x0807060504030201ull);
    }

    int32_t id = 0;
    TavDevice* handle = nullptr;
};

TEST_F(Reconnect, SameCameraComesBack) {
    ASSERT_EQ(TavLib_Reconnect(handle), TAV_OK);
    EXPECT_EQ(TavLib_IsRealDevice(handle), 1);
    EXPECT_EQ(TavLib_GetSerialNumberAsUINT64(handle), 0x0807060504030201ull);

    // The word was written back with bit 15, and the camera restarted once.
    const auto log = requestLog(id);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0].control, 11u);
    EXPECT_EQ(log[0].write, 0);
    EXPECT_EQ(log[1].control, 11u);
    EXPECT_EQ(log[1].write, 1);
    EXPECT_EQ(log[1].data[0], 0x41);
    EXPECT_EQ(log[1].data[1], 0x80);
    uint32_t restarts = 0;
    ASSERT_EQ(TavVirtual_GetRestarts(id, &restarts), TAV_OK);
    EXPECT_EQ(restarts, 1u);

    // Commands work again, through the new control interface.
    const uint16_t data[2] = {1, 0};
    EXPECT_EQ(TavLib_CommandSet(handle, 512, 28, data, 2), TAV_OK);
    uint16_t word = 0;
    EXPECT_EQ(TavLib_GetConfig(handle, &word), TAV_OK);
    EXPECT_EQ(word, 0x0041);
}

TEST_F(Reconnect, ReplacementWithAnotherSerialIsNotTaken) {
    const uint8_t other[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    ASSERT_EQ(TavVirtual_SetRestart(id, 300, other), TAV_OK);
    EXPECT_EQ(TavLib_Reconnect(handle), TAV_DEVICE_NOT_FOUND);
    expectWithoutCamera();
    // The replacement is a camera of its own, for enumeration to open.
    std::vector<TavDevice*> found = openAll();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(TavLib_GetSerialNumberAsUINT64(found[0]), 0x0909090909090909ull);
}

TEST_F(Reconnect, CameraThatNeverComesBack) {
    ASSERT_EQ(TavVirtual_SetRestart(id, -1, nullptr), TAV_OK);
    TavVirtualCamera webcamDevice = webcam();
    plug(webcamDevice);
    EXPECT_EQ(TavLib_Reconnect(handle), TAV_DEVICE_NOT_FOUND);
    expectWithoutCamera();
    // A later reconnection has no configuration word to read.
    EXPECT_EQ(TavLib_Reconnect(handle), TAV_PLATFORM_ERROR);
}

TEST_F(Reconnect, LastCameraWhoseIdentityCannotBeReadGivesItsCode) {
    // The camera stays away; another camera on the bus fails its identity read.
    ASSERT_EQ(TavVirtual_SetRestart(id, -1, nullptr), TAV_OK);
    const uint8_t other[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    TavVirtualCamera second = thermalCamera();
    std::memcpy(second.serialNumber, other, 8);
    const int32_t secondId = plug(second);
    ASSERT_EQ(TavVirtual_FailRequests(secondId, 1, 1, kNotReady), TAV_OK);
    EXPECT_EQ(TavLib_Reconnect(handle), TAV_DEVICE_NOT_READY);
    EXPECT_EQ(TavLib_GetHostError(handle), kNotReady);
    EXPECT_EQ(TavLib_IsRealDevice(handle), 0);
    EXPECT_EQ(TavLib_GetSerialNumberAsUINT64(handle), 0x0807060504030201ull);
}

TEST_F(Reconnect, FailingDeviceListLeavesItsStatusInHostError) {
    ASSERT_EQ(TavVirtual_SetDeviceListFault(kFail), TAV_OK);
    EXPECT_EQ(TavLib_Reconnect(handle), TAV_PLATFORM_ERROR);
    EXPECT_EQ(TavLib_GetHostError(handle), kFail);
    EXPECT_EQ(TavLib_IsRealDevice(handle), 0);
}

TEST_F(Reconnect, FailedConfigurationReadChangesNothing) {
    ASSERT_EQ(TavVirtual_FailRequests(id, 11, 1, kNotReady), TAV_OK);
    EXPECT_EQ(TavLib_Reconnect(handle), TAV_DEVICE_NOT_READY);
    EXPECT_EQ(TavLib_IsRealDevice(handle), 1);
    uint32_t restarts = 0;
    ASSERT_EQ(TavVirtual_GetRestarts(id, &restarts), TAV_OK);
    EXPECT_EQ(restarts, 0u);
    EXPECT_EQ(TavLib_Reconnect(nullptr), TAV_NULL_POINTER);
}

}  // namespace
