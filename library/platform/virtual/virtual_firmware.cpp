// The firmware of the virtual thermal camera: how its extension unit
// answers a kernel-streaming property request, control by control, and the
// request log that lets tests see the bytes on the wire.
//
// The device checks a request the way the driver and the camera would: the
// property set, the flags, the node, the control number, the direction and
// the data length. The command protocol: a request written to control 3
// (read), 6 or 7 (write) or 9 (run) starts a command; each read of its
// status control (4 or 5, 8, 10) answers "still working" (1, 1) while the
// firmware is busy, then the outcome. A write takes effect, and a read takes
// its value, only when the command completes with status 0.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/virtual/virtual_camera.h"

namespace tavrin::platform::virtualcam {

namespace {

// The camera's command property set {ECA8C4EE-C90A-438F-A63F-E68AF26593FE}.
constexpr uint8_t kCommandSet[16] = {0xee, 0xc4, 0xa8, 0xec, 0x0a, 0xc9, 0x8f, 0x43,
                                     0xa6, 0x3f, 0xe6, 0x8a, 0xf2, 0x65, 0x93, 0xfe};
constexpr uint32_t kFlagGet = 0x00000001;
constexpr uint32_t kFlagSet = 0x00000002;
constexpr uint32_t kFlagTopology = 0x10000000;
constexpr uint32_t kNodePropertyLength = 32;

enum class Access { Read, Write, ReadWrite };

struct ControlInfo {
    uint32_t length;
    Access access;
};

// Controls 1 to 12 (index 0 unused).
constexpr ControlInfo kControls[kControlCount + 1] = {
    {0, Access::Read},        //
    {24, Access::Read},       // 1 identity
    {1, Access::Read},        // 2 stream-active flag
    {6, Access::Write},       // 3 read request
    {6, Access::Read},        // 4 read response, short
    {34, Access::Read},       // 5 read response, long
    {10, Access::Write},      // 6 write request, short
    {38, Access::Write},      // 7 write request, long
    {2, Access::Read},        // 8 write status
    {6, Access::Write},       // 9 run request
    {2, Access::Read},        // 10 run status
    {2, Access::ReadWrite},   // 11 configuration word
    {8, Access::Write},       // 12 clock block
};

uint32_t readLe32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

uint16_t readLe16(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

uint64_t nowTick() {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Starts a command from its request bytes.
void startCommand(Firmware& firmware, PendingCommand::Kind kind, const uint8_t* request,
                  uint32_t length) {
    PendingCommand command;
    command.kind = kind;
    command.code = readLe16(request);
    command.count = readLe16(request + 2);
    command.parameter = readLe16(request + 4);
    if (kind == PendingCommand::Kind::Write) {
        const uint32_t available = length - 6;
        const uint32_t used = std::min<uint32_t>(command.count, available);
        std::memcpy(command.data.data(), request + 6, used);
    }
    command.busyLeft = firmware.busyPolls;
    firmware.pending = command;
}

// A command completes with status 0: a write stores its bytes, a read
// fills `payload` from the stored value.
void completeCommand(Firmware& firmware, uint8_t* payload, uint32_t payloadLength) {
    PendingCommand& command = firmware.pending;
    if (command.kind == PendingCommand::Kind::Write) {
        CommandValue& value = firmware.values[command.code];
        value.bytes.fill(0);
        value.length = std::min<uint32_t>(command.count, 32);
        std::memcpy(value.bytes.data(), command.data.data(), value.length);
    } else if (command.kind == PendingCommand::Kind::Read && payload != nullptr) {
        auto found = firmware.values.find(command.code);
        if (found != firmware.values.end()) {
            const uint32_t n = std::min<uint32_t>(payloadLength, 32);
            std::memcpy(payload, found->second.bytes.data(), n);
        }
    }
    if (command.kind != PendingCommand::Kind::None) ++firmware.completedCommands;
    command = PendingCommand{};
}

// One read of a status control: the scripted answer first, then the busy
// polls of the command in progress, then "done".
void answerStatus(Firmware& firmware, uint8_t* response, uint32_t length) {
    std::memset(response, 0, length);
    uint8_t status = 0;
    uint8_t detail = 0;
    if (!firmware.script.empty()) {
        status = firmware.script.front().first;
        detail = firmware.script.front().second;
        firmware.script.pop_front();
    } else if (firmware.pending.kind != PendingCommand::Kind::None && firmware.pending.busyLeft > 0) {
        --firmware.pending.busyLeft;
        status = 1;
        detail = 1;
    }
    response[0] = status;
    response[1] = detail;
    if (status == 1 && detail == 1) return;  // still working: the command goes on
    if (status == 0) {
        completeCommand(firmware, response + 2, length - 2);
    } else {
        firmware.pending = PendingCommand{};
    }
}

// The extension unit's answer to a request that passed the device's checks.
Status answerControl(VirtualCamera& camera, uint32_t control, bool write, uint8_t* data,
                     uint32_t length) {
    Firmware& firmware = camera.firmware;
    switch (control) {
        case 1:
            std::memcpy(data, camera.identity.data(), 24);
            return kOk;
        case 2:
            data[0] = firmware.streamActive;
            return kOk;
        case 3:
            startCommand(firmware, PendingCommand::Kind::Read, data, length);
            return kOk;
        case 6:
        case 7:
            startCommand(firmware, PendingCommand::Kind::Write, data, length);
            return kOk;
        case 9:
            startCommand(firmware, PendingCommand::Kind::Run, data, length);
            return kOk;
        case 4:
        case 5:
        case 8:
        case 10:
            answerStatus(firmware, data, kControls[control].length);
            return kOk;
        case 11:
            if (!write) {
                data[0] = static_cast<uint8_t>(firmware.configWord);
                data[1] = static_cast<uint8_t>(firmware.configWord >> 8);
                return kOk;
            } else {
                const uint16_t word = readLe16(data);
                firmware.configWord = static_cast<uint16_t>(word & 0x7FFF);
                // Bit 15: the camera restarts. It answers the write first,
                // then leaves the bus (leaveBus keeps it registered).
                if ((word & 0x8000) != 0) leaveBus(camera, true);
                return kOk;
            }
        case 12:
            std::memcpy(firmware.clock.data(), data, 8);
            ++firmware.clockWrites;
            return kOk;
        default:
            return kPropertyNotFound;
    }
}

void appendLog(VirtualCamera& camera, TavVirtualRequest&& entry) {
    if (camera.requestLog.size() >= kRequestLogLimit) camera.requestLog.pop_front();
    camera.requestLog.push_back(entry);
}

}  // namespace

Status handlePropertyRequest(VirtualCamera& camera, uint64_t objectGeneration,
                             const void* property, uint32_t propertyLength, void* data,
                             uint32_t dataLength, uint32_t* bytesReturned) {
    if (bytesReturned != nullptr) *bytesReturned = 0;

    TavVirtualRequest entry{};
    entry.tickMilliseconds = nowTick();
    entry.propertyLength = propertyLength;
    entry.hasBuffer = data != nullptr ? 1 : 0;
    entry.length = dataLength;

    const uint8_t* bytes = static_cast<const uint8_t*>(property);
    const bool wellFormed = bytes != nullptr && propertyLength >= kNodePropertyLength;
    if (wellFormed) {
        std::memcpy(entry.set, bytes, 16);
        entry.control = readLe32(bytes + 16);
        entry.flags = readLe32(bytes + 20);
        entry.node = readLe32(bytes + 24);
        entry.reserved = readLe32(bytes + 28);
        entry.write = (entry.flags & kFlagSet) != 0 ? 1 : 0;
    }
    const bool write = entry.write != 0;
    uint8_t* buffer = static_cast<uint8_t*>(data);
    if (write && buffer != nullptr) {
        std::memcpy(entry.data, buffer, std::min<size_t>(dataLength, sizeof entry.data));
    }

    Status status = kOk;
    const uint32_t control = entry.control;
    const bool isGet = entry.flags == (kFlagGet | kFlagTopology);
    const bool isSet = entry.flags == (kFlagSet | kFlagTopology);
    if (!camera.isCurrent(objectGeneration)) {
        status = kDeviceGone;
    } else if (!wellFormed || (buffer == nullptr && dataLength != 0)) {
        status = kInvalidArgument;
    } else if (camera.kind != TAV_VIRTUAL_THERMAL_CAMERA ||
               std::memcmp(entry.set, kCommandSet, 16) != 0 || entry.node != camera.extensionUnitNode) {
        // Only the extension unit's node knows the camera's property set.
        status = kSetNotFound;
    } else if (!isGet && !isSet) {
        status = kInvalidArgument;
    } else if (control < 1 || control > kControlCount) {
        status = kPropertyNotFound;
    } else if ((isGet && kControls[control].access == Access::Write) ||
               (isSet && kControls[control].access == Access::Read)) {
        status = kStalled;
    } else if (isGet && control == 1 && buffer == nullptr) {
        // The probe by which the host recognises the extension unit.
        if (camera.probeNotReadyLeft > 0) {
            --camera.probeNotReadyLeft;
            status = kNotReady;
        } else {
            status = camera.probeFinalStatus;
        }
    } else if (camera.firmware.faults[control].count > 0) {
        --camera.firmware.faults[control].count;
        status = camera.firmware.faults[control].status;
    } else if (isGet && dataLength < kControls[control].length) {
        status = kMoreData;
    } else if (isSet && dataLength != kControls[control].length) {
        status = kInvalidArgument;
    } else {
        status = answerControl(camera, control, isSet, buffer, kControls[control].length);
        if (status == kOk && isGet && bytesReturned != nullptr) *bytesReturned = kControls[control].length;
    }

    if (!write && buffer != nullptr && status == kOk) {
        std::memcpy(entry.data, buffer,
                    std::min<size_t>(std::min(dataLength, kControls[control].length), sizeof entry.data));
    }
    entry.status = status;
    appendLog(camera, std::move(entry));
    return status;
}

}  // namespace tavrin::platform::virtualcam
