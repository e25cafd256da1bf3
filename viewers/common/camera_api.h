// The seven library calls the viewers make, as a table of functions, so the
// skeleton runs against the library in the programs and against a fake
// camera in tests.
#pragma once

#include <cstdint>

#include "tavrin.h"

namespace viewer {

struct CameraApi {
    TavResult (*getDevices)(TavDevice*** newArray, int32_t* newCount, int32_t* platformStatus);
    TavResult (*commandSet)(TavDevice* handle, int32_t module, int32_t command, const uint16_t* data,
                            int32_t words);
    TavResult (*captureSetup)(TavDevice* handle, int32_t rateMode, FrameCallback callback, void* context);
    TavResult (*captureStart)(TavDevice* handle);
    TavResult (*captureStop)(TavDevice* handle);
    void (*captureRelease)(TavDevice* handle);
    void (*releaseArray)(TavDevice** array);
};

// The table of the tavrin library's own exports.
const CameraApi& libraryCameraApi();

}  // namespace viewer
