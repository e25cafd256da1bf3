#include "decode/conversion.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "decode/conversion_avx2.h"
#include "decode/decode_cache.h"

namespace tavrin {

namespace {

constexpr uint32_t kCountMask = 0x3FFF;

inline uint32_t countAt(const uint8_t* pixels, int32_t i) {
    return ((static_cast<uint32_t>(pixels[2 * i]) << 8) | pixels[2 * i + 1]) & kCountMask;
}

inline double steadyTemperature(const ConversionCoefficients& k, uint32_t x) {
    const double b = k.countShift + static_cast<double>(x);
    const ResponseSegment& s = b < kSegmentBoundary ? kColdSegment : kWarmSegment;
    const double root = (b - s.a0) * (4.0 * s.a2) + s.a1 * s.a1;
    const double q = std::sqrt(root > 0.0 ? root : 0.0);
    return (q - s.a1) * k.scale / (2 * s.a2) * kSteadyFactor;
}

inline double warmUpTemperature(const ConversionCoefficients& k, uint32_t x) {
    const double d = static_cast<double>(x) - k.offset;
    const double magnitude = std::fabs(d);
    const double a = 1.0 - magnitude * magnitude * magnitude * 2.4425e-11;
    return (a > 0.6 ? a : 0.6) * (k.slope * d) + k.sensorAtFfc + k.drift;
}

// Works out again, under the key just set, every count carried from the
// key before, and enters them as known.
void carryCounts(const ConversionCoefficients& k, DecodeCache* cache) {
    const int32_t n = static_cast<int32_t>(cache->carried);
    int32_t i = convertCountsAvx2(k, cache->carriedCounts, n, cache->carriedValues);
    for (; i < n; ++i) cache->carriedValues[i] = convertCount(k, cache->carriedCounts[i]);
    const uint32_t tag = cache->generation << 16;
    for (i = 0; i < n; ++i) cache->temperatures[cache->carriedCounts[i]] = tag | cache->carriedValues[i];
}

}  // namespace

double steadyCountShift(uint32_t delta) {
    const double t = static_cast<double>(delta);
    const double t2 = t * t;
    double early = 0.0;
    double late = 0.0;
    if (delta < 18000) {
        early = -(((0.006914365 * t) - 1.830881e-07 * t2) - 19.01978 - 25.62);
    } else if (delta <= 65000) {
        late = -(((((4.428822e-13 * t2) * t - (1.628652e-18 * t2) * t2) - 3.778912e-08 * t2) +
                  0.0008034826 * t) +
                 40.49744 - 25.62);
    }
    return late + early;
}

bool conversionCoefficients(const TelemetryWords& telemetry, ConversionCoefficients* out) {
    if (telemetry.timeFfc == 0) return false;
    ConversionCoefficients k{};
    const double sensor = telemetry.fpat / 100.0;       // F
    const double sensorAtFfc = telemetry.fpatfc / 100.0;  // L
    k.sensorAtFfc = sensorAtFfc;
    if (telemetry.timeFfc < 5000 && sensorAtFfc < 311.0) {
        const double L = sensorAtFfc;
        const double F = sensor;
        k.model = ResponseModel::WarmUp;
        const double K = (0.252 * L - (0.00045 * L) * L) - 34.28;
        k.k = K > 0.0 ? K : 0.0;
        k.w = 0.011 * std::sqrt(325.0 - L) + 0.3;
        k.a = (1.5 * (L - 325.0) - 630.0) * k.w;
        k.offset = ((k.a * k.a / (4.0 * k.w) + 42.0 * (L - 274.0)) + 6200.0) + (k.w * (F * F) + k.a * F);
        k.slope = (0.003545329 * F - 5.216779e-06 * (F * F)) - 0.5625453;
        const double t = static_cast<double>(telemetry.time);
        const double s30 = t < 30000.0 ? (t - 30000) / 30000 : 0.0;
        const double s60 = t < 60000.0 ? 3.0 * (t - 60000) / 60000 : 0.0;
        const double s300 = t < 300000.0 ? 3.0 * (t - 300000) / 300000 : 0.0;
        k.drift = ((s60 + s30) + s300) * k.k;
    } else {
        const double H = telemetry.houtfc / 100.0;
        const double L = sensorAtFfc;
        const double F = sensor;
        k.model = ResponseModel::Steady;
        k.mix = (0.2 * H + 0.8 * L) + (F - L) / 3.0;
        k.countShift = steadyCountShift(telemetry.time - telemetry.timeFfc);
        k.scale = 0.002635 * k.mix + 0.1909443;
    }
    *out = k;
    return true;
}

uint16_t encodeTemperature(double kelvin) {
    if (kelvin > 655.35) return 65535;
    if (kelvin < 0) return 0;
    return static_cast<uint16_t>(kelvin * 100);
}

ConversionKey conversionKey(const ConversionCoefficients& k) {
    if (k.model == ResponseModel::WarmUp) return {k.model, k.offset, k.slope, k.sensorAtFfc, k.drift};
    return {k.model, k.countShift, k.scale, 0.0, 0.0};
}

uint16_t convertCount(const ConversionCoefficients& k, uint32_t x) {
    return encodeTemperature(k.model == ResponseModel::Steady ? steadyTemperature(k, x) : warmUpTemperature(k, x));
}

void countsOfWords(const uint8_t* words, const uint16_t* raise, int32_t n, uint16_t* counts, uint32_t* low,
                   uint32_t* high) {
    uint32_t lo = 65535;
    uint32_t hi = 0;
    int32_t i = countsOfWordsAvx2(words, raise, n, counts, &lo, &hi);
    for (; i < n; ++i) {
        uint32_t c = countAt(words, i);
        if (raise != nullptr) {
            c += raise[i] & kRaiseMask;
            c = c > kCountMask ? kCountMask : c;
        }
        counts[i] = static_cast<uint16_t>(c);
        lo = c < lo ? c : lo;
        hi = c > hi ? c : hi;
    }
    *low = lo < *low ? lo : *low;
    *high = hi > *high ? hi : *high;
}

TavResult convertFrame(const uint8_t* pixels, int32_t pixelCount, const TelemetryWords& telemetry,
                       uint16_t* image, DecodeCache* cache) {
    if (cache == nullptr) {
        ConversionCoefficients k;
        if (!conversionCoefficients(telemetry, &k)) return TAV_INVALID_STATE;
        for (int32_t i = 0; i < pixelCount; ++i) image[i] = convertCount(k, countAt(pixels, i));
        return TAV_OK;
    }
    uint16_t* counts = cache->counts(pixelCount);
    uint32_t low = 65535;
    uint32_t high = 0;
    countsOfWords(pixels, nullptr, pixelCount, counts, &low, &high);
    return convertCounts(counts, pixelCount, low, high, telemetry, image, cache);
}

namespace {

// The stored value of count x's entry, read as a 16-bit number of its own:
// a loop of these loads and 16-bit stores runs a pixel a cycle, where the
// compiler turns 32-bit loads truncated for the store into a slower mix of
// vector inserts.
inline uint16_t storedValueOf(const uint32_t* known, uint32_t x) {
    constexpr size_t kLowHalf = std::endian::native == std::endian::little ? 0 : 2;
    uint16_t value;
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(known + x) + kLowHalf, sizeof value);
    return value;
}

// image[i] = the stored value of counts[i], for counts all known. The image
// is not the counts (nor the table), so nothing stored is read again.
void lookUpSpan(const uint16_t* __restrict counts, int32_t n, const uint32_t* __restrict known,
                uint16_t* __restrict image) {
    for (int32_t i = lookUpAllKnownAvx2(counts, n, known, image); i < n; ++i) {
        image[i] = storedValueOf(known, counts[i]);
    }
}

// Enters counts first ... last - 1 as known under the cache's key, many
// at a time.
void knowCounts(const ConversionCoefficients& k, uint32_t first, uint32_t last, DecodeCache* cache) {
    constexpr int32_t kBatch = 256;
    uint16_t counts[kBatch];
    uint16_t values[kBatch];
    const uint32_t tag = cache->generation << 16;
    if (first >= last || knowCountsAvx2(k, first, last, tag, cache->temperatures)) return;
    while (first < last) {
        const int32_t n = last - first < static_cast<uint32_t>(kBatch) ? static_cast<int32_t>(last - first) : kBatch;
        for (int32_t i = 0; i < n; ++i) counts[i] = static_cast<uint16_t>(first + i);
        int32_t i = convertCountsAvx2(k, counts, n, values);
        for (; i < n; ++i) values[i] = convertCount(k, counts[i]);
        for (i = 0; i < n; ++i) cache->temperatures[first + i] = tag | values[i];
        first += static_cast<uint32_t>(n);
    }
}

}  // namespace

TavResult convertCounts(const uint16_t* counts, int32_t pixelCount, uint32_t low, uint32_t high,
                        const TelemetryWords& telemetry, uint16_t* image, DecodeCache* cache) {
    ConversionCoefficients k;
    if (!conversionCoefficients(telemetry, &k)) return TAV_INVALID_STATE;

    // A new key starts a new generation of entries; the old ones then no
    // longer match. After 65535 generations the table is cleared.
    const ConversionKey key = conversionKey(k);
    uint32_t* known = cache->temperatures;
    if (cache->keyValid == 0 || !(cache->key == key)) {
        if (++cache->generation > 0xFFFF) {
            std::memset(known, 0, sizeof cache->temperatures);
            cache->generation = 1;
        }
        cache->key = key;
        cache->keyValid = 1;
        cache->knownLow = 0;
        cache->knownHigh = 0;
        cache->keptFrames = 0;
        if (cache->carriedFull != 0) cache->carried = 0;
        cache->carriedFull = 0;
        cache->carryPending = 1;
    } else if (cache->keptFrames < 0xFFFF) {
        ++cache->keptFrames;
    }
    const uint32_t tag = cache->generation << 16;

    // Where the counts of the frame, with those known already, span at
    // most as many counts as the frame has pixels (or the key has stayed
    // put for a while, so that the work is done once), the counts new to
    // the span are worked out many at a time and every pixel is looked up
    // without a test: the same work for every frame of that span, whatever
    // its content.
    if (pixelCount > 0) {
        const bool none = cache->knownLow == cache->knownHigh;
        const uint32_t spanLow = none || low < cache->knownLow ? low : cache->knownLow;
        const uint32_t spanHigh = none || high + 1 > cache->knownHigh ? high + 1 : cache->knownHigh;
        const uint32_t added = (spanHigh - spanLow) - (cache->knownHigh - cache->knownLow);
        if (added <= static_cast<uint32_t>(pixelCount) || cache->keptFrames >= 2) {
            if (none) {
                knowCounts(k, spanLow, spanHigh, cache);
            } else {
                knowCounts(k, spanLow, cache->knownLow, cache);
                knowCounts(k, cache->knownHigh, spanHigh, cache);
            }
            cache->knownLow = spanLow;
            cache->knownHigh = spanHigh;
            lookUpSpan(counts, pixelCount, known, image);
            return TAV_OK;
        }
    }

    // Otherwise each pixel's entry is tested, and the counts not yet known
    // are worked out one by one; those of the key before are worked out
    // again first, many at a time, since a frame mostly shows the counts of
    // the one before.
    if (cache->carryPending != 0) {
        carryCounts(k, cache);
        cache->carryPending = 0;
    }
    int32_t i = 0;
    while (i < pixelCount) {
        // Groups of eight whose counts are all known, then (on a miss, or
        // for the last few pixels) eight pixels one by one.
        i = lookUpKnownTemperatures(counts, i, pixelCount, known, tag, image);
        const int32_t end = pixelCount - i < 8 ? pixelCount : i + 8;
        for (; i < end; ++i) {
            const uint32_t x = counts[i];
            uint32_t entry = known[x];
            if ((entry & 0xFFFF0000u) != tag) {
                entry = tag | convertCount(k, x);
                known[x] = entry;
                if (cache->carried < kCarriedCounts) {
                    cache->carriedCounts[cache->carried++] = static_cast<uint16_t>(x);
                } else {
                    cache->carriedFull = 1;
                }
            }
            image[i] = static_cast<uint16_t>(entry);
        }
    }
    return TAV_OK;
}

}  // namespace tavrin
