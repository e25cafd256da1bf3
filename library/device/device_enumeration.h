// Finding the cameras among the platform's video input devices.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>

#include "platform/device.h"
#include "tavrin.h"

namespace tavrin {

// Device paths compared byte by byte as unsigned values, a prefix first
// (what strcmp does).
struct DevicePathLess {
    bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
};

// The application's previous handles by device path, for one call of
// TavLib_GetDevicesDiff. The keys point into the handles' own devicePath;
// the handles are not owned.
using KnownDeviceMap = std::map<const char*, TavDevice*, DevicePathLess>;

// Looks for the camera's extension unit among the filter's topology nodes:
// the first node of the device-specific type that answers the probe with
// success or "more data", asking each such node up to five times, 100 ms
// apart, while it answers "not ready". True and its index in *node when
// found.
bool findExtensionUnit(platform::CaptureFilter* filter, platform::KsControl* control, uint32_t* node);

// Walks the video input devices and opens every camera whose path is not
// in `known`; the paths that are found are taken out of `known`, so what
// remains is gone. 0 with the new handles in *newArray (in platform order)
// and their number in *newCount; otherwise *newArray is null and *newCount
// 0, and the result is 2 out of memory (no handle of the call is left),
// the code of the last device when it was a camera that could not be
// opened (5, 4 or 12), or 3. When the device list cannot be made: 4 or 12
// and its status in *platformStatus.
TavResult enumerateCameras(KnownDeviceMap& known, TavDevice*** newArray, int32_t* newCount,
                           platform::Status* platformStatus);

}  // namespace tavrin
