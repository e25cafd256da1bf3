// The opening of the command calls on handles that cannot take a command:
// a handle whose ready flag is 0, and a handle without a camera or command
// lock (a playback handle); and the poll interval the fast-poll codes set.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/device_handle.h"
#include "support/virtual_camera_fixture.h"

namespace {

constexpr int32_t kFail = static_cast<int32_t>(0x80004005);

struct Call {
    const char* name;
    std::function<TavResult(TavDevice*)> run;
};

std::vector<Call> everyCommandCall() {
    return {
        {"CommandGet", [](TavDevice* h) { uint16_t d[2] = {}; return TavLib_CommandGet(h, 0x300, 5, d, 2); }},
        {"CommandSet", [](TavDevice* h) { uint16_t d[2] = {}; return TavLib_CommandSet(h, 0x300, 5, d, 2); }},
        {"CommandRun", [](TavDevice* h) { return TavLib_CommandRun(h, 0x300, 5); }},
        {"GetConfig", [](TavDevice* h) { uint16_t v = 0; return TavLib_GetConfig(h, &v); }},
        {"SetConfig", [](TavDevice* h) { return TavLib_SetConfig(h, 1); }},
        {"GetActive", [](TavDevice* h) { int32_t v = 0; return TavLib_GetActive(h, &v); }},
    };
}

void dirtyErrorDetails(TavDevice* handle) {
    handle->hostError = 0x1234;
    handle->firmwareError = 9;
    handle->sensorError = -9;
}

class CommandEntry : public tavrin_test::VirtualCameraTest {};

TEST_F(CommandEntry, NotReadyHandleGives4WithClearedDetailsAndSendsNothing) {
    const int32_t id = plugThermal();
    TavDevice* handle = openOnly(id);
    ASSERT_NE(handle, nullptr);
    handle->ready = 0;
    for (const Call& call : everyCommandCall()) {
        SCOPED_TRACE(call.name);
        dirtyErrorDetails(handle);
        EXPECT_EQ(call.run(handle), TAV_DEVICE_NOT_READY);
        EXPECT_EQ(TavLib_GetHostError(handle), 0);
        EXPECT_EQ(TavLib_GetFirmwareError(handle), 0);
        EXPECT_EQ(TavLib_GetSensorError(handle), 0);
    }
    // Checked before the call's own arguments.
    EXPECT_EQ(TavLib_GetConfig(handle, nullptr), TAV_DEVICE_NOT_READY);
    EXPECT_EQ(TavVirtual_GetRequestCount(id), 0u);
    handle->ready = 1;
}

TEST_F(CommandEntry, HandleWithoutCameraGives12WithUnspecifiedFailure) {
    // What a playback handle is to the command calls: ready, but with
    // neither a control interface nor a command lock.
    TavDevice* playback = nullptr;
    ASSERT_EQ(tavrin::createHandle(&playback), TAV_OK);
    keep(playback);
    playback->isPlayback = 1;
    playback->ready = 1;
    for (const Call& call : everyCommandCall()) {
        SCOPED_TRACE(call.name);
        dirtyErrorDetails(playback);
        EXPECT_EQ(call.run(playback), TAV_PLATFORM_ERROR);
        EXPECT_EQ(TavLib_GetHostError(playback), kFail);
        EXPECT_EQ(TavLib_GetFirmwareError(playback), 0);
        EXPECT_EQ(TavLib_GetSensorError(playback), 0);
    }
    EXPECT_EQ(TavLib_IsRealDevice(playback), 0);
    EXPECT_EQ(TavLib_Reconnect(playback), TAV_PLATFORM_ERROR);
}

TEST_F(CommandEntry, CameraHandleThatLostItsControlInterfaceGives12) {
    const int32_t id = plugThermal();
    TavDevice* handle = openOnly(id);
    ASSERT_NE(handle, nullptr);
    tavrin::platform::KsControl* control = handle->ksControl;
    handle->ksControl = nullptr;
    for (const Call& call : everyCommandCall()) {
        SCOPED_TRACE(call.name);
        EXPECT_EQ(call.run(handle), TAV_PLATFORM_ERROR);
        EXPECT_EQ(TavLib_GetHostError(handle), kFail);
    }
    EXPECT_EQ(TavVirtual_GetRequestCount(id), 0u);
    handle->ksControl = control;
}

TEST_F(CommandEntry, FastPollCodesSetThePollIntervalTo1ForGood) {
    const int32_t id = plugThermal();
    TavDevice* handle = openOnly(id);
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(handle->commandPollInterval, 20);

    uint16_t data[17] = {};
    // Refused before anything happens: the interval stays.
    EXPECT_EQ(TavLib_CommandGet(handle, 0xFF00, 0x01, data, 17), TAV_INVALID_VALUE);
    EXPECT_EQ(TavLib_CommandSet(handle, 0xFF00, 0x02, data, 17), TAV_INVALID_VALUE);
    // Ordinary codes, and fast-poll codes of the other direction or in a run.
    EXPECT_EQ(TavLib_CommandGet(handle, 0xFF00, 0x02, data, 1), TAV_OK);
    EXPECT_EQ(TavLib_CommandSet(handle, 0xFF00, 0x01, data, 1), TAV_OK);
    EXPECT_EQ(TavLib_CommandRun(handle, 0xFF00, 0x03), TAV_OK);
    EXPECT_EQ(handle->commandPollInterval, 20);

    // A fast-poll code sets it even when the command then fails.
    ASSERT_EQ(TavVirtual_QueueStatus(id, 1, 3), TAV_OK);
    EXPECT_EQ(TavLib_CommandSet(handle, 0xFF00, 0x04, data, 1), TAV_FIRMWARE_ERROR);
    EXPECT_EQ(handle->commandPollInterval, 1);
    EXPECT_EQ(TavLib_CommandRun(handle, 0x0200, 0x02), TAV_OK);
    EXPECT_EQ(handle->commandPollInterval, 1);
}

TEST_F(CommandEntry, FastPollReadWithoutWordsSendsNoParameter) {
    const int32_t id = plugThermal();
    TavDevice* handle = openOnly(id);
    ASSERT_NE(handle, nullptr);
    uint16_t data[1] = {0x1234};
    ASSERT_EQ(TavLib_CommandGet(handle, 0xFF00, 0x01, data, 0), TAV_OK);
    const auto log = tavrin_test::requestLog(id);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].control, 3u);
    EXPECT_EQ(log[0].data[4], 0xFF);
    EXPECT_EQ(log[0].data[5], 0xFF);
    EXPECT_EQ(log.back().control, 5u);
    EXPECT_EQ(handle->commandPollInterval, 1);
}

}  // namespace
