/*
 * Turns failed platform calls into result codes and keeps their finer detail in the handle. The
 * raw status stays there until another failure overwrites it or clearErrorDetails zeroes it, and
 * the exported getters read it back. Message lookup needs no handle.
 */
#include "core/result_codes.h"

#include "core/device_handle.h"

namespace tavrin {

namespace {

struct Message {
    int32_t code;
    const char* text;
};

// In the order of the library's message table (12 stands between 7 and 10).
constexpr Message kMessages[] = {
    {TAV_OK, "ok"},
    {TAV_INTERNAL_ERROR, "internal error"},
    {TAV_NO_MEMORY, "no memory"},
    {TAV_DEVICE_NOT_FOUND, "device not found"},
    {TAV_DEVICE_NOT_READY, "device not ready"},
    {TAV_DEVICE_UNSUPPORTED, "device unsupported"},
    {TAV_NOT_ENOUGH_SIZE, "not enough size"},
    {TAV_NOT_YET, "not yet"},
    {TAV_PLATFORM_ERROR, "fatal at accessing to DirectShow objects"},
    {TAV_FIRMWARE_ERROR, "firmware error"},
    {TAV_SENSOR_ERROR, "sensor error"},
    {TAV_NULL_POINTER, "null pointer"},
    {TAV_INVALID_VALUE, "invalid value"},
    {TAV_INVALID_STATE, "invalid state"},
    {TAV_FILE_IO_ERROR, "file I/O error"},
    {TAV_INVALID_FILE_FORMAT, "invalid file format"},
    {TAV_END_OF_FILE, "end of file"},
};

}  // namespace

// Call only after a failure: a success status would also come back as TAV_PLATFORM_ERROR.
TavResult resultFromPlatformFailure(platform::Status status) {
    return status == platform::kNotReady ? TAV_DEVICE_NOT_READY : TAV_PLATFORM_ERROR;
}

// Leaves firmwareError and sensorError as they were; handle must not be null.
TavResult failWithHostError(TavDevice* handle, platform::Status status) {
    handle->hostError = status;
    return resultFromPlatformFailure(status);
}

// Three separate stores, so a getter on another thread may see some details cleared before others.
void clearErrorDetails(TavDevice* handle) {
    handle->hostError = 0;
    handle->firmwareError = 0;
    handle->sensorError = 0;
}

}  // namespace tavrin

using namespace tavrin;

extern "C" {

// Returns a string literal, never null; the caller must not free it.
TAV_API const char* TAV_CALL TavLib_GetErrorMessage(int32_t code) {
    for (const Message& message : kMessages) {
        if (message.code == code) return message.text;
    }
    return "unknown";
}

// 0 means either a null handle or no stored failure.
TAV_API int32_t TAV_CALL TavLib_GetHostError(TavDevice* handle) {
    return handle == nullptr ? 0 : handle->hostError.load();
}

TAV_API uint8_t TAV_CALL TavLib_GetFirmwareError(TavDevice* handle) {
    return handle == nullptr ? 0 : handle->firmwareError.load();
}

TAV_API int32_t TAV_CALL TavLib_GetSensorError(TavDevice* handle) {
    return handle == nullptr ? 0 : handle->sensorError.load();
}

}  // extern "C"
