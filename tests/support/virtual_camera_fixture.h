// A test fixture over the virtual camera: every test starts from an empty
// bus, the handles a test opens through it are released at its end, and
// the end checks that no platform reference was leaked or given back
// twice (the count of live virtual objects is back where it started).
//
// The same suites run over a second backend when built with
// TAVRIN_TEST_OVER_V4L2: a fake uvcvideo behind the V4L2 backend's kernel
// seam then presents every plugged virtual camera as a video node (its
// firmware answering the extension-unit queries, its stream filling the
// mapped buffers), and the virtual backend lists none of them itself. A
// test that depends on the virtual backend's own objects (its graph
// faults, an injected platform status it hands back unchanged) says so
// with TAVRIN_VIRTUAL_BACKEND_ONLY.
//
// Built with TAVRIN_TEST_OVER_DSHOW, the suites run over the DirectShow
// backend under Wine: the test source filter (support/dshow_source/) is
// then the capture filter of every plugged virtual camera, registered as a
// video input device, and again the virtual backend lists none itself.
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "tavrin.h"
#include "tavrin_virtual.h"

#ifndef TAVRIN_TEST_OVER_V4L2
#define TAVRIN_TEST_OVER_V4L2 0
#endif
#ifndef TAVRIN_TEST_OVER_DSHOW
#define TAVRIN_TEST_OVER_DSHOW 0
#endif
#if TAVRIN_TEST_OVER_V4L2
#include "support/fake_uvc/fake_uvcvideo.h"
#define TAVRIN_VIRTUAL_BACKEND_ONLY(why) GTEST_SKIP() << "virtual backend only: " << why
#elif TAVRIN_TEST_OVER_DSHOW
#include "support/dshow_source/test_source.h"
#define TAVRIN_VIRTUAL_BACKEND_ONLY(why) GTEST_SKIP() << "virtual backend only: " << why
#else
#define TAVRIN_VIRTUAL_BACKEND_ONLY(why) static_cast<void>(0)
#endif

namespace tavrin_test {

// True in the build of the suites over the V4L2 backend.
inline constexpr bool kOverV4l2 = TAVRIN_TEST_OVER_V4L2 != 0;
// True in the build of the suites over the DirectShow backend.
inline constexpr bool kOverDshow = TAVRIN_TEST_OVER_DSHOW != 0;

// The status a handle reports for a failure `injected` into a virtual
// camera's control: the status itself over the virtual backend. Over
// V4L2 the driver passes only errno values: "not ready" and "device not
// connected" come back as such, any other failure as the driver's EIO,
// which the backend reports as ERROR_GEN_FAILURE. The test source filter
// of the DirectShow build hands every status on unchanged.
inline int32_t reportedStatus(int32_t injected) {
    constexpr int32_t kNotReadyStatus = static_cast<int32_t>(0x80070015);
    constexpr int32_t kDeviceGoneStatus = static_cast<int32_t>(0x8007048F);
    constexpr int32_t kGeneralFailureStatus = static_cast<int32_t>(0x8007001F);
    if (!kOverV4l2 || injected >= 0 || injected == kNotReadyStatus || injected == kDeviceGoneStatus) return injected;
    return kGeneralFailureStatus;
}

// The request log of a virtual device.
inline std::vector<TavVirtualRequest> requestLog(int32_t id) {
    std::vector<TavVirtualRequest> log;
    const uint32_t count = TavVirtual_GetRequestCount(id);
    for (uint32_t i = 0; i < count; ++i) {
        TavVirtualRequest request{};
        if (TavVirtual_GetRequest(id, i, &request) != TAV_OK) break;
        log.push_back(request);
    }
    return log;
}

// The bytes of a logged request (what was written, or what was answered).
inline std::vector<uint8_t> requestBytes(const TavVirtualRequest& request) {
    const uint32_t n = request.length < sizeof request.data ? request.length : sizeof request.data;
    return std::vector<uint8_t>(request.data, request.data + n);
}

class VirtualCameraTest : public ::testing::Test {
protected:
    void SetUp() override {
        TavVirtual_Reset();
        baselineObjects_ = TavVirtual_LiveObjects();
#if TAVRIN_TEST_OVER_V4L2
        fake_ = std::make_unique<FakeUvcvideo>();
        fake_->install();
#elif TAVRIN_TEST_OVER_DSHOW
        source_ = std::make_unique<TestSourceFilter>();
        ASSERT_TRUE(source_->install());
#endif
    }

    void TearDown() override {
        for (TavDevice* handle : handles_) TavLib_Release(handle);
        handles_.clear();
#if TAVRIN_TEST_OVER_V4L2
        fake_.reset();
#elif TAVRIN_TEST_OVER_DSHOW
        source_.reset();
#endif
        TavVirtual_Reset();
        EXPECT_EQ(TavVirtual_LiveObjects(), baselineObjects_)
            << "platform objects leaked or released twice";
    }

    // A thermal camera with the defaults and a serial of its own.
    static TavVirtualCamera thermalCamera() {
        TavVirtualCamera camera;
        TavVirtual_DefaultCamera(&camera);
        return camera;
    }

    static TavVirtualCamera webcam() {
        TavVirtualCamera camera = thermalCamera();
        camera.kind = TAV_VIRTUAL_WEBCAM;
        camera.nodeCount = 2;
        camera.extensionUnitNode = 0;
        return camera;
    }

    int32_t plug(const TavVirtualCamera& camera) {
        int32_t id = 0;
        EXPECT_EQ(TavVirtual_Plug(&camera, &id), TAV_OK);
        return id;
    }

    int32_t plugThermal() { return plug(thermalCamera()); }

    // Releases `handle` at the end of the test.
    TavDevice* keep(TavDevice* handle) {
        if (handle != nullptr) handles_.push_back(handle);
        return handle;
    }

    // Every camera that TavLib_GetDevices opens now, kept for release.
    std::vector<TavDevice*> openAll(TavResult expected = TAV_OK) {
        TavDevice** array = nullptr;
        int32_t count = -1;
        int32_t status = 0;
        EXPECT_EQ(TavLib_GetDevices(&array, &count, &status), expected);
        std::vector<TavDevice*> opened;
        for (int32_t i = 0; i < count; ++i) opened.push_back(keep(array[i]));
        TavLib_ReleaseArray(array);
        return opened;
    }

    // The one camera plugged in, opened; its log emptied so that a test
    // sees only its own requests.
    TavDevice* openOnly(int32_t id) {
        std::vector<TavDevice*> opened = openAll();
        EXPECT_EQ(opened.size(), 1u);
        TavVirtual_ClearRequests(id);
        return opened.empty() ? nullptr : opened[0];
    }

    // Forgets a kept handle that the test released itself.
    void forget(TavDevice* handle) {
        for (auto it = handles_.begin(); it != handles_.end(); ++it) {
            if (*it == handle) {
                handles_.erase(it);
                return;
            }
        }
    }

#if TAVRIN_TEST_OVER_V4L2
    // The fake kernel of this test (fresh knobs for every test).
    FakeUvcvideo& fake() { return *fake_; }
#endif

private:
#if TAVRIN_TEST_OVER_V4L2
    std::unique_ptr<FakeUvcvideo> fake_;
#elif TAVRIN_TEST_OVER_DSHOW
    std::unique_ptr<TestSourceFilter> source_;
#endif
    std::vector<TavDevice*> handles_;
    uint32_t baselineObjects_ = 0;
};

}  // namespace tavrin_test
