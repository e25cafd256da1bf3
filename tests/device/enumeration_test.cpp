// Finding cameras: TavLib_GetDevices and TavLib_GetDevicesDiff against
// virtual devices plugged in and out, the extension-unit probe, and the
// faults of the device list and of the platform objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "support/virtual_camera_fixture.h"

namespace {

using tavrin_test::requestLog;

constexpr int32_t kNotReady = static_cast<int32_t>(0x80070015);
constexpr int32_t kFail = static_cast<int32_t>(0x80004005);
// For a probe sent without a buffer this status counts as a yes: the control exists and has data
// to give.
constexpr int32_t kMoreData = static_cast<int32_t>(0x800700EA);
// The node type that one test gives to an extra node, to make it a second candidate beside the
// real extension unit.
constexpr uint8_t kDevSpecific[16] = {0xc0, 0x7a, 0x1c, 0x94, 0x59, 0xc5, 0xd0, 0x11,
                                      0x8a, 0x2b, 0x00, 0xa0, 0xc9, 0x25, 0x5a, 0xc1};

// The outputs of one TavLib_GetDevicesDiff call, with sentinels that show
// what it wrote.
struct Diff {
    TavResult result = -1;
    std::vector<TavDevice*> added;
    // These are handles the caller passed in and still owns, so they are not kept or released a
    // second time.
    std::vector<TavDevice*> gone;
    bool newArrayNull = false;
    bool goneArrayNull = false;
    // Tells whether the call changed the pointer at all. An output set to null counts as written,
    // which separates an empty answer from a call that failed before touching its outputs.
    bool newWritten = false;
    bool goneWritten = false;
    int32_t goneCount = -1;
};

// A recognisable address that is never dereferenced; it only fills the sentinel arrays.
TavDevice* const kSentinel = reinterpret_cast<TavDevice*>(static_cast<uintptr_t>(0x10));

class Enumeration : public tavrin_test::VirtualCameraTest {
protected:
    // Only the pointer is stored in the camera, so the text behind path must live at least until
    // the camera has been plugged in.
    static TavVirtualCamera cameraWithPath(const wchar_t* path) {
        TavVirtualCamera camera = thermalCamera();
        camera.devicePath = path;
        return camera;
    }

    // Runs one diff against the previous handles and copies its outputs into a Diff. The library's
    // arrays are released before it returns, so the result stays usable afterwards.
    Diff diff(std::vector<TavDevice*> previous, bool wantGoneArray = true) {
        // The outputs start out pointing at these local arrays. The library cannot return their
        // addresses, so a changed pointer proves a write.
        TavDevice* newSentinel[1] = {kSentinel};
        TavDevice* goneSentinel[1] = {kSentinel};
        TavDevice** newArray = newSentinel;
        TavDevice** goneArray = goneSentinel;
        int32_t newCount = -1;
        Diff out;
        // An empty list is passed as a null pointer with count 0. Without wantGoneArray only the
        // gone count is asked for, and goneArray keeps its sentinel. The last argument, the place
        // for a status, is always null here.
        out.result = TavLib_GetDevicesDiff(&newArray, &newCount, wantGoneArray ? &goneArray : nullptr,
                                           &out.goneCount, previous.empty() ? nullptr : previous.data(),
                                           static_cast<int32_t>(previous.size()), nullptr);
        out.newWritten = newArray != newSentinel;
        out.goneWritten = goneArray != goneSentinel;
        out.newArrayNull = newArray == nullptr;
        out.goneArrayNull = goneArray == nullptr;
        if (out.newWritten) {
            EXPECT_GE(newCount, 0);
            // New handles belong to the test from now on, so each goes through keep before the
            // array that carried them is released. Releasing the array does not release the
            // handles.
            for (int32_t i = 0; i < newCount; ++i) out.added.push_back(keep(newArray[i]));
            TavLib_ReleaseArray(newArray);
        }
        if (out.goneWritten) {
            // The array may be null while a count is still given, so both are checked before
            // reading an element.
            for (int32_t i = 0; i < out.goneCount && goneArray != nullptr; ++i) out.gone.push_back(goneArray[i]);
            TavLib_ReleaseArray(goneArray);
        }
        return out;
    }
};

TEST_F(Enumeration, WebcamAloneGives3AndIsNotOpened) {
    const int32_t webcamId = plug(webcam());
    // A non-null start value shows that the call itself clears the pointer when it finds no
    // camera.
    TavDevice** array = reinterpret_cast<TavDevice**>(static_cast<uintptr_t>(0x10));
    int32_t count = -1;
    int32_t status = 77;
    EXPECT_EQ(TavLib_GetDevices(&array, &count, &status), TAV_DEVICE_NOT_FOUND);
    EXPECT_EQ(array, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(status, 77);  // only a failing device list reports a status
    // No node of the webcam was even probed.
    EXPECT_EQ(TavVirtual_GetRequestCount(webcamId), 0u);
}

TEST_F(Enumeration, CamerasAreOpenedInPlatformOrderPassingOverWebcams) {
    TavVirtualCamera first = thermalCamera();
    // The two serial numbers identify the cameras, so the checks can tell the right order from a
    // swapped one.
    first.serialNumber[0] = 0xA1;
    TavVirtualCamera second = thermalCamera();
    second.serialNumber[0] = 0xB2;
    plug(first);
    plug(webcam());
    plug(second);
    std::vector<TavDevice*> opened = openAll();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(TavLib_GetSerialNumberAsUINT64(opened[0]), 0xA1u);
    EXPECT_EQ(TavLib_GetSerialNumberAsUINT64(opened[1]), 0xB2u);
    EXPECT_EQ(TavLib_IsRealDevice(opened[0]), 1);
}

TEST_F(Enumeration, OneUnpluggedAndOnePluggedIn) {
    const int32_t a = plug(cameraWithPath(L"cam-a"));
    plug(cameraWithPath(L"cam-b"));
    std::vector<TavDevice*> first = openAll();
    ASSERT_EQ(first.size(), 2u);

    ASSERT_EQ(TavVirtual_Unplug(a), TAV_OK);
    TavVirtualCamera third = cameraWithPath(L"cam-c");
    third.serialNumber[0] = 0xCC;
    plug(third);
    // cam-b is in both the old and the new set and must appear in neither list; cam-c is new and
    // cam-a has gone.
    const Diff d = diff(first);
    EXPECT_EQ(d.result, TAV_OK);
    ASSERT_EQ(d.added.size(), 1u);
    EXPECT_EQ(TavLib_GetSerialNumberAsUINT64(d.added[0]), 0xCCu);
    ASSERT_EQ(d.gone.size(), 1u);
    // The gone entry is the caller's own pointer, so it can be looked up directly among the
    // handles the caller holds.
    EXPECT_EQ(d.gone[0], first[0]);
    EXPECT_EQ(d.goneCount, 1);
    // The gone handle stays valid; its camera answers no more.
    uint16_t word = 0;
    EXPECT_EQ(TavLib_GetConfig(first[0], &word), TAV_PLATFORM_ERROR);
    EXPECT_EQ(TavLib_GetConfig(first[1], &word), TAV_OK);
}

TEST_F(Enumeration, NothingChangedGives3WithEmptyOutputs) {
    plugThermal();
    plugThermal();
    std::vector<TavDevice*> first = openAll();
    ASSERT_EQ(first.size(), 2u);
    const Diff d = diff(first);
    // The same code is used for no camera at all and for no new camera. The outputs tell more:
    // here both arrays were written as null, with a gone count of 0.
    EXPECT_EQ(d.result, TAV_DEVICE_NOT_FOUND);
    EXPECT_TRUE(d.newWritten && d.newArrayNull);
    EXPECT_TRUE(d.goneWritten && d.goneArrayNull);
    EXPECT_EQ(d.goneCount, 0);
}

TEST_F(Enumeration, GoneHandlesComeInAscendingPathOrder) {
    // Compared byte by byte as unsigned values; a prefix orders first.
    const std::vector<const wchar_t*> paths = {L"cam\u00e9", L"cam2", L"cam", L"Cam", L"camz"};
    std::vector<int32_t> ids;
    for (const wchar_t* path : paths) ids.push_back(plug(cameraWithPath(path)));
    std::vector<TavDevice*> opened = openAll();
    ASSERT_EQ(opened.size(), paths.size());
    for (int32_t id : ids) ASSERT_EQ(TavVirtual_Unplug(id), TAV_OK);

    const Diff d = diff(opened);
    // No video input device at all: 3, and every previous handle has gone.
    EXPECT_EQ(d.result, TAV_DEVICE_NOT_FOUND);
    EXPECT_TRUE(d.newArrayNull);
    // By bytes, Cam comes first because C is 0x43 and c is 0x63, then the prefix cam, then cam2
    // (0x32) and camz (0x7A). The accented letter starts with a byte above 0x7F and comes last;
    // compared as signed it would be negative and sort before cam2.
    std::vector<TavDevice*> expected = {opened[3], opened[2], opened[1], opened[4], opened[0]};
    if (tavrin_test::kOverV4l2) {
        // The V4L2 backend's paths are its own (made from the USB identity).
        expected = opened;
        // strcmp compares bytes as unsigned char, which is the same order the library is expected
        // to use.
        std::sort(expected.begin(), expected.end(), [](TavDevice* a, TavDevice* b) {
            return std::strcmp(TavLib_GetDevicePath(a), TavLib_GetDevicePath(b)) < 0;
        });
    }
    EXPECT_EQ(d.gone, expected);
    EXPECT_EQ(d.goneCount, 5);
}

TEST_F(Enumeration, GoneCountIsGivenWithoutAGoneArray) {
    const int32_t a = plugThermal();
    plugThermal();
    std::vector<TavDevice*> first = openAll();
    ASSERT_EQ(TavVirtual_Unplug(a), TAV_OK);
    const Diff d = diff(first, false);
    // The camera that is still plugged in was known before, so nothing is new, and the result says
    // so although one handle has gone.
    EXPECT_EQ(d.result, TAV_DEVICE_NOT_FOUND);
    EXPECT_EQ(d.goneCount, 1);
}

TEST_F(Enumeration, HandleWithEmptyPathIsAlwaysGone) {
    const int32_t id = plugThermal();
    TavCaptureFilter* filter = nullptr;
    ASSERT_EQ(TavVirtual_GetCaptureFilter(id, &filter), TAV_OK);
    TavDevice* byFilter = nullptr;
    int32_t status = 0;
    ASSERT_EQ(TavLib_GetDeviceByCaptureFilter(filter, &byFilter, &status), TAV_OK);
    // This handle did not come from openAll, so it has to be handed to the fixture explicitly.
    keep(byFilter);
    // The handle holds its own reference to the filter, so the test can give its reference back
    // right after the opening.
    TavVirtual_ReleaseCaptureFilter(filter);

    // The same camera is plugged in, but the handle has no path to know it by.
    const Diff d = diff({byFilter});
    EXPECT_EQ(d.result, TAV_OK);
    EXPECT_EQ(d.added.size(), 1u);
    ASSERT_EQ(d.gone.size(), 1u);
    EXPECT_EQ(d.gone[0], byFilter);
}

TEST_F(Enumeration, OfTwoHandlesWithOnePathOnlyTheLaterCanBeGone) {
    const int32_t id = plug(cameraWithPath(L"same"));
    TavDevice* earlier = openAll().at(0);
    // openAll does not look at handles opened before, so this yields a second, separate handle
    // with the same path.
    TavDevice* later = openAll().at(0);  // the same camera opened once more

    Diff present = diff({earlier, later});
    EXPECT_EQ(present.result, TAV_DEVICE_NOT_FOUND);
    EXPECT_TRUE(present.added.empty());
    EXPECT_TRUE(present.gone.empty());

    ASSERT_EQ(TavVirtual_Unplug(id), TAV_OK);
    // Paths act as keys, and the later handle takes the place of the earlier one. A caller holding
    // both learns only of the later, so it cannot count on the gone list to name every handle of a
    // lost camera.
    Diff away = diff({earlier, later});
    ASSERT_EQ(away.gone.size(), 1u);
    EXPECT_EQ(away.gone[0], later);
}

TEST_F(Enumeration, NullOutputsGive20) {
    plugThermal();
    TavDevice** array = nullptr;
    int32_t count = 0;
    EXPECT_EQ(TavLib_GetDevices(nullptr, &count, nullptr), TAV_NULL_POINTER);
    EXPECT_EQ(TavLib_GetDevices(&array, nullptr, nullptr), TAV_NULL_POINTER);
    // The list of new devices is required by the diff call as well, even when no previous handles
    // are passed.
    EXPECT_EQ(TavLib_GetDevicesDiff(nullptr, &count, nullptr, nullptr, nullptr, 0, nullptr), TAV_NULL_POINTER);
}

TEST_F(Enumeration, FailingDeviceListGivesItsStatus) {
    struct Case {
        int32_t status;
        TavResult result;
    };
    plugThermal();
    for (const Case c : {Case{kNotReady, TAV_DEVICE_NOT_READY}, Case{kFail, TAV_PLATFORM_ERROR}}) {
        SCOPED_TRACE(c.status);
        // The fault stays set until it is replaced, so it hits both the plain call and the diff
        // below.
        ASSERT_EQ(TavVirtual_SetDeviceListFault(c.status), TAV_OK);
        TavDevice** array = reinterpret_cast<TavDevice**>(static_cast<uintptr_t>(0x10));
        int32_t count = -1;
        int32_t status = 0;
        EXPECT_EQ(TavLib_GetDevices(&array, &count, &status), c.result);
        EXPECT_EQ(status, c.status);
        // When the device list itself fails, the outputs stay as they were. This differs from
        // finding no camera, where the array is set to null and the count to 0.
        EXPECT_EQ(array, reinterpret_cast<TavDevice**>(static_cast<uintptr_t>(0x10)));
        EXPECT_EQ(count, -1);
        // Without a place for the status the result is the same.
        const Diff d = diff({});
        // diff passes no place for the status, so this shows that the status pointer is optional
        // and does not influence the result code.
        EXPECT_EQ(d.result, c.result);
        EXPECT_FALSE(d.newWritten);
        EXPECT_FALSE(d.goneWritten);
    }
    ASSERT_EQ(TavVirtual_SetDeviceListFault(0), TAV_OK);
    // The plugged camera was never removed, so clearing the fault is enough for it to open again.
    EXPECT_EQ(openAll().size(), 1u);
}

TEST_F(Enumeration, ResultReflectsTheLastDeviceWhenNothingOpened) {
    TavVirtualCamera old = thermalCamera();
    old.firmwareVersion = 0x00FF;
    struct Case {
        const char* name;
        std::vector<int> devices;  // 0 good camera, 1 old firmware, 2 webcam
        TavResult result;
        size_t opened;
    };
    // One opened camera makes the call succeed, even if a later device is refused. With none
    // opened the last device decides: old firmware followed by a webcam gives not found, and the
    // reverse order gives unsupported.
    const std::vector<Case> cases = {
        {"good then old", {0, 1}, TAV_OK, 1},
        {"old then webcam", {1, 2}, TAV_DEVICE_NOT_FOUND, 0},
        {"webcam then old", {2, 1}, TAV_DEVICE_UNSUPPORTED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TavVirtual_Reset();
        for (int kind : c.devices) plug(kind == 0 ? thermalCamera() : kind == 1 ? old : webcam());
        std::vector<TavDevice*> opened = openAll(c.result);
        EXPECT_EQ(opened.size(), c.opened);
    }
}

TEST_F(Enumeration, OldFirmwareResultStillReportsGoneHandles) {
    const int32_t a = plugThermal();
    std::vector<TavDevice*> first = openAll();
    ASSERT_EQ(TavVirtual_Unplug(a), TAV_OK);
    TavVirtualCamera old = thermalCamera();
    old.firmwareVersion = 0x00FF;
    plug(old);
    const Diff d = diff(first);
    EXPECT_EQ(d.result, TAV_DEVICE_UNSUPPORTED);
    // The refused camera yields no new handle, so that array is written as null, yet the gone list
    // is still filled in. A caller must read it even when the result is not TAV_OK.
    EXPECT_TRUE(d.newWritten && d.newArrayNull);
    ASSERT_EQ(d.gone.size(), 1u);
    EXPECT_EQ(d.gone[0], first[0]);
}

TEST_F(Enumeration, ProbeAnswersDecideWhetherTheNodeIsTheExtensionUnit) {
    struct Case {
        const char* name;
        uint32_t notReady;
        int32_t finalStatus;
        bool found;
        size_t probes;
        int waits;  // 100 ms waits
    };
    // A node is probed at most five times, with 100 ms between two tries. Four not-ready answers
    // cost four waits and the fifth probe decides. After a fifth not-ready answer the search gives
    // up without another wait, so both rows show 5 probes and 4 waits. Any other failure ends the
    // probing at once.
    const std::vector<Case> cases = {
        {"more data", 0, kMoreData, true, 1, 0},
        {"success", 0, 0, true, 1, 0},
        {"another failure", 0, kFail, false, 1, 0},
        {"not ready four times", 4, kMoreData, true, 5, 4},
        {"not ready five times", 5, kMoreData, false, 5, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TavVirtual_Reset();
        const int32_t id = plugThermal();
        ASSERT_EQ(TavVirtual_SetProbe(id, c.notReady, c.finalStatus), TAV_OK);
        const auto started = std::chrono::steady_clock::now();
        std::vector<TavDevice*> opened = openAll(c.found ? TAV_OK : TAV_DEVICE_NOT_FOUND);
        const auto elapsed = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(opened.size(), c.found ? 1u : 0u);
        // The lower bound proves that the waits took place. The upper bound leaves one second of
        // slack for a slow machine: with four waits the time must lie from 400 ms to below 1400
        // ms.
        EXPECT_GE(elapsed, std::chrono::milliseconds(100 * c.waits));
        EXPECT_LT(elapsed, std::chrono::milliseconds(100 * c.waits + 1000));

        size_t probes = 0;
        for (const TavVirtualRequest& request : requestLog(id)) {
            // The identity read also goes to control 1 but brings a buffer, so the missing buffer
            // is what marks a probe.
            if (request.control != 1 || request.hasBuffer) continue;
            ++probes;
            EXPECT_EQ(request.write, 0);
            EXPECT_EQ(request.flags, 0x10000001u);
            EXPECT_EQ(request.node, 2u);
            EXPECT_EQ(request.length, 0u);
            EXPECT_EQ(request.propertyLength, 32u);
        }
        EXPECT_EQ(probes, c.probes);
    }
}

TEST_F(Enumeration, DeviceSpecificNodeThatDoesNotAnswerIsPassedOver) {
    TavVirtualCamera camera = thermalCamera();
    camera.nodeCount = 5;
    // The real unit is placed behind node 1, which the test turns into a device-specific node as
    // well. The search therefore meets the wrong candidate first and has to go on after its probe
    // fails.
    camera.extensionUnitNode = 3;
    const int32_t id = plug(camera);
    ASSERT_EQ(TavVirtual_SetNodeType(id, 1, kDevSpecific), TAV_OK);
    TavDevice* handle = openAll().at(0);
    // The opening's own requests, probes included, are dropped here, so the first log entry below
    // belongs to the command.
    TavVirtual_ClearRequests(id);
    ASSERT_EQ(TavLib_CommandRun(handle, 0x200, 2), TAV_OK);
    const auto log = requestLog(id);
    ASSERT_FALSE(log.empty());
    // The command must go to the node that answered, not to the first one with a matching type.
    EXPECT_EQ(log[0].node, 3u);
}

TEST_F(Enumeration, DeviceWhosePlatformObjectsFailIsSkipped) {
    TAVRIN_VIRTUAL_BACKEND_ONLY("faults of the virtual backend's own monikers and property bags");
    struct Case {
        const char* name;
        int32_t point;
        bool opened;
    };
    // Each row breaks one step on the way to a handle. Only the friendly name is optional, so only
    // there does the faulty camera still open.
    const std::vector<Case> cases = {
        {"bind filter", TAV_VIRTUAL_FAULT_BIND_FILTER, false},
        {"property bag", TAV_VIRTUAL_FAULT_PROPERTY_BAG, false},
        {"device path", TAV_VIRTUAL_FAULT_DEVICE_PATH, false},
        {"control interface", TAV_VIRTUAL_FAULT_KS_CONTROL, false},
        {"topology", TAV_VIRTUAL_FAULT_TOPOLOGY, false},
        {"node count", TAV_VIRTUAL_FAULT_NODE_COUNT, false},
        {"node type", TAV_VIRTUAL_FAULT_NODE_TYPE, false},
        {"friendly name", TAV_VIRTUAL_FAULT_FRIENDLY_NAME, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TavVirtual_Reset();
        const int32_t faulty = plugThermal();
        ASSERT_EQ(TavVirtual_SetFault(faulty, c.point, kFail), TAV_OK);
        TavVirtualCamera good = thermalCamera();
        // The healthy camera comes second and carries a serial number of its own, so finding it
        // last proves that a fault in one device does not end the search.
        good.serialNumber[0] = 0x99;
        plug(good);
        std::vector<TavDevice*> opened = openAll();
        ASSERT_EQ(opened.size(), c.opened ? 2u : 1u);
        EXPECT_EQ(TavLib_GetSerialNumberAsUINT64(opened.back()), 0x99u);
    }
}

TEST_F(Enumeration, PathLongerThan254CharactersIsSkipped) {
    TAVRIN_VIRTUAL_BACKEND_ONLY("the V4L2 backend makes its own paths from the USB identity");
    // 255 and 254 characters sit on either side of the limit. The longer path is plugged in first,
    // so skipping it must not stop the search for the next device.
    const std::wstring longPath(255, L'p');
    const std::wstring fitting(254, L'p');
    plug(cameraWithPath(longPath.c_str()));
    plug(cameraWithPath(fitting.c_str()));
    std::vector<TavDevice*> opened = openAll();
    ASSERT_EQ(opened.size(), 1u);
    // Found again by that path: nothing new.
    const Diff d = diff(opened);
    EXPECT_EQ(d.result, TAV_DEVICE_NOT_FOUND);
    EXPECT_TRUE(d.gone.empty());
}

}  // namespace
