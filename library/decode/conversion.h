// Conversion of raw counts into temperatures (hundredths of a kelvin) with
// the sensor's two response models: the warm-up model while the last FFC is
// the one taken in the first 5 seconds of a sensor below 311 K, the steady
// model for every other frame. All arithmetic is in double precision, in
// the order written below; a change of order changes the last digit of
// some pixels.
#pragma once

#include <cstdint>

#include "core/telemetry.h"
#include "tavrin.h"

namespace tavrin {

enum class ResponseModel : uint8_t { WarmUp, Steady };

// The two segments of the sensor's quadratic response
// count = a2 T^2 + a1 T + a0, meeting near 270 K (7327 counts).
struct ResponseSegment {
    double a2;
    double a1;
    double a0;
};
inline constexpr ResponseSegment kColdSegment{0.1879871, -83.69756, 16221.82};
inline constexpr ResponseSegment kWarmSegment{0.1386557, -56.15512, 12381.07};
inline constexpr double kSegmentBoundary = 7327.0;
// The steady model's temperature is the segment's root times the frame's
// scale, times this last factor.
inline constexpr double kSteadyFactor = 0.9915;

// The per-frame numbers of a conversion, derived from the footer once.
struct ConversionCoefficients {
    ResponseModel model;
    // Warm-up model.
    double sensorAtFfc;  // L, kelvin
    double offset;       // O, the count that reads L + D
    double slope;        // G, kelvin per count near O
    double drift;        // D, kelvin
    double k;            // K
    double w;
    double a;            // A
    // Steady model.
    double countShift;   // c, added to every count
    double mix;          // m, kelvin
    double scale;        // 0.002635 x m + 0.1909443
};

// The per-frame numbers for a footer; false when TIME_FFC is 0 (the camera
// has not taken an FFC yet and no model applies).
bool conversionCoefficients(const TelemetryWords& telemetry, ConversionCoefficients* out);

// The numbers that the per-pixel formula of a frame reads: two frames with
// equal keys give every count the same temperature.
struct ConversionKey {
    ResponseModel model;
    double first;   // warm-up: O;  steady: c
    double second;  // warm-up: G;  steady: 0.002635 x m + 0.1909443
    double third;   // warm-up: L;  steady: 0
    double fourth;  // warm-up: D;  steady: 0
    bool operator==(const ConversionKey&) const = default;
};
ConversionKey conversionKey(const ConversionCoefficients& coefficients);

struct DecodeCache;

// The steady model's shift c of the counts, Delta milliseconds after the
// last FFC: +44.64 right after it, 0 from 65 s on.
double steadyCountShift(uint32_t delta);

// The stored form of a temperature T in kelvin: 65535 above 655.35, 0 below
// 0, else T x 100 truncated.
uint16_t encodeTemperature(double kelvin);

// The stored temperature of count x (0 to 16383) under `coefficients`.
uint16_t convertCount(const ConversionCoefficients& coefficients, uint32_t x);

// Converts the `pixelCount` big-endian pixel words of `pixels` into `image`
// (host order). TAV_INVALID_STATE, with nothing written, when TIME_FFC is 0.
// With a cache, each count's temperature is worked out once and kept while
// the frames' keys stay equal; without one (null), every pixel is.
TavResult convertFrame(const uint8_t* pixels, int32_t pixelCount, const TelemetryWords& telemetry,
                       uint16_t* image, DecodeCache* cache);

// counts[i] = the 14-bit count of big-endian pixel word i, raised by
// raise[i] & 0x7FFF (unless raise is null) and capped at 16383; lowers
// *low and raises *high to the counts' extremes.
void countsOfWords(const uint8_t* words, const uint16_t* raise, int32_t n, uint16_t* counts, uint32_t* low,
                   uint32_t* high);

// The conversion of `n` counts (0 to 16383, low ... high their extremes)
// into `image` through the cache, as convertFrame does with one.
TavResult convertCounts(const uint16_t* counts, int32_t n, uint32_t low, uint32_t high,
                        const TelemetryWords& telemetry, uint16_t* image, DecodeCache* cache);

}  // namespace tavrin
