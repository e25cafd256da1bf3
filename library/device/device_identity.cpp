// The identity and stream-property getters: each reads one field of the
// handle or gives a constant, takes no lock and changes no error detail.
#include "device/device_identity.h"

#include <cstring>

#include "core/device_handle.h"

using namespace tavrin;

extern "C" {

TAV_API uint32_t TAV_CALL TavLib_GetLibVersion(void) { return kLibVersion; }

TAV_API uint32_t TAV_CALL TavLib_GetSupportedFWVersion(void) { return kSupportedFirmwareVersion; }

TAV_API uint16_t TAV_CALL TavLib_GetVendorID(TavDevice* handle) {
    return handle == nullptr ? 0 : handle->identity.vendorID;
}

TAV_API uint16_t TAV_CALL TavLib_GetProductID(TavDevice* handle) {
    return handle == nullptr ? 0 : handle->identity.productID;
}

TAV_API uint16_t TAV_CALL TavLib_GetReleaseNumber(TavDevice* handle) {
    return handle == nullptr ? 0 : handle->identity.releaseNumber;
}

TAV_API uint16_t TAV_CALL TavLib_GetFirmwareVersion(TavDevice* handle) {
    return handle == nullptr ? 0 : handle->identity.firmwareVersion;
}

TAV_API void TAV_CALL TavLib_GetSerialNumber(TavDevice* handle, uint8_t* serial) {
    if (handle == nullptr || serial == nullptr) return;
    std::memcpy(serial, handle->identity.serialNumber, sizeof handle->identity.serialNumber);
}

TAV_API uint64_t TAV_CALL TavLib_GetSerialNumberAsUINT64(TavDevice* handle) {
    if (handle == nullptr) return 0;
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = value << 8 | handle->identity.serialNumber[i];
    return value;
}

TAV_API const char* TAV_CALL TavLib_GetFriendlyName(TavDevice* handle) {
    return handle == nullptr ? nullptr : handle->friendlyName;
}

TAV_API const char* TAV_CALL TavLib_GetDevicePath(TavDevice* handle) {
    return handle == nullptr ? nullptr : handle->devicePath;
}

// The geometry fields are 32 bits wide; the getters give their low 16 bits.
TAV_API uint16_t TAV_CALL TavLib_GetFrameWidth(TavDevice* handle) {
    return handle == nullptr ? 0 : static_cast<uint16_t>(handle->frameWidth);
}

TAV_API uint16_t TAV_CALL TavLib_GetFrameHeight(TavDevice* handle) {
    return handle == nullptr ? 0 : static_cast<uint16_t>(handle->frameHeight);
}

TAV_API uint16_t TAV_CALL TavLib_GetFooterLines(TavDevice* handle) {
    return handle == nullptr ? 0 : static_cast<uint16_t>(handle->footerLines);
}

TAV_API uint16_t TAV_CALL TavLib_GetTelemetryDataLines(TavDevice* handle) {
    return handle == nullptr ? 0 : static_cast<uint16_t>(handle->telemetryDataLines);
}

TAV_API int32_t TAV_CALL TavLib_GetFrameRateNumerator(TavDevice* handle) {
    return handle == nullptr ? 0 : handle->frameRateNumerator.load();
}

// 1 for a null handle, so that a caller dividing by it never divides by 0.
TAV_API int32_t TAV_CALL TavLib_GetFrameRateDenominator(TavDevice* handle) {
    return handle == nullptr ? 1 : handle->frameRateDenominator.load();
}

}  // extern "C"
