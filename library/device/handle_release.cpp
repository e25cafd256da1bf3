// TavLib_Release and TavLib_ReleaseArray: a handle gives back what it holds
// in a fixed order, so that no callback runs once it returns.
#include <cstdlib>

#include "core/device_handle.h"
#include "device/capture_setup.h"
#include "platform/device.h"

using namespace tavrin;

extern "C" {

TAV_API void TAV_CALL TavLib_Release(TavDevice* handle) {
    if (handle == nullptr) return;

    // Stops capture or playback first, so no callback runs once this returns.
    TavLib_CaptureStop(handle);

    // The capture graph with the filter it holds, then its receiver.
    releaseCaptureGraph(handle);

    // The camera's platform objects, filter before control interface.
    if (handle->captureFilter != nullptr) {
        handle->captureFilter->release();
        handle->captureFilter = nullptr;
    }
    if (handle->ksControl != nullptr) {
        handle->ksControl->release();
        handle->ksControl = nullptr;
    }

    destroyHandle(handle);
}

TAV_API void TAV_CALL TavLib_ReleaseArray(TavDevice** array) { std::free(array); }

}  // extern "C"
