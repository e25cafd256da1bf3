#include "device/camera_opening.h"

#include <cwchar>
#include <new>
#include <string>

#include "control/camera_clock.h"
#include "control/command_transport.h"
#include "core/device_handle.h"
#include "device/capture_setup.h"
#include "device/device_identity.h"
#include "core/locks.h"

namespace tavrin {

namespace {

// The product whose clock the library sets at opening.
constexpr uint16_t kClockedProduct = 0x2310;

// The 8-bit names hold at most 254 characters and a terminator, the wide
// name at most 255 and a terminator.
constexpr size_t kNarrowNameCapacity = 255;
constexpr size_t kWideNameCapacity = 256;

}  // namespace

void readDeviceNames(TavDevice* handle, platform::Moniker* moniker) {
    handle->friendlyName[0] = '\0';
    if (moniker == nullptr) return;

    platform::Ref<platform::PropertyBag> bag;
    if (platform::failed(moniker->bindToPropertyBag(bag.out()))) return;

    std::wstring value;
    if (platform::succeeded(bag->readString(L"FriendlyName", value))) {
        platform::wideToMultiByte(value.c_str(), handle->friendlyName, kNarrowNameCapacity);
        if (value.size() < kWideNameCapacity) {
            std::wmemcpy(handle->friendlyNameWide, value.c_str(), value.size() + 1);
        }
    }
    if (platform::succeeded(bag->readString(L"DevicePath", value))) {
        platform::wideToMultiByte(value.c_str(), handle->devicePath, kNarrowNameCapacity);
    }
}

TavResult openCamera(platform::CaptureFilter* filter, platform::Moniker* moniker,
                     platform::KsControl* control, uint32_t node, TavDevice** out) {
    TavDevice* handle = nullptr;
    const TavResult created = createHandle(&handle);
    if (created != TAV_OK) {
        filter->release();
        control->release();
        return created;
    }

    handle->ready = 1;
    handle->delivery = &kCameraDelivery;
    handle->captureFilter = filter;
    handle->ksControl = control;
    handle->extensionUnitNode = node;

    readDeviceNames(handle, moniker);

    // No lock yet: the command lock does not exist and no other thread
    // knows the handle.
    const TavResult read = identityRead(handle);
    if (read != TAV_OK) {
        TavLib_Release(handle);  // gives up the filter and control references too
        return read;
    }
    if (handle->identity.firmwareVersion < kSupportedFirmwareVersion) {
        handle->ready = 0;
        TavLib_Release(handle);
        return TAV_DEVICE_UNSUPPORTED;
    }

    // Every camera has the same geometry, whatever its identity.
    handle->frameWidth = kFrameWidth;
    handle->frameHeight = kFrameHeight;
    handle->footerLines = kFooterLines;
    handle->telemetryDataLines = kTelemetryDataLines;
    handle->pixelCount = kFrameWidth * kFrameHeight;
    handle->imageBytes = kFrameWidth * kFrameHeight * 2;

    handle->commandMutex = new (std::nothrow) PInProcMutex;
    if (handle->commandMutex == nullptr) {
        TavLib_Release(handle);
        return TAV_NO_MEMORY;
    }

    // A failed clock write does not stop the opening; its status stays in
    // hostError.
    if (handle->identity.productID == kClockedProduct) setCameraClock(handle);

    *out = handle;
    return TAV_OK;
}

}  // namespace tavrin
