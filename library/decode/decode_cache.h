// What the decoder keeps from one frame to the next to spare per-pixel
// arithmetic whose inputs have not changed: the raise of every pixel under
// the circumference correction (it changes only with the sensor
// temperature) and the temperature of every raw count under the current
// conversion coefficients (they change when the telemetry does, and stay
// put between flat-field corrections once the count shift has settled).
// Everything here is derived: dropping it changes no result.
#pragma once

#include <cstdint>

#include "decode/conversion.h"
#include "core/device_handle.h"

namespace tavrin {

inline constexpr uint32_t kCountValues = 16384;  // 14-bit counts
inline constexpr int32_t kValueSpan = 8192;       // image values the non-linear gain works out by value
inline constexpr uint32_t kCarriedCounts = 1024;  // counts carried from one conversion key to the next

struct DecodeCache {
    // Circumference correction: raise[i] whole counts for pixel i at
    // `raiseStrength`, with kExactRaiseFlag where the truncated sum has to
    // be worked out in full (raiseExactPixels of them).
    uint32_t raiseValid;
    uint32_t raiseExactPixels;
    double raiseStrength;

    // Conversion: temperatures[x] holds (generation << 16) | stored value of
    // count x; an entry of another generation is not yet known. Every count
    // from knownLow to knownHigh - 1 is known (none where the two are
    // equal): a frame whose counts lie there is looked up without a test.
    // keptFrames counts the frames converted since the key last changed.
    uint32_t generation;
    uint32_t keyValid;
    ConversionKey key;
    uint32_t knownLow;
    uint32_t knownHigh;
    uint32_t keptFrames;
    uint32_t carryPending;  // the carried counts are still to be worked out under the key
    uint32_t temperatures[kCountValues];
    // The counts worked out under the current key (the first
    // kCarriedCounts of them; `carriedFull` once more were): when the key
    // changes, as it does with every frame in the minute after an FFC, these
    // are worked out again at once, many at a time, since the next frame
    // mostly shows the same counts.
    uint32_t carried;
    uint32_t carriedFull;
    uint16_t carriedCounts[kCarriedCounts];
    uint16_t carriedValues[kCarriedCounts];

    // The window of the last frame's own non-linear gain: the next frame's
    // bins are counted under it while its extremes are found, and counted
    // again only when its own window turns out to be another.
    uint32_t histogramWindowValid;
    uint32_t histogramLow;
    uint32_t histogramWidth;

    // Scratch of the non-linear gain for an image whose values (widened to
    // whole runs of sixteen) span at most kValueSpan: the gain of each value.
    uint16_t valueGains[kValueSpan];

    // After the record: the raise of each of the pixelCount pixels, the
    // count of each pixel of the frame being built (corrected, where the
    // correction is on), then the bin of each pixel under the non-linear
    // gain of the frame last displayed (whole runs of 32).
    uint16_t* raise() { return reinterpret_cast<uint16_t*>(this + 1); }
    uint16_t* counts(int32_t pixelCount) { return raise() + pixelCount; }
    uint8_t* histogramBins(int32_t pixelCount) { return reinterpret_cast<uint8_t*>(counts(pixelCount) + pixelCount); }
};

inline constexpr uint16_t kExactRaiseFlag = 0x8000;
inline constexpr uint16_t kRaiseMask = 0x7FFF;

// The handle's cache, allocated (one block, freed by TavLib_Release) on first
// use; null when it cannot be allocated, and the decoder then computes
// everything in full. Called with decodeMutex held.
DecodeCache* decodeCacheOf(DeviceHandle* handle) TAV_REQUIRES(handle->decodeMutex);

}  // namespace tavrin
