// Gain control: which span of image values the display covers and how the
// values inside it are spread over the display levels. The manual mode is
// applied by the pixel formats row by row; the two automatic modes fill
// gainBuffer with one gain value (0 to 1023) per pixel first.
#pragma once

#include <cstdint>

#include "core/device_handle.h"

namespace tavrin {

// floor(n / d) for a whole number 0 <= n < 2^42 and a divisor d >= 1, by a
// multiplication with the rounded reciprocal of d. (n + 0.5) / d lies at
// least 0.5 / d away from every whole number, and the two roundings move it
// by less than 2^-51 relative, which is less than that distance; so the
// truncated product is the integer quotient. It runs several pixels at a
// time where an integer division per pixel would not.
class Quotient {
public:
    explicit Quotient(double divisor) : reciprocal_(1.0 / divisor) {}
    int32_t of(double n) const { return static_cast<int32_t>((n + 0.5) * reciprocal_); }
    double reciprocal() const { return reciprocal_; }

private:
    double reciprocal_;
};

// A window [low, low + width) of image values spread over `scale` levels:
// a value's offset e above low is clamped to 0 ... width - 1 and becomes the
// level floor(e x scale / width). The manual mode is the window of the
// decode range with scale 1024 (palette index) or 255 (grey level, at most
// 254); the linear mode the window of the frame's extremes with scale 1024;
// the non-linear mode's histogram the window of its span with scale 32 (the
// bin). Worked in doubles holding whole numbers, so that a window of any
// width up to 2^32 neither overflows nor wraps.
//
// A window that lies within the 16-bit values (0 <= low, low + width <=
// 65536) with a scale of at most 1024 is also worked out in 16-bit integers,
// sixteen values at a time (windowLevels): the offset, shifted left by
// `shift` to n < 2^16, times a 32-bit multiplier M = ceil(scale x 2^(32 -
// shift) / width), keeps the top 32 bits of the product. M exceeds the exact
// ratio by less than 2^-32 a unit of n, so the product exceeds e x scale /
// width by less than 2^16 x 2^-32 = 2^-16; that quotient's fraction is a
// multiple of 1 / width <= 2^-16 short of 1 at most, so the integer part is
// the exact level.
struct Window {
    Window(int64_t low, int64_t width, uint32_t scale)
        : low(static_cast<double>(low)),
          top(static_cast<double>(width - 1)),
          scale(static_cast<double>(scale)),
          quotient(static_cast<double>(width)) {
        narrow = low >= 0 && width >= 1 && low + width <= 65536 && scale <= 1024;
        if (!narrow) return;
        low16 = static_cast<uint16_t>(low);
        top16 = static_cast<uint16_t>(low + width - 1);
        // The largest shift (up to 15) that keeps n below 2^16; then width
        // x 2^shift >= 2^15 > scale, so M stays below 2^32.
        shift = 0;
        while (shift < 15 && (static_cast<uint64_t>(width - 1) << (shift + 1)) <= 65535) ++shift;
        const uint64_t w = static_cast<uint64_t>(width);
        multiplier = static_cast<uint32_t>(((static_cast<uint64_t>(scale) << (32 - shift)) + w - 1) / w);
    }

    double offset(uint16_t value) const {
        double e = static_cast<double>(value) - low;
        e = e < 0.0 ? 0.0 : e;
        return e > top ? top : e;
    }
    int32_t level(uint16_t value) const { return quotient.of(offset(value) * scale); }

    double low;
    double top;
    double scale;
    Quotient quotient;

    // The 16-bit integer form, where `narrow`: values are clamped to low16
    // ... top16.
    bool narrow = false;
    uint16_t low16 = 0;
    uint16_t top16 = 0;
    uint32_t shift = 0;
    uint32_t multiplier = 0;
};

// levels[i] = window.level(values[i]) for `count` values. Called with
// decodeMutex held.
void windowLevels(const Window& window, const uint16_t* values, int32_t count, uint16_t* levels);

// Linear automatic gain: the span from the frame's smallest to its largest
// value (or the recording's window when timeBasedAGC is set and one is
// there), spread evenly over 0 to 1023. Fills handle->gainBuffer, which the
// caller has allocated. Called with decodeMutex held.
void linearGain(DeviceHandle* handle, const uint16_t* image) TAV_REQUIRES(handle->decodeMutex);

// Non-linear automatic gain: a span rounded out to multiples of 1024, spread
// by a 32-bin histogram equalisation (or the recording's window and table).
// Fills handle->gainBuffer. Called with decodeMutex held.
void nonLinearGain(DeviceHandle* handle, const uint16_t* image) TAV_REQUIRES(handle->decodeMutex);

// The non-linear gain of one frame ready to be worked out a stretch of
// pixels at a time, so that the display levels can be written while the
// gains are still in the cache: the window of 32 bins of binWidth values and
// the table (a copy, the recording's or the frame's own). The forms that
// work many pixels at a time derive their own constants from these.
// `binBytes`, where planHistogramGains gives it, holds the bin of every
// pixel of the frame, 32 pixels to 32 bytes, in the order of the counting
// pass; the gains of those pixels can be worked out from it.
struct HistogramPlan {
    Window bins{0, 1, 1};
    uint32_t binWidth = 0;
    GainBin table[32];
    const uint8_t* binBytes = nullptr;
};

// Works out the plan of the frame `image` as nonLinearGain would, with the
// bins of its pixels kept in the handle's decode cache, when the gains can
// be worked out in registers (AVX2, a window inside the 16-bit values, a
// cache); false otherwise, and nonLinearGain serves. Called with
// decodeMutex held.
bool planHistogramGains(DeviceHandle* handle, const uint16_t* image, HistogramPlan* plan) TAV_REQUIRES(handle->decodeMutex);

// gains[i] = the non-linear gain of values[i] under `plan`, the same values
// nonLinearGain gives.
void histogramGains(const HistogramPlan& plan, const uint16_t* values, int32_t count, uint16_t* gains);

}  // namespace tavrin
