/*
 * Fills the table of camera calls with lambdas that pass their arguments unchanged to the
 * library's exported functions, so code holding the table reaches the real library.
 */
#include "camera_api.h"

namespace viewer {

const CameraApi& libraryCameraApi() {
    // Built on the first call and kept until the program ends, so the reference stays valid. The
    // initializers are positional and must follow the member order of CameraApi.
    static const CameraApi api = {
        [](TavDevice*** newArray, int32_t* newCount, int32_t* platformStatus) -> TavResult {
            return TavLib_GetDevices(newArray, newCount, platformStatus);
        },
        [](TavDevice* handle, int32_t module, int32_t command, const uint16_t* data, int32_t words) -> TavResult {
            return TavLib_CommandSet(handle, module, command, data, words);
        },
        [](TavDevice* handle, int32_t rateMode, FrameCallback callback, void* context) -> TavResult {
            return TavLib_CaptureSetup(handle, rateMode, callback, context);
        },
        [](TavDevice* handle) -> TavResult { return TavLib_CaptureStart(handle); },
        [](TavDevice* handle) -> TavResult { return TavLib_CaptureStop(handle); },
        [](TavDevice* handle) { TavLib_CaptureRelease(handle); },
        [](TavDevice** array) { TavLib_ReleaseArray(array); },
    };
    return api;
}

}  // namespace viewer
