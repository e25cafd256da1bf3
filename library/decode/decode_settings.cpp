// The decode settings of a handle and their accessors. The settings the
// decoder reads without a lock (circumference correction, noise filter and
// its threshold, time-based gain) are single words changed without one;
// the rest are changed with decodeMutex held, so a decode in progress sees
// them either before or after the change, never half-made.
#include <cstdlib>

#include "decode/little_endian.h"
#include "core/device_handle.h"
#include "core/locks.h"

namespace tavrin {

namespace {

constexpr uint32_t kMinThreshold = 1;
constexpr uint32_t kMaxThreshold = 100;

}  // namespace

}  // namespace tavrin

using namespace tavrin;

extern "C" {

TAV_API void TAV_CALL TavLib_GetDecodeRange(TavDevice* handle, int* low, int* high) {
    if (handle == nullptr) return;
    // Two reads without the lock: a concurrent TavLib_SetDecodeRange may
    // show one bound from before it and one from after.
    if (low != nullptr) *low = handle->decodeRangeLow;
    if (high != nullptr) *high = handle->decodeRangeHigh;
}

TAV_API void TAV_CALL TavLib_SetDecodeRange(TavDevice* handle, int low, int high) {
    if (handle == nullptr) return;
    MutexGuard guard(*handle->decodeMutex);
    handle->decodeRangeLow = low;
    handle->decodeRangeHigh = high;
}

TAV_API int TAV_CALL TavLib_GetSubtractionTemp(TavDevice* handle) {
    if (handle == nullptr) return 0;
    MutexGuard guard(*handle->decodeMutex);
    return handle->subtractionTemp;
}

TAV_API void TAV_CALL TavLib_SetSubtractionTemp(TavDevice* handle, int temp) {
    if (handle == nullptr) return;
    MutexGuard guard(*handle->decodeMutex);
    handle->subtractionTemp = temp;
    // Switching the subtraction off discards the reference: switching it on
    // again needs a new one.
    if (temp == 0 && handle->subtractionTable != nullptr) {
        std::free(handle->subtractionTable);
        handle->subtractionTable = nullptr;
        handle->subtractionTableValid = 0;
    }
}

TAV_API TavResult TAV_CALL TavLib_SetSubtractionTempTable(TavDevice* handle, const void* table, unsigned int size) {
    if (handle == nullptr || table == nullptr) return TAV_NULL_POINTER;
    MutexGuard guard(*handle->decodeMutex);
    if (size < static_cast<uint32_t>(handle->imageBytes)) return TAV_NOT_ENOUGH_SIZE;
    if (handle->subtractionTable == nullptr) {
        handle->subtractionTable = static_cast<uint16_t*>(std::malloc(static_cast<size_t>(handle->imageBytes)));
        if (handle->subtractionTable == nullptr) return TAV_NO_MEMORY;
    }
    loadLittleEndian16(static_cast<const uint8_t*>(table), handle->pixelCount, handle->subtractionTable);
    handle->subtractionTableValid = 1;
    return TAV_OK;
}

TAV_API TavResult TAV_CALL TavLib_GetTempTable(TavDevice* handle, void* out, unsigned int size) {
    if (handle == nullptr || out == nullptr) return TAV_NULL_POINTER;
    MutexGuard guard(*handle->decodeMutex);
    if (size < static_cast<uint32_t>(handle->imageBytes)) return TAV_NOT_ENOUGH_SIZE;
    if (handle->imageReady == 0) return TAV_NOT_YET;
    storeLittleEndian16(handle->tempImage, handle->pixelCount, static_cast<uint8_t*>(out));
    return TAV_OK;
}

TAV_API int TAV_CALL TavLib_GetColorizeByRaw(TavDevice* handle) {
    if (handle == nullptr) return 0;
    MutexGuard guard(*handle->decodeMutex);
    return handle->colorizeByRaw;
}

TAV_API void TAV_CALL TavLib_SetColorizeByRaw(TavDevice* handle, int on) {
    if (handle == nullptr) return;
    MutexGuard guard(*handle->decodeMutex);
    handle->colorizeByRaw = on;
}

TAV_API int TAV_CALL TavLib_GetCircumferenceCorrection(TavDevice* handle) {
    return handle == nullptr ? 0 : handle->circumferenceCorrection.load();
}

TAV_API void TAV_CALL TavLib_SetCircumferenceCorrection(TavDevice* handle, int on) {
    if (handle != nullptr) handle->circumferenceCorrection = on;
}

TAV_API int TAV_CALL TavLib_GetNoiseFilter(TavDevice* handle) {
    return handle == nullptr ? 0 : handle->noiseFilter.load();
}

TAV_API void TAV_CALL TavLib_SetNoiseFilter(TavDevice* handle, int on) {
    if (handle != nullptr) handle->noiseFilter = on;
}

TAV_API uint16_t TAV_CALL TavLib_GetNoiseFilterThreshold(TavDevice* handle) {
    return handle == nullptr ? 0 : static_cast<uint16_t>(handle->noiseFilterThreshold.load());
}

TAV_API void TAV_CALL TavLib_SetNoiseFilterThreshold(TavDevice* handle, uint16_t threshold) {
    if (handle == nullptr) return;
    uint32_t value = threshold;
    if (value > kMaxThreshold) value = kMaxThreshold;
    if (value < kMinThreshold) value = kMinThreshold;
    handle->noiseFilterThreshold = value;
}

TAV_API int TAV_CALL TavLib_GetTimeBasedAGC(TavDevice* handle) {
    return handle == nullptr ? 0 : handle->timeBasedAGC.load();
}

TAV_API void TAV_CALL TavLib_SetTimeBasedAGC(TavDevice* handle, int on) {
    if (handle != nullptr) handle->timeBasedAGC = on;
}

}  // extern "C"
