// The exported control surface of the virtual camera (tavrin_virtual.h):
// plugging devices in and out, scripting their firmware and their faults,
// and reading their request logs. Every function takes the backend's one
// lock for its few steps.
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include <vector>

#include "platform/virtual/virtual_camera.h"
#include "platform/virtual/virtual_objects.h"
#include "platform/virtual/virtual_scene.h"
#include "tavrin_virtual.h"

using namespace tavrin::platform;
using namespace tavrin::platform::virtualcam;

namespace {

// Node types of the nodes that are not the extension unit: a camera
// terminal at node 0, processing units after it.
constexpr Guid kNodeTypeCameraTerminal = {{0xe6, 0x29, 0xf2, 0xdf, 0x0f, 0xf7, 0xd0, 0x11,
                                           0xb9, 0x17, 0x00, 0xa0, 0xc9, 0x22, 0x31, 0x96}};
constexpr Guid kNodeTypeProcessing = {{0xe5, 0x29, 0xf2, 0xdf, 0x0f, 0xf7, 0xd0, 0x11,
                                       0xb9, 0x17, 0x00, 0xa0, 0xc9, 0x22, 0x31, 0x96}};
// Counted without the terminator: 1023 characters pass, 1024 are refused.
constexpr size_t kMaxNameLength = 1023;

// Writes the low byte first whatever the host's byte order, since the identity block is kept in
// wire order: 0x7A56 becomes 56 7A.
void putLe16(uint8_t* out, uint16_t value) {
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
}

bool allZero(const uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

// Null passes, because TavVirtual_Plug then makes up a name of its own.
bool nameTooLong(const wchar_t* name) {
    return name != nullptr && std::wcslen(name) > kMaxNameLength;
}


}  // namespace

extern "C" {

// The result can be plugged as it stands: node 2 lies below the node count of 3. Fields not set
// here stay value-initialised, which leaves the serial and the names for TavVirtual_Plug to make
// up.
TAV_API void TAV_CALL TavVirtual_DefaultCamera(TavVirtualCamera* camera) {
    if (camera == nullptr) return;
    *camera = TavVirtualCamera{};
    camera->kind = TAV_VIRTUAL_THERMAL_CAMERA;
    camera->vendorID = 0x7A56;
    camera->productID = 0x2310;
    camera->releaseNumber = 0x0001;
    camera->firmwareVersion = 0x0102;
    camera->nodeCount = 3;
    camera->extensionUnitNode = 2;
}

// The arguments are checked before the lock is taken, and the device enters the registry only once
// it is complete. The caller's id is written on success alone.
TAV_API TavResult TAV_CALL TavVirtual_Plug(const TavVirtualCamera* description, int32_t* id) {
    if (description == nullptr || id == nullptr) return TAV_NULL_POINTER;
    const bool thermal = description->kind == TAV_VIRTUAL_THERMAL_CAMERA;
    if (!thermal && description->kind != TAV_VIRTUAL_WEBCAM) return TAV_INVALID_VALUE;
    if (description->nodeCount == 0 || description->nodeCount > kMaxNodes) return TAV_INVALID_VALUE;
    // Only a thermal camera uses this node as an index into its node types; for a webcam the field
    // is ignored and so not checked.
    if (thermal && description->extensionUnitNode >= description->nodeCount) return TAV_INVALID_VALUE;
    if (nameTooLong(description->devicePath) || nameTooLong(description->friendlyName)) {
        return TAV_INVALID_VALUE;
    }

    try {
        auto camera = std::make_shared<VirtualCamera>();
        auto lock = lockState();
        VirtualState& s = state();
        // Only read here. The counter advances after the device is registered, so a failed plug
        // does not use up an id.
        camera->id = s.nextId;
        camera->kind = description->kind;

        uint8_t* identity = camera->identity.data();
        putLe16(identity + 0, description->vendorID);
        putLe16(identity + 2, description->productID);
        putLe16(identity + 4, description->releaseNumber);
        putLe16(identity + 6, description->firmwareVersion);
        if (allZero(description->serialNumber, 8)) {
            // A serial of its own for every device: the id, then "VTAV".
            const uint32_t n = static_cast<uint32_t>(camera->id);
            // Low byte first: device 1 gets 01 00 00 00 followed by the four letters.
            const uint8_t made[8] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                                     static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 24),
                                     'V', 'T', 'A', 'V'};
            std::memcpy(identity + 8, made, 8);
        } else {
            std::memcpy(identity + 8, description->serialNumber, 8);
        }
        // This completes the 24 bytes: four 16-bit numbers at 0 to 7, the serial at 8 to 15, the
        // tail at 16 to 23.
        std::memcpy(identity + 16, description->identityTail, 8);

        if (description->devicePath != nullptr) {
            camera->devicePath = description->devicePath;
        } else {
            uint64_t serial = 0;
            // Takes the serial as a little-endian number, starting from its last byte. The serial
            // made for device 1 reads 5641545600000001 in the path.
            for (int i = 7; i >= 0; --i) serial = serial << 8 | identity[8 + i];
            wchar_t path[96];
            // The id at the end keeps made-up paths distinct when two devices share vendor,
            // product and serial. The longest result is under 60 characters, so the buffer holds
            // it.
            std::swprintf(path, sizeof path / sizeof path[0], L"\\\\?\\virtual#vid_%04x&pid_%04x#%016llx#%d",
                          description->vendorID, description->productID,
                          static_cast<unsigned long long>(serial), camera->id);
            camera->devicePath = path;
        }
        if (description->friendlyName != nullptr) {
            camera->friendlyName = description->friendlyName;
        } else {
            camera->friendlyName = thermal ? L"Virtual thermal camera" : L"Virtual webcam";
        }

        // The order of these writes matters: the extension unit's type goes in last, so a thermal
        // camera whose unit is node 0 has no camera terminal. Index 0 exists because a node count
        // of 0 was refused above.
        camera->nodeTypes.assign(description->nodeCount, kNodeTypeProcessing);
        camera->nodeTypes[0] = kNodeTypeCameraTerminal;
        if (thermal) {
            camera->extensionUnitNode = description->extensionUnitNode;
            camera->nodeTypes[description->extensionUnitNode] = kNodeTypeDevSpecific;
        }

        // It powers up streaming the synthetic scene, seeded with its id.
        camera->stream.scene = defaultScene(static_cast<uint32_t>(camera->id));
        camera->powerOnTick = backendTick();

        // This may throw, so it comes before the counter advances; a failure leaves both the
        // registry and the next id as they were.
        s.cameras.push_back(camera);
        ++s.nextId;
        *id = camera->id;
        return TAV_OK;
    } catch (...) {
        return TAV_NO_MEMORY;
    }
}

TAV_API TavResult TAV_CALL TavVirtual_Unplug(int32_t id) {
    // leaveBus drops the registry's reference; `camera` keeps the device
    // alive until the call is done. A delivery still in progress is waited
    // for without the lock, which the delivery may need.
    std::shared_ptr<StreamRunner> stream;
    // The runner is copied out before leaveBus, which ends the stream and makes the device forget
    // it. The copy stays null when the device is unknown or streams nothing, and the wait below
    // then does nothing.
    const TavResult result = withCamera(id, [&](VirtualCamera& camera) {
        stream = camera.activeStream;
        leaveBus(camera, false);
        return TAV_OK;
    });
    // withCamera has released the lock by now. Unless this is called on the delivery thread
    // itself, no delivery of the device is still running on return.
    waitForDeliveryEnd(stream);
    return result;
}

// A restarting device is still registered but answers 0. Taking the lock brings back devices whose
// delay has passed, so polling this call is enough to see the return.
TAV_API int32_t TAV_CALL TavVirtual_IsPlugged(int32_t id) {
    auto lock = lockState();
    const auto camera = findCamera(id);
    return camera && camera->plugged ? 1 : 0;
}

// Unplugs every device under one hold of the lock, then clears the backend-wide faults. Ids start
// again at 1, so an id kept from before may later name a different device. Whether the cameras are
// hidden from the list is not changed.
TAV_API void TAV_CALL TavVirtual_Reset(void) {
    std::vector<std::shared_ptr<StreamRunner>> streams;
    {
        auto lock = lockState();
        VirtualState& s = state();
        std::vector<std::shared_ptr<VirtualCamera>> cameras;
        cameras.swap(s.cameras);  // out of the registry; kept alive for leaveBus
        // The loop runs over the local vector because leaveBus takes devices out of the registry,
        // which must not change under the iteration.
        for (const auto& camera : cameras) {
            if (camera->activeStream) streams.push_back(camera->activeStream);
            leaveBus(*camera, false);
        }
        s.nextId = 1;
        s.deviceListFault = kOk;
        s.graphObjectFaults.fill(kOk);
    }
    // Outside the lock's scope, since a delivery in progress may need the lock to finish.
    for (const auto& stream : streams) waitForDeliveryEnd(stream);
}

TAV_API uint32_t TAV_CALL TavVirtual_LiveObjects(void) { return liveObjects(); }

// The filter is tied to the device's present generation. After an unplug or restart it counts as
// belonging to a gone device, even when the camera is back, and a new filter must be fetched. The
// caller gives it back through TavVirtual_ReleaseCaptureFilter.
TAV_API TavResult TAV_CALL TavVirtual_GetCaptureFilter(int32_t id, TavCaptureFilter** filter) {
    if (filter == nullptr) return TAV_NULL_POINTER;
    auto lock = lockState();
    const auto camera = findCamera(id);
    if (!camera || !camera->plugged) return TAV_DEVICE_NOT_FOUND;
    CaptureFilter* made = new (std::nothrow) VirtualCaptureFilter(camera, camera->generation);
    if (made == nullptr) return TAV_NO_MEMORY;
    *filter = made;
    return TAV_OK;
}

TAV_API void TAV_CALL TavVirtual_ReleaseCaptureFilter(TavCaptureFilter* filter) {
    if (filter != nullptr) CaptureFilter::fromPublic(filter)->release();
}

// Answers 0 for null and also for a filter that is not one of this backend's own.
TAV_API uint32_t TAV_CALL TavVirtual_FilterReferences(TavCaptureFilter* filter) {
    if (filter == nullptr) return 0;
    VirtualCaptureFilter* own = VirtualCaptureFilter::from(CaptureFilter::fromPublic(filter));
    return own != nullptr ? own->references() : 0;
}

// The device pointer is stored as given and no reference is taken here. The status is not checked
// either, so success values are accepted too.
TAV_API TavResult TAV_CALL TavVirtual_SetHandleProvider(int32_t id, int32_t enabled, TavDevice* device,
                                                        int32_t status) {
    return withCamera(id, [&](VirtualCamera& camera) {
        camera.providerEnabled = enabled != 0;
        camera.providerDevice = device;
        camera.providerStatus = status;
        return TAV_OK;
    });
}

// Changes only the type the node reports. The firmware still compares requests with
// extensionUnitNode, so giving another node the extension unit's type does not make it answer the
// command set.
TAV_API TavResult TAV_CALL TavVirtual_SetNodeType(int32_t id, uint32_t node, const uint8_t type[16]) {
    if (type == nullptr) return TAV_NULL_POINTER;
    return withCamera(id, [&](VirtualCamera& camera) {
        if (node >= camera.nodeTypes.size()) return TAV_INVALID_VALUE;
        std::memcpy(camera.nodeTypes[node].bytes, type, 16);
        return TAV_OK;
    });
}

// With 2 answers set, the first two probes get kNotReady and later ones get the final status. A
// probe is a read of control 1 without a buffer; it is decided before scripted request faults and
// does not use them up.
TAV_API TavResult TAV_CALL TavVirtual_SetProbe(int32_t id, uint32_t notReadyAnswers, int32_t finalStatus) {
    return withCamera(id, [&](VirtualCamera& camera) {
        camera.probeNotReadyLeft = notReadyAnswers;
        camera.probeFinalStatus = finalStatus;
        return TAV_OK;
    });
}

// The point is checked first because it becomes an array index. Status 0 removes the fault, and
// other success codes are refused, so a stored fault is always a failure.
TAV_API TavResult TAV_CALL TavVirtual_SetFault(int32_t id, int32_t point, int32_t status) {
    if (point < TAV_VIRTUAL_FAULT_BIND_FILTER || point > TAV_VIRTUAL_FAULT_NODE_TYPE) return TAV_INVALID_VALUE;
    if (status != 0 && !failed(status)) return TAV_INVALID_VALUE;
    return withCamera(id, [&](VirtualCamera& camera) {
        camera.objectFaults[static_cast<size_t>(point)] = status;
        return TAV_OK;
    });
}

// Belongs to the backend, not to a device, and lasts until it is set again or TavVirtual_Reset
// clears it.
TAV_API TavResult TAV_CALL TavVirtual_SetDeviceListFault(int32_t status) {
    if (status != 0 && !failed(status)) return TAV_INVALID_VALUE;
    auto lock = lockState();
    state().deviceListFault = status;
    return TAV_OK;
}

// With a count of 2, the next two requests to the control get this status and the third is
// answered normally. Requests refused earlier, for a wrong node or direction for instance, do not
// count. A new call replaces the old script, and a count of 0 ends it.
TAV_API TavResult TAV_CALL TavVirtual_FailRequests(int32_t id, uint32_t control, uint32_t count,
                                                   int32_t status) {
    if (control < 1 || control > kControlCount) return TAV_INVALID_VALUE;
    return withCamera(id, [&](VirtualCamera& camera) {
        camera.firmware.faults[control] = RequestFault{count, status};
        return TAV_OK;
    });
}

// Copied into each command when it starts, so one in progress keeps its old number. With 3, three
// status reads answer "still working" and the fourth gives the outcome.
TAV_API TavResult TAV_CALL TavVirtual_SetBusyPolls(int32_t id, uint32_t polls) {
    return withCamera(id, [&](VirtualCamera& camera) {
        camera.firmware.busyPolls = polls;
        return TAV_OK;
    });
}

// Each read of a status control takes one queued answer, ahead of any busy polls. The pair (1, 1)
// leaves the command pending, status 0 completes it, and anything else drops it without effect.
TAV_API TavResult TAV_CALL TavVirtual_QueueStatus(int32_t id, uint8_t status, uint8_t detail) {
    return withCamera(id, [&](VirtualCamera& camera) {
        camera.firmware.script.emplace_back(status, detail);
        return TAV_OK;
    });
}

// The bytes after the given length stay zero, which matters because a read takes its payload from
// the full 32 bytes whatever the length. After storing two bytes, a short response carries those
// two and then two zeros.
TAV_API TavResult TAV_CALL TavVirtual_SetCommandValue(int32_t id, uint16_t code, const uint8_t* bytes,
                                                      uint32_t length) {
    if (bytes == nullptr && length != 0) return TAV_NULL_POINTER;
    if (length > 32) return TAV_INVALID_VALUE;
    return withCamera(id, [&](VirtualCamera& camera) {
        CommandValue value;
        if (length != 0) std::memcpy(value.bytes.data(), bytes, length);
        value.length = length;
        camera.firmware.values[code] = value;
        return TAV_OK;
    });
}

// The length reported is the stored one, not the number copied: 32 bytes stored and room for 8
// gives 8 bytes and a length of 32. A code without a value gives length 0 and still succeeds.
TAV_API TavResult TAV_CALL TavVirtual_GetCommandValue(int32_t id, uint16_t code, uint8_t* bytes,
                                                      uint32_t capacity, uint32_t* length) {
    if ((bytes == nullptr && capacity != 0) || length == nullptr) return TAV_NULL_POINTER;
    return withCamera(id, [&](VirtualCamera& camera) {
        const auto found = camera.firmware.values.find(code);
        const uint32_t n = found == camera.firmware.values.end() ? 0 : found->second.length;
        if (n != 0) std::memcpy(bytes, found->second.bytes.data(), n < capacity ? n : capacity);
        *length = n;
        return TAV_OK;
    });
}

// Counts reads, writes and runs that ended with status 0. Commands that failed, or were replaced
// by a new request before they finished, are not included.
TAV_API TavResult TAV_CALL TavVirtual_GetCompletedCommands(int32_t id, uint32_t* count) {
    if (count == nullptr) return TAV_NULL_POINTER;
    return withCamera(id, [&](VirtualCamera& camera) {
        *count = camera.firmware.completedCommands;
        return TAV_OK;
    });
}

TAV_API TavResult TAV_CALL TavVirtual_SetStreamActive(int32_t id, uint8_t flag) {
    return withCamera(id, [&](VirtualCamera& camera) {
        camera.firmware.streamActive = flag;
        return TAV_OK;
    });
}

// Stores the word whole and never restarts the camera. 0x8001 stays 0x8001 here, while the host
// writing it to control 11 leaves 0x0001 and triggers a restart.
TAV_API TavResult TAV_CALL TavVirtual_SetConfigWord(int32_t id, uint16_t value) {
    return withCamera(id, [&](VirtualCamera& camera) {
        camera.firmware.configWord = value;
        return TAV_OK;
    });
}

TAV_API TavResult TAV_CALL TavVirtual_GetConfigWord(int32_t id, uint16_t* value) {
    if (value == nullptr) return TAV_NULL_POINTER;
    return withCamera(id, [&](VirtualCamera& camera) {
        *value = camera.firmware.configWord;
        return TAV_OK;
    });
}

// Only prepares later restarts; the device stays on the bus. A null serial cancels a replacement
// set before.
TAV_API TavResult TAV_CALL TavVirtual_SetRestart(int32_t id, int32_t delayMilliseconds,
                                                 const uint8_t* replacementSerial) {
    return withCamera(id, [&](VirtualCamera& camera) {
        camera.restartDelayMs = delayMilliseconds;
        camera.hasReplacementSerial = replacementSerial != nullptr;
        if (replacementSerial != nullptr) std::memcpy(camera.replacementSerial.data(), replacementSerial, 8);
        return TAV_OK;
    });
}

TAV_API TavResult TAV_CALL TavVirtual_GetRestarts(int32_t id, uint32_t* count) {
    if (count == nullptr) return TAV_NULL_POINTER;
    return withCamera(id, [&](VirtualCamera& camera) {
        *count = camera.restarts;
        return TAV_OK;
    });
}

// Either output may be null. Both are read under one lock, so the block and the write count belong
// together.
TAV_API TavResult TAV_CALL TavVirtual_GetClock(int32_t id, uint8_t block[8], uint32_t* writes) {
    return withCamera(id, [&](VirtualCamera& camera) {
        if (block != nullptr) std::memcpy(block, camera.firmware.clock.data(), 8);
        if (writes != nullptr) *writes = camera.firmware.clockWrites;
        return TAV_OK;
    });
}

// An unknown device also gives 0. The log drops its oldest entry once it holds 16384, so this is
// not a total of all requests made.
TAV_API uint32_t TAV_CALL TavVirtual_GetRequestCount(int32_t id) {
    auto lock = lockState();
    const auto camera = findCamera(id);
    return camera ? static_cast<uint32_t>(camera->requestLog.size()) : 0;
}

// Index 0 is the oldest entry kept. Once the log is full, each new request moves the others down
// by one, so an index then names a different request.
TAV_API TavResult TAV_CALL TavVirtual_GetRequest(int32_t id, uint32_t index, TavVirtualRequest* request) {
    if (request == nullptr) return TAV_NULL_POINTER;
    return withCamera(id, [&](VirtualCamera& camera) {
        if (index >= camera.requestLog.size()) return TAV_INVALID_VALUE;
        *request = camera.requestLog[index];
        return TAV_OK;
    });
}

// Empties the log only; pending commands, scripted answers and faults stay.
TAV_API TavResult TAV_CALL TavVirtual_ClearRequests(int32_t id) {
    return withCamera(id, [](VirtualCamera& camera) {
        camera.requestLog.clear();
        return TAV_OK;
    });
}

}  // extern "C"
