// TavLib_Decode and TavLib_FinishDecode: the frame's image is built once
// (conversion or raw copy, then noise filter and reference subtraction) and
// kept in the handle, so that several output types and TavLib_GetTempTable
// are served from one conversion until TavLib_FinishDecode ends the frame.
#include <cstdlib>
#include <cstring>
#include <utility>

#include "decode/circumference.h"
#include "decode/conversion.h"
#include "decode/decode_cache.h"
#include "decode/decode_type.h"
#include "decode/little_endian.h"
#include "decode/noise_filter.h"
#include "decode/pixel_formats.h"
#include "decode/reference_subtraction.h"
#include "core/device_handle.h"
#include "core/locks.h"
#include "core/telemetry.h"

namespace tavrin {

namespace {

constexpr uint32_t kCountMask = 0x3FFF;

uint16_t* allocateImage(const DeviceHandle* handle) {
    return static_cast<uint16_t*>(std::malloc(static_cast<size_t>(handle->pixelCount) * sizeof(uint16_t)));
}

void copyCounts(const uint8_t* pixels, int32_t count, uint16_t* image) {
    for (int32_t i = 0; i < count; ++i) {
        image[i] = static_cast<uint16_t>(((static_cast<uint32_t>(pixels[2 * i]) << 8) | pixels[2 * i + 1]) & kCountMask);
    }
}

void writeCounts(const uint8_t* pixels, int32_t count, uint8_t* out) {
    for (int32_t i = 0; i < count; ++i) {
        out[2 * i] = pixels[2 * i + 1];
        out[2 * i + 1] = static_cast<uint8_t>(pixels[2 * i] & (kCountMask >> 8));
    }
}

// Filters tempImage into filterBuffer and exchanges the two, so that
// tempImage holds the filtered image. TAV_NO_MEMORY, with the image left
// as it was, when filterBuffer cannot be allocated.
TavResult filterImage(DeviceHandle* handle) TAV_REQUIRES(handle->decodeMutex) {
    if (handle->filterBuffer == nullptr) {
        handle->filterBuffer = allocateImage(handle);
        if (handle->filterBuffer == nullptr) return TAV_NO_MEMORY;
    }
    noiseFilter(handle->tempImage, handle->filterBuffer, handle->frameWidth, handle->frameHeight,
                handle->noiseFilterThreshold);
    std::swap(handle->tempImage, handle->filterBuffer);
    return TAV_OK;
}

// The body of TavLib_Decode, with decodeMutex held.
TavResult decodeFrame(DeviceHandle* handle, const uint8_t* frame, uint8_t* out, uint32_t size, int32_t stride,
                      uint32_t type) TAV_REQUIRES(handle->decodeMutex) {
    const uint8_t* footer = frame + handle->imageBytes;
    if (footer[1] != (kTelemetryMarker & 0xFF)) return TAV_INVALID_STATE;
    const TelemetryWords telemetry = readTelemetry(footer);
    const int32_t pixelCount = handle->pixelCount;

    // The corrected frame stands in for the delivered one from here on. It
    // is written only when something reads it: the image to be built, or
    // the counts of type 0; a held image has been built from it already.
    // With a cache the image is built from the corrected counts, worked out
    // straight from the frame, and the corrected frame is written only for
    // the counts of type 0.
    const uint8_t* pixels = frame;
    DecodeCache* cache = decodeCacheOf(handle);  // may be null: then everything is worked out in full
    const bool corrected = handle->circumferenceCorrection != 0;
    double strength = 0.0;
    if (corrected) {
        if (prepareCircumferenceCorrection(handle) != TAV_OK) return TAV_NO_MEMORY;
        strength = circumferenceStrength(telemetry);
        if ((handle->imageReady == 0 && cache == nullptr) || type == kDecodeRaw) {
            correctCircumference(handle, frame, strength, cache);
            pixels = handle->correctedFrame;
        }
    }

    if (handle->tempImage == nullptr) {
        handle->tempImage = allocateImage(handle);
        if (handle->tempImage == nullptr) return TAV_NO_MEMORY;
    }

    // Build the image once per frame. The noise filter and the subtraction
    // belong to the building: a later call for the same frame serves the
    // image as it was made, and neither filters nor subtracts it again.
    if (handle->imageReady == 0) {
        const bool byRaw = handle->colorizeByRaw != 0;
        bool built = false;
        if (cache != nullptr) {
            uint16_t* counts = cache->counts(pixelCount);
            uint32_t low = 65535;
            uint32_t high = 0;
            if (corrected) {
                correctedCounts(handle, frame, strength, cache, counts, &low, &high);
            } else {
                countsOfWords(frame, nullptr, pixelCount, counts, &low, &high);
            }
            if (byRaw) {
                std::memcpy(handle->tempImage, counts, static_cast<size_t>(pixelCount) * sizeof(uint16_t));
                built = true;
            } else {
                built = convertCounts(counts, pixelCount, low, high, telemetry, handle->tempImage, cache) == TAV_OK;
            }
        } else if (byRaw) {
            copyCounts(pixels, pixelCount, handle->tempImage);
            built = true;
        } else {
            built = convertFrame(pixels, pixelCount, telemetry, handle->tempImage, cache) == TAV_OK;
        }
        if (built) {
            handle->imageReady = 1;
            const TavResult filtered = handle->noiseFilter != 0 ? filterImage(handle) : TAV_OK;
            // Subtracted even when the filter could not run: the image that
            // stays held must not pass for a difference image it is not.
            if (!byRaw && handle->subtractionTemp != 0 && handle->subtractionTableValid != 0) {
                subtractReference(handle->tempImage, handle->subtractionTable, pixelCount);
            }
            if (filtered != TAV_OK) return filtered;
        }
    }

    if (type == kDecodeRaw) {
        if (size < static_cast<uint64_t>(pixelCount) * 2) return TAV_NOT_ENOUGH_SIZE;
        writeCounts(pixels, pixelCount, out);
        return TAV_OK;
    }
    if (handle->imageReady == 0) return TAV_INVALID_STATE;
    if (type == kDecodeImage) {
        if (size < static_cast<uint32_t>(handle->imageBytes)) return TAV_NOT_ENOUGH_SIZE;
        storeLittleEndian16(handle->tempImage, pixelCount, out);
        return TAV_OK;
    }
    DisplayType display;
    if (!displayTypeOf(type, &display)) return TAV_INVALID_VALUE;
    return formatDisplay(handle, display, out, size, stride);
}

}  // namespace

}  // namespace tavrin

using namespace tavrin;

extern "C" {

TAV_API TavResult TAV_CALL TavLib_Decode(TavDevice* handle, const unsigned char* frame, unsigned char* out,
                                         unsigned int size, int stride, unsigned int type) {
    if (handle == nullptr || frame == nullptr || out == nullptr) return TAV_NULL_POINTER;
    MutexGuard guard(*handle->decodeMutex);
    return decodeFrame(handle, frame, out, size, stride, type);
}

TAV_API void TAV_CALL TavLib_FinishDecode(TavDevice* handle) {
    if (handle == nullptr) return;
    MutexGuard guard(*handle->decodeMutex);
    handle->imageReady = 0;
}

}  // extern "C"
