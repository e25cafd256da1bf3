#include "decode/circumference.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "decode/conversion.h"
#include "decode/decode_cache.h"

namespace tavrin {

namespace {

constexpr uint32_t kCountMask = 0x3FFF;
constexpr uint32_t kTopBits = 0xC000;

}  // namespace

TavResult prepareCircumferenceCorrection(DeviceHandle* handle) {
    if (handle->circumferenceMapReady != 0) return TAV_OK;
    const int32_t width = handle->frameWidth;
    const int32_t height = handle->frameHeight;
    const size_t frameBytes = static_cast<size_t>(handle->imageBytes) +
                              static_cast<size_t>(handle->footerLines) * static_cast<size_t>(width) * 2;
    if (handle->circumferenceMap == nullptr) {
        handle->circumferenceMap =
            static_cast<double*>(std::malloc(static_cast<size_t>(handle->pixelCount) * sizeof(double)));
    }
    if (handle->correctedFrame == nullptr) {
        handle->correctedFrame = static_cast<uint8_t*>(std::malloc(frameBytes));
    }
    if (handle->circumferenceMap == nullptr || handle->correctedFrame == nullptr) return TAV_NO_MEMORY;

    const double cx = static_cast<double>(width / 2);
    const double cy = static_cast<double>(height / 2);
    double* weight = handle->circumferenceMap;
    for (int32_t y = 0; y < height; ++y) {
        const double dy = static_cast<double>(y) - cy;
        for (int32_t x = 0; x < width; ++x) {
            const double dx = static_cast<double>(x) - cx;
            *weight++ = 0.005 * (dx * dx + dy * dy);
        }
    }
    handle->circumferenceMapReady = 1;
    return TAV_OK;
}

double circumferenceStrength(const TelemetryWords& telemetry) {
    const double ceiling = telemetry.timeFfc >= 60000 ? 315.0 : 500.0;
    const double sensor = telemetry.fpat / 100.0;
    double fade;
    if (sensor < 270.0) {
        fade = 1.0;
    } else if (sensor > ceiling) {
        fade = 0.0;
    } else {
        fade = 1.0 - (sensor - 270.0) / (ceiling - 270.0);
    }
    return fade * 5.0;
}

namespace {

// The corrected word in full: the raise is taken on the whole word, as the
// camera's words have no top bits set; those bits are carried along, and a
// count pushed past 16383 stays at 16383: left to wrap, a saturated pixel at
// the edge of a hot scene would read as the coldest one.
inline uint32_t correctedWord(uint32_t word, double raise) {
    const uint32_t top = word & kTopBits;
    uint32_t count = static_cast<uint32_t>(static_cast<double>(word) + raise) - top;
    if (count > kCountMask) count = kCountMask;
    return top | count;
}

// The whole counts that map x k adds to every pixel. trunc(v + y) is
// v + trunc(y) for every 16-bit word v unless y lies within 2^-36 below a
// whole number, where the sum can round up to it; such pixels (if any) are
// marked with kExactRaiseFlag and worked out in full.
void fillRaise(const DeviceHandle* handle, double strength, DecodeCache* cache) TAV_REQUIRES(handle->decodeMutex) {
    const double* weight = handle->circumferenceMap;
    uint16_t* raise = cache->raise();
    uint32_t exact = 0;
    for (int32_t i = 0; i < handle->pixelCount; ++i) {
        const double y = weight[i] * strength;
        const double whole = std::trunc(y);
        raise[i] = static_cast<uint16_t>(whole);
        if (y - whole >= 1.0 - 0x1p-30) {
            raise[i] |= kExactRaiseFlag;
            ++exact;
        }
    }
    cache->raiseStrength = strength;
    cache->raiseExactPixels = exact;
    cache->raiseValid = 1;
}

inline uint32_t loadWord(const uint8_t* p) { return (static_cast<uint32_t>(p[0]) << 8) | p[1]; }

inline void storeWord(uint8_t* p, uint32_t word) {
    p[0] = static_cast<uint8_t>(word >> 8);
    p[1] = static_cast<uint8_t>(word);
}

}  // namespace

void correctCircumference(DeviceHandle* handle, const uint8_t* frame, double strength, DecodeCache* cache) {
    const int32_t pixels = handle->pixelCount;
    const double* weight = handle->circumferenceMap;
    uint8_t* out = handle->correctedFrame;
    if (cache == nullptr) {
        for (int32_t i = 0; i < pixels; ++i) storeWord(out + 2 * i, correctedWord(loadWord(frame + 2 * i), weight[i] * strength));
    } else {
        if (cache->raiseValid == 0 || cache->raiseStrength != strength) fillRaise(handle, strength, cache);
        const uint16_t* raise = cache->raise();
        // Whole-count raises, sixteen-bit arithmetic throughout, so that the
        // loop runs many pixels at a time.
        for (int32_t i = 0; i < pixels; ++i) {
            const uint16_t word = static_cast<uint16_t>((frame[2 * i] << 8) | frame[2 * i + 1]);
            const uint16_t count = static_cast<uint16_t>((word & kCountMask) + (raise[i] & kRaiseMask));
            const uint16_t corrected =
                static_cast<uint16_t>((word & kTopBits) | (count > kCountMask ? kCountMask : count));
            out[2 * i] = static_cast<uint8_t>(corrected >> 8);
            out[2 * i + 1] = static_cast<uint8_t>(corrected);
        }
        if (cache->raiseExactPixels != 0) {
            for (int32_t i = 0; i < pixels; ++i) {
                if ((raise[i] & kExactRaiseFlag) != 0) {
                    storeWord(out + 2 * i, correctedWord(loadWord(frame + 2 * i), weight[i] * strength));
                }
            }
        }
    }
    const size_t footerBytes =
        static_cast<size_t>(handle->footerLines) * static_cast<size_t>(handle->frameWidth) * 2;
    std::memcpy(out + handle->imageBytes, frame + handle->imageBytes, footerBytes);
}

void correctedCounts(DeviceHandle* handle, const uint8_t* frame, double strength, DecodeCache* cache,
                     uint16_t* counts, uint32_t* low, uint32_t* high) {
    if (cache->raiseValid == 0 || cache->raiseStrength != strength) fillRaise(handle, strength, cache);
    const int32_t pixels = handle->pixelCount;
    const uint16_t* raise = cache->raise();
    countsOfWords(frame, raise, pixels, counts, low, high);
    if (cache->raiseExactPixels == 0) return;
    const double* weight = handle->circumferenceMap;
    for (int32_t i = 0; i < pixels; ++i) {
        if ((raise[i] & kExactRaiseFlag) != 0) {
            const uint32_t count = correctedWord(loadWord(frame + 2 * i), weight[i] * strength) & kCountMask;
            counts[i] = static_cast<uint16_t>(count);
            *low = count < *low ? count : *low;
            *high = count > *high ? count : *high;
        }
    }
}

}  // namespace tavrin
