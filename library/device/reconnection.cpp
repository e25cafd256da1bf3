// TavLib_Reconnect: the camera restarts and the handle binds to it again,
// found by its serial number; and TavLib_IsRealDevice.
#include <cstring>

#include "control/command_transport.h"
#include "device/device_enumeration.h"
#include "core/device_handle.h"
#include "core/result_codes.h"
#include "platform/clock.h"

using namespace tavrin;

namespace {

// Configuration bit 15 asks the camera to restart.
constexpr uint16_t kRestartBit = 0x8000;
// Long enough for the camera to leave the bus and come back.
constexpr uint32_t kRestartWaitMilliseconds = 2000;

void dropCameraObjects(TavDevice* handle) {
    if (handle->captureFilter != nullptr) handle->captureFilter->release();
    if (handle->ksControl != nullptr) handle->ksControl->release();
    handle->captureFilter = nullptr;
    handle->ksControl = nullptr;
}

}  // namespace

extern "C" {

// Runs without a lock: it changes captureFilter, ksControl and the identity
// of its handle while no other call on that handle runs.
TAV_API TavResult TAV_CALL TavLib_Reconnect(TavDevice* handle) {
    uint16_t configuration = 0;
    const TavResult read = TavLib_GetConfig(handle, &configuration);  // 20 for a null handle
    if (read != TAV_OK) return read;
    TavLib_SetConfig(handle, static_cast<uint16_t>(configuration | kRestartBit));
    platform::sleepMilliseconds(kRestartWaitMilliseconds);

    const DeviceIdentity saved = handle->identity;
    dropCameraObjects(handle);

    platform::Ref<platform::DeviceList> list;
    const platform::Status created = platform::createDeviceList(list.out());
    if (platform::failed(created)) return failWithHostError(handle, created);
    if (created == platform::kFalse || !list) return TAV_DEVICE_NOT_FOUND;

    TavResult lastDeviceResult = TAV_OK;
    list->reset();
    for (;;) {
        platform::Ref<platform::Moniker> moniker;
        if (list->next(moniker.out()) != platform::kOk || !moniker) break;
        lastDeviceResult = TAV_OK;

        platform::Ref<platform::CaptureFilter> filter;
        if (platform::failed(moniker->bindToFilter(filter.out()))) continue;
        platform::Ref<platform::KsControl> control;
        if (platform::failed(filter->queryKsControl(control.out()))) continue;
        uint32_t node = 0;
        if (!findExtensionUnit(filter.get(), control.get(), &node)) continue;

        // The identity goes to the node recorded when the camera was opened.
        handle->captureFilter = filter.get();
        handle->ksControl = control.get();
        const TavResult identity = identityRead(handle);
        if (identity == TAV_OK &&
            std::memcmp(handle->identity.serialNumber, saved.serialNumber, sizeof saved.serialNumber) == 0) {
            filter.detach();  // the handle holds on to both references
            control.detach();
            return TAV_OK;
        }
        handle->identity = saved;
        handle->captureFilter = nullptr;
        handle->ksControl = nullptr;
        lastDeviceResult = identity;
    }
    return lastDeviceResult != TAV_OK ? lastDeviceResult : TAV_DEVICE_NOT_FOUND;
}

TAV_API int32_t TAV_CALL TavLib_IsRealDevice(TavDevice* handle) {
    return handle != nullptr && handle->ksControl != nullptr ? 1 : 0;
}

}  // extern "C"
