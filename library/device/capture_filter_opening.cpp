// TavLib_GetDeviceByCaptureFilter: the camera behind a capture filter that
// the application found itself.
#include "device/camera_opening.h"
#include "device/device_enumeration.h"
#include "core/device_handle.h"
#include "core/result_codes.h"

using namespace tavrin;

extern "C" {

TAV_API TavResult TAV_CALL TavLib_GetDeviceByCaptureFilter(TavCaptureFilter* filter, TavDevice** handle,
                                                           int32_t* platformStatus) {
    if (filter == nullptr || handle == nullptr || platformStatus == nullptr) return TAV_NULL_POINTER;
    platform::CaptureFilter* captureFilter = platform::CaptureFilter::fromPublic(filter);

    // An outside component that already holds a handle for the filter.
    {
        platform::Ref<platform::HandleProvider> provider;
        if (platform::succeeded(captureFilter->queryHandleProvider(provider.out())) && provider) {
            TavDevice* provided = nullptr;
            const platform::Status status = provider->provideDevice(&provided);
            if (status == platform::kOk) {
                *handle = provided;
                return TAV_OK;
            }
            *platformStatus = status;
            return resultFromPlatformFailure(status);
        }
    }

    platform::Ref<platform::KsControl> control;
    const platform::Status queried = captureFilter->queryKsControl(control.out());
    if (platform::failed(queried)) {
        *handle = nullptr;
        *platformStatus = queried;
        return resultFromPlatformFailure(queried);
    }

    uint32_t node = 0;
    if (!findExtensionUnit(captureFilter, control.get(), &node)) return TAV_DEVICE_NOT_FOUND;

    // The handle's own reference on the filter, taken before opening so that
    // a failed opening, which gives the handle's references up, leaves the
    // filter with the count it had on entry.
    captureFilter->addRef();
    TavDevice* opened = nullptr;
    const TavResult result = openCamera(captureFilter, nullptr, control.detach(), node, &opened);
    if (result == TAV_OK) {
        *handle = opened;
    } else if (result == TAV_DEVICE_UNSUPPORTED) {
        *handle = nullptr;
    }
    return result;
}

}  // extern "C"
