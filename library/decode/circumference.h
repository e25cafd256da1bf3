// Circumference correction: the lens lets less radiation reach the pixels
// towards the edge of the sensor, so their raw counts are raised by a term
// that grows with the square of the distance from the centre, before the
// counts are converted.
#pragma once

#include <cstdint>

#include "core/device_handle.h"
#include "core/telemetry.h"

namespace tavrin {

// Builds circumferenceMap and allocates correctedFrame on the handle's first
// use of the correction. TAV_NO_MEMORY when either buffer cannot be
// allocated; the map then stays unbuilt and the next call tries again.
// Called with decodeMutex held.
TavResult prepareCircumferenceCorrection(DeviceHandle* handle) TAV_REQUIRES(handle->decodeMutex);

// The strength k of the correction for a frame's telemetry: 5 counts per
// unit of the map while the sensor is below 270 K, fading linearly to 0 as
// it warms to 500 K (315 K once the last FFC came at or after 60 s).
double circumferenceStrength(const TelemetryWords& telemetry);

struct DecodeCache;

// Writes the corrected copy of `frame` (a whole raw frame) into the
// handle's correctedFrame: every pixel word v becomes trunc(v + map x k),
// its 14-bit count saturating at 16383, the footer copied unchanged. The
// map must have been prepared. With a cache, the whole-count raise of each
// pixel is kept while k stays the same. Called with decodeMutex held.
void correctCircumference(DeviceHandle* handle, const uint8_t* frame, double strength, DecodeCache* cache)
    TAV_REQUIRES(handle->decodeMutex);

// The corrected 14-bit count of every pixel of `frame`, as the words
// correctCircumference writes hold them, into `counts` (pixelCount of
// them), through the cache's raises; *low and *high are lowered and raised
// to take in every count (they may reach beyond). The map must have been
// prepared. Called with decodeMutex held.
void correctedCounts(DeviceHandle* handle, const uint8_t* frame, double strength, DecodeCache* cache,
                     uint16_t* counts, uint32_t* low, uint32_t* high) TAV_REQUIRES(handle->decodeMutex);

}  // namespace tavrin
