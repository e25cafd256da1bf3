// The virtual camera backend: its process-wide state and one record per
// simulated device. Private to library/platform/virtual/; the library above
// the seam never sees these types.
//
// Locking: every field below is guarded by VirtualState::mutex, the lock
// of the backend. It is held only for the few steps of one operation and
// never while calling out of the backend, so it nests under any lock of
// the library (commandMutex). Within the backend, a capture graph's run
// lock may be held while taking it, and a delivery thread's own mutex
// (virtual_stream.h) may be taken while it is held; nothing else nests.
#pragma once

#include "platform/backend.h"

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/device.h"
#include "tavrin_virtual.h"

namespace tavrin::platform::virtualcam {

// HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED): what an unplugged (or
// restarting) device answers.
inline constexpr Status kDeviceGone = static_cast<Status>(0x8007048F);
// HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND): the node does not know the set.
inline constexpr Status kSetNotFound = static_cast<Status>(0x80070492);
// HRESULT_FROM_WIN32(ERROR_NOT_FOUND): no such property id.
inline constexpr Status kPropertyNotFound = static_cast<Status>(0x80070490);
// E_INVALIDARG: a malformed request (property too short, wrong flags or length).
inline constexpr Status kInvalidArgument = static_cast<Status>(0x80070057);
// HRESULT_FROM_WIN32(ERROR_GEN_FAILURE): the device stalled the transfer
// (a read of a write-only control or the reverse).
inline constexpr Status kStalled = static_cast<Status>(0x8007001F);

inline constexpr uint32_t kMaxNodes = 32;
inline constexpr size_t kRequestLogLimit = 16384;
inline constexpr int32_t kDefaultRestartDelayMs = 500;
inline constexpr uint32_t kControlCount = 12;

// A command in progress in the firmware: the request was written, the host
// polls its status control.
struct PendingCommand {
    enum class Kind { None, Read, Write, Run };
    Kind kind = Kind::None;
    uint16_t code = 0;
    uint16_t count = 0;      // bytes wanted (read) or sent (write)
    uint16_t parameter = 0;
    std::array<uint8_t, 32> data{};  // a write's bytes
    uint32_t busyLeft = 0;   // "still working" answers still to give
};

// A value held by the firmware for one command code.
struct CommandValue {
    std::array<uint8_t, 32> bytes{};
    uint32_t length = 0;
};

// The faults scripted for one extension-unit control.
struct RequestFault {
    uint32_t count = 0;  // requests still to fail
    Status status = kOk;
};

// The firmware behind the extension-unit controls 1 to 12.
struct Firmware {
    std::map<uint16_t, CommandValue> values;  // by command code
    PendingCommand pending;
    uint32_t busyPolls = 0;                    // per command
    std::deque<std::pair<uint8_t, uint8_t>> script;  // scripted status/detail answers
    std::array<RequestFault, kControlCount + 1> faults{};  // by control number
    uint8_t streamActive = 0;
    uint16_t configWord = 0;
    std::array<uint8_t, 8> clock{};
    uint32_t clockWrites = 0;
    uint32_t completedCommands = 0;
};

// The delivery thread of a running capture graph (virtual_stream.h).
class StreamRunner;

inline constexpr size_t kGraphFaultPoints = 13;  // TAV_VIRTUAL_GRAPH_* points, 1 to 12
inline constexpr uint32_t kDefaultRateNumerator = 259;  // the camera's own rate, 259/30 (about 8.63 fps)
inline constexpr uint32_t kDefaultRateDenominator = 30;

// Frames the caller supplied, each `frameLength` bytes, back to back.
struct SuppliedFrames {
    std::vector<uint8_t> bytes;
    uint32_t frameLength = 0;
    uint32_t count = 0;
    bool loop = false;
};

// A recording to stream: its path and where its first record starts.
struct RecordingSource {
    std::wstring path;
    uint64_t dataOffset = 0;
    bool paced = false;  // by the records' time offsets, else at the stream's rate
};

// What a device streams while a capture graph runs it. The sources are
// immutable once made and shared with the delivery thread; every change of
// source advances `sourceVersion`, so the thread starts the new source
// from its beginning.
struct StreamSettings {
    int32_t source = TAV_VIRTUAL_SOURCE_SCENE;
    TavVirtualScene scene{};
    uint32_t rateNumerator = kDefaultRateNumerator;  // 0: as fast as possible
    uint32_t rateDenominator = kDefaultRateDenominator;
    std::shared_ptr<const SuppliedFrames> frames;
    std::shared_ptr<const RecordingSource> recording;
    uint64_t sourceVersion = 0;
};

// What the device's deliveries left behind, for TavVirtual_GetStreamInfo.
struct StreamStats {
    uint64_t framesDelivered = 0;
    const uint8_t* lastFrame = nullptr;
    int32_t lastLength = 0;
    bool lastTimesCleared = false;
    bool lastSyncPoint = false;
    bool lastDiscontinuity = false;
};

// One simulated device, from TavVirtual_Plug to TavVirtual_Unplug. Its
// platform objects hold it by shared pointer, so it outlives its unplugging
// as long as they live; they tell a current device from a gone one by
// `generation`, which every unplug and every restart advances.
class VirtualCamera {
public:
    int32_t id = 0;
    int32_t kind = TAV_VIRTUAL_THERMAL_CAMERA;
    std::array<uint8_t, 24> identity{};  // the identity block, wire order
    std::wstring devicePath;
    std::wstring friendlyName;
    std::vector<Guid> nodeTypes;
    uint32_t extensionUnitNode = 0;

    // Presence.
    bool plugged = true;     // in the registry and not restarting
    bool registered = true;  // in the registry (plugged or restarting)
    uint64_t generation = 1;
    bool restarting = false;
    uint64_t returnAtTick = 0;
    int32_t restartDelayMs = kDefaultRestartDelayMs;
    bool hasReplacementSerial = false;
    std::array<uint8_t, 8> replacementSerial{};
    uint32_t restarts = 0;

    // Probe script of the extension unit.
    uint32_t probeNotReadyLeft = 0;
    Status probeFinalStatus = kMoreData;

    // Faults of the platform objects, by TAV_VIRTUAL_FAULT_* point (0: none).
    std::array<Status, 9> objectFaults{};

    // The handle provider of an outside component, when enabled.
    bool providerEnabled = false;
    TavDevice* providerDevice = nullptr;
    Status providerStatus = kOk;

    Firmware firmware;
    std::deque<TavVirtualRequest> requestLog;

    // Streaming. `stream` says what the camera streams; `activeStream` is
    // the delivery thread of the running capture graph, at most one per
    // device (a second graph that runs answers "busy"); leaving the bus
    // (unplug or restart) ends it (endStream). `powerOnTick` is when the
    // camera last powered up (plugged in or came back from a restart): its
    // millisecond clock counts from there. `sceneFrames` numbers the
    // synthetic frames made since plugging, the noise's sequence.
    StreamSettings stream;
    std::shared_ptr<StreamRunner> activeStream;
    StreamStats streamStats;
    uint64_t powerOnTick = 0;
    uint32_t sceneFrames = 0;

    // Faults of the capture graph that involve this device, by
    // TAV_VIRTUAL_GRAPH_* point (0: none).
    std::array<Status, kGraphFaultPoints> graphFaults{};

    bool isCurrent(uint64_t objectGeneration) const {
        return plugged && generation == objectGeneration;
    }
    Status fault(int32_t point) const { return objectFaults[static_cast<size_t>(point)]; }
};

// The process-wide state of the backend: the registry of devices in plug
// order (the platform's device order) and the device-list fault.
struct VirtualState {
    std::mutex mutex;
    std::vector<std::shared_ptr<VirtualCamera>> cameras;
    int32_t nextId = 1;
    Status deviceListFault = kOk;
    // While another backend presents the virtual cameras as its own devices
    // (a test's fake kernel does), they stay out of the virtual list.
    bool hiddenFromList = false;
    // Faults of the graph's own objects (no device involved), by
    // TAV_VIRTUAL_GRAPH_* point.
    std::array<Status, kGraphFaultPoints> graphObjectFaults{};
};

// The virtual backend of the backend table.
Backend& backend();

// The virtual cameras on the bus now, as a device list; `includeHidden`
// lists them also while they are hidden from the virtual backend's list.
Status createVirtualDeviceList(DeviceList** list, bool includeHidden);

// Hides the virtual cameras from the virtual backend's own device list (or
// shows them again), for a stand-in of another backend that presents them.
void setHiddenFromList(bool hidden);

// The state, created on first use and never destroyed (platform objects of
// a handle that the application never released may still reach it while
// the process exits).
VirtualState& state();

// Takes the backend's lock and brings devices back whose restart time has
// come, so that every operation sees the bus as it is now.
std::unique_lock<std::mutex> lockState();

// The registered device with `id`, or null. Lock held.
std::shared_ptr<VirtualCamera> findCamera(int32_t id);

// Runs `body` on the device `id` with the lock held: 3 when there is none,
// 2 when the body runs out of memory. For the control surface's calls.
template <typename Body>
TavResult withCamera(int32_t id, Body&& body) {
    auto lock = lockState();
    const std::shared_ptr<VirtualCamera> camera = findCamera(id);
    if (!camera) return TAV_DEVICE_NOT_FOUND;
    try {
        return body(*camera);
    } catch (...) {
        return TAV_NO_MEMORY;
    }
}

// The device leaves the bus: it is no longer current for any object made
// before, and leaves the device list. `restart` keeps it registered to
// come back later; otherwise it is taken out of the registry, so the
// caller holds its own shared pointer to it. Lock held.
void leaveBus(VirtualCamera& camera, bool restart);

// Ends the device's running stream, if any: no delivery starts after this,
// and the device forgets the stream; gives it, so that a caller may wait
// (without the lock) for a delivery still in progress. Lock held.
std::shared_ptr<StreamRunner> endStream(VirtualCamera& camera);

// Waits until `runner` is not delivering a frame (nothing when null or when
// called on its own delivery thread). Lock not held.
void waitForDeliveryEnd(const std::shared_ptr<StreamRunner>& runner);

// Tells the running stream that the device's stream settings changed.
// Lock held.
void settingsChanged(VirtualCamera& camera);

// The monotonic millisecond tick the backend counts in.
uint64_t backendTick();

// Objects alive, over all devices.
void objectCreated();
void objectDestroyed();
uint32_t liveObjects();

// One property request to the device's control interface, as a device
// answers it; logs it. `objectGeneration` is that of the control interface
// that made the request. Lock held.
Status handlePropertyRequest(VirtualCamera& camera, uint64_t objectGeneration,
                             const void* property, uint32_t propertyLength, void* data,
                             uint32_t dataLength, uint32_t* bytesReturned);

}  // namespace tavrin::platform::virtualcam
