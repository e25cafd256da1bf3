// The camera's extension unit as the host sees it: the command property
// set, the twelve controls and the 32-byte node property that addresses
// one of them.
#pragma once

#include <cstdint>

namespace tavrin {

// Extension-unit controls (the property ids of the command property set).
enum ExtensionUnitControl : uint32_t {
    kControlIdentity = 1,        // read, 24 bytes; with no buffer: the probe
    kControlStreamActive = 2,    // read, 1 byte
    kControlReadRequest = 3,     // write, 6 bytes
    kControlReadShort = 4,       // read, 6 bytes: status, detail, 4 payload bytes
    kControlReadLong = 5,        // read, 34 bytes: status, detail, 32 payload bytes
    kControlWriteShort = 6,      // write, 10 bytes: request and 4 data bytes
    kControlWriteLong = 7,       // write, 38 bytes: request and 32 data bytes
    kControlWriteStatus = 8,     // read, 2 bytes
    kControlRunRequest = 9,      // write, 6 bytes
    kControlRunStatus = 10,      // read, 2 bytes
    kControlConfiguration = 11,  // read and write, 2 bytes
    kControlClock = 12           // write, 8 bytes
};

inline constexpr uint32_t kIdentityLength = 24;
inline constexpr uint32_t kRequestHeaderLength = 6;  // code, byte count, parameter
inline constexpr uint32_t kShortPayload = 4;
inline constexpr uint32_t kLongPayload = 32;
inline constexpr uint32_t kStatusLength = 2;          // status byte, detail byte
inline constexpr uint32_t kClockLength = 8;

// Property flags: KSPROPERTY_TYPE_GET or _SET with KSPROPERTY_TYPE_TOPOLOGY.
inline constexpr uint32_t kPropertyRead = 0x10000001;
inline constexpr uint32_t kPropertyWrite = 0x10000002;

// KSP_NODE: set GUID (16), id, flags, node id, reserved (4 each).
inline constexpr uint32_t kNodePropertyLength = 32;

// The command property set {ECA8C4EE-C90A-438F-A63F-E68AF26593FE}, in the
// standard GUID byte layout.
inline constexpr uint8_t kCommandPropertySet[16] = {0xee, 0xc4, 0xa8, 0xec, 0x0a, 0xc9, 0x8f, 0x43,
                                                    0xa6, 0x3f, 0xe6, 0x8a, 0xf2, 0x65, 0x93, 0xfe};

// Builds the node property that addresses `control` of the extension unit
// at topology node `node`, for a read or a write.
void buildNodeProperty(uint8_t (&property)[kNodePropertyLength], uint32_t control, bool write,
                       uint32_t node);

}  // namespace tavrin
