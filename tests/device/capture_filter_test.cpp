// TavLib_GetDeviceByCaptureFilter: opening the camera behind a capture
// filter that the application holds, with the filter's reference count
// kept straight on every path, and the handle provider of an outside
// component.
#include <gtest/gtest.h>

#include "support/virtual_camera_fixture.h"

namespace {

// These are the two failures the tests inject. kNotReady is expected to come back as
// TAV_DEVICE_NOT_READY and kFail as TAV_PLATFORM_ERROR.
constexpr int32_t kNotReady = static_cast<int32_t>(0x80070015);
constexpr int32_t kFail = static_cast<int32_t>(0x80004005);

class CaptureFilterOpening : public tavrin_test::VirtualCameraTest {
protected:
    // The test's own filter reference is given back first, while the virtual devices still exist,
    // and only then does the base fixture clean up.
    void TearDown() override {
        if (filter != nullptr) TavVirtual_ReleaseCaptureFilter(filter);
        VirtualCameraTest::TearDown();
    }

    // Stores the new reference in the member without releasing an old one, so a test that calls
    // this again must release the filter and null the member first. EXPECT is used because ASSERT
    // cannot return from a function with a result.
    TavCaptureFilter* filterOf(int32_t id) {
        EXPECT_EQ(TavVirtual_GetCaptureFilter(id, &filter), TAV_OK);
        return filter;
    }

    // The application's one reference to the filter, owned by the fixture and released in
    // TearDown.
    TavCaptureFilter* filter = nullptr;
};

TEST_F(CaptureFilterOpening, OpensTheCameraWithItsOwnFilterReference) {
    TavVirtualCamera camera = thermalCamera();
    // The serial number ties the handle to this camera. Byte 0 is the low byte of the 64-bit
    // value, so it reads back as 0x42.
    camera.serialNumber[0] = 0x42;
    const int32_t id = plug(camera);
    filterOf(id);
    ASSERT_EQ(TavVirtual_FilterReferences(filter), 1u);

    TavDevice* handle = nullptr;
    int32_t status = 0;
    ASSERT_EQ(TavLib_GetDeviceByCaptureFilter(filter, &handle, &status), TAV_OK);
    ASSERT_NE(handle, nullptr);
    // The count goes from 1 to 2 because the handle takes a reference of its own beside the
    // application's, and releasing the handle brings it back to 1.
    EXPECT_EQ(TavVirtual_FilterReferences(filter), 2u);
    EXPECT_EQ(TavLib_GetSerialNumberAsUINT64(handle), 0x42u);
    EXPECT_EQ(TavLib_IsRealDevice(handle), 1);
    EXPECT_EQ(TavLib_GetFrameWidth(handle), 80);
    uint16_t word = 0;
    EXPECT_EQ(TavLib_GetConfig(handle, &word), TAV_OK);

    TavLib_Release(handle);
    EXPECT_EQ(TavVirtual_FilterReferences(filter), 1u);
}

TEST_F(CaptureFilterOpening, FailuresLeaveTheFilterAsItWas) {
    struct Case {
        const char* name;
        uint16_t firmware;
        uint32_t failedControl;  // 0: none
        int32_t failStatus;
        bool webcam;
        TavResult result;
        bool handleNulled;  // else left as it was
    };
    // Only the refused firmware sets the caller's handle to null; the other three failures leave
    // it alone. The two identity cases fail the first request to control 1, and the webcam has no
    // extension unit to find.
    const std::vector<Case> cases = {
        {"old firmware", 0x00FF, 0, 0, false, TAV_DEVICE_UNSUPPORTED, true},
        {"identity not ready", 0x0102, 1, kNotReady, false, TAV_DEVICE_NOT_READY, false},
        {"identity fails", 0x0102, 1, kFail, false, TAV_PLATFORM_ERROR, false},
        {"webcam", 0x0102, 0, 0, true, TAV_DEVICE_NOT_FOUND, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // From the second pass on, this gives back the previous filter before filterOf overwrites
        // the member. It must also come before the reset, which ends the device behind it.
        TavVirtual_ReleaseCaptureFilter(filter);
        filter = nullptr;
        TavVirtual_Reset();
        const uint32_t objectsBefore = TavVirtual_LiveObjects();
        TavVirtualCamera camera = c.webcam ? webcam() : thermalCamera();
        camera.firmwareVersion = c.firmware;
        const int32_t id = plug(camera);
        if (c.failedControl != 0) {
            ASSERT_EQ(TavVirtual_FailRequests(id, c.failedControl, 1, c.failStatus), TAV_OK);
        }
        filterOf(id);

        // An address that is never dereferenced. It lets the test tell a handle set to null from
        // one that was not written.
        TavDevice* sentinel = reinterpret_cast<TavDevice*>(static_cast<uintptr_t>(0x10));
        TavDevice* handle = sentinel;
        int32_t status = 5;
        EXPECT_EQ(TavLib_GetDeviceByCaptureFilter(filter, &handle, &status), c.result);
        EXPECT_EQ(handle, c.handleNulled ? nullptr : sentinel);
        // None of these failures reports a status, not even the failing identity read, so the
        // caller's 5 must survive.
        EXPECT_EQ(status, 5);
        EXPECT_EQ(TavVirtual_FilterReferences(filter), 1u);
        // The control interface was released once: only the filter is left.
        EXPECT_EQ(TavVirtual_LiveObjects(), objectsBefore + 1);
    }
}

TEST_F(CaptureFilterOpening, FilterWithoutControlInterfaceGivesItsStatus) {
    for (const int32_t fault : {kNotReady, kFail}) {
        TavVirtual_ReleaseCaptureFilter(filter);
        filter = nullptr;
        TavVirtual_Reset();
        const int32_t id = plugThermal();
        // The fault hits the step before any request to the camera. Unlike the failures above,
        // this one sets the handle to null and passes the raw status on to the caller.
        ASSERT_EQ(TavVirtual_SetFault(id, TAV_VIRTUAL_FAULT_KS_CONTROL, fault), TAV_OK);
        filterOf(id);
        TavDevice* handle = reinterpret_cast<TavDevice*>(static_cast<uintptr_t>(0x10));
        int32_t status = 0;
        EXPECT_EQ(TavLib_GetDeviceByCaptureFilter(filter, &handle, &status),
                  fault == kNotReady ? TAV_DEVICE_NOT_READY : TAV_PLATFORM_ERROR);
        EXPECT_EQ(handle, nullptr);
        EXPECT_EQ(status, fault);
        EXPECT_EQ(TavVirtual_FilterReferences(filter), 1u);
    }
}

TEST_F(CaptureFilterOpening, HandleProviderGivesItsHandle) {
    const int32_t id = plugThermal();
    TavDevice* held = openAll().at(0);
    filterOf(id);
    // From here on the filter's provider hands out the handle that openAll has already opened.
    ASSERT_EQ(TavVirtual_SetHandleProvider(id, 1, held, 0), TAV_OK);
    // Opening the held handle left requests in the log; without clearing them the count of 0 below
    // could not hold.
    TavVirtual_ClearRequests(id);

    TavDevice* handle = nullptr;
    int32_t status = 0;
    ASSERT_EQ(TavLib_GetDeviceByCaptureFilter(filter, &handle, &status), TAV_OK);
    // This is the very same pointer as held, not a second handle, so the test does not release it
    // separately. The filter's count stays at 1 for the same reason.
    EXPECT_EQ(handle, held);
    EXPECT_EQ(TavVirtual_GetRequestCount(id), 0u);  // the camera was not asked
    EXPECT_EQ(TavVirtual_FilterReferences(filter), 1u);

    // A provider that fails ends the call with its own status, and the handle it holds is not
    // passed on.
    for (const int32_t failure : {kNotReady, kFail}) {
        ASSERT_EQ(TavVirtual_SetHandleProvider(id, 1, held, failure), TAV_OK);
        TavDevice* untouched = nullptr;
        EXPECT_EQ(TavLib_GetDeviceByCaptureFilter(filter, &untouched, &status),
                  failure == kNotReady ? TAV_DEVICE_NOT_READY : TAV_PLATFORM_ERROR);
        EXPECT_EQ(status, failure);
        EXPECT_EQ(untouched, nullptr);
    }
}

TEST_F(CaptureFilterOpening, NullArgumentsGive20) {
    filterOf(plugThermal());
    TavDevice* handle = nullptr;
    int32_t status = 0;
    // Each argument is null in turn while the other two are valid, so every one of the three
    // checks is exercised by itself.
    EXPECT_EQ(TavLib_GetDeviceByCaptureFilter(nullptr, &handle, &status), TAV_NULL_POINTER);
    EXPECT_EQ(TavLib_GetDeviceByCaptureFilter(filter, nullptr, &status), TAV_NULL_POINTER);
    EXPECT_EQ(TavLib_GetDeviceByCaptureFilter(filter, &handle, nullptr), TAV_NULL_POINTER);
    EXPECT_EQ(TavVirtual_FilterReferences(filter), 1u);
}

}  // namespace
