// The gain loops sixteen pixels at a time with AVX2. Each handles a prefix
// of its pixels (a multiple of sixteen, none without AVX2) and gives how
// many it did; the caller does the rest one by one with the same arithmetic.
#pragma once

#include <cstdint>

#include "decode/gain.h"

namespace tavrin {

int32_t windowLevelsAvx2(const Window& window, const uint16_t* values, int32_t count, uint16_t* levels);

// Adds the number of values in each bin of the plan's window (bins.level,
// 0 to 31, for a narrow window) to counts[0 ... 31], stores the bins in
// binBytes (unless null) as histogram_avx2.h's binBytesOf orders them, and
// lowers *low and raises *high (unless null) to the values' extremes; here
// a multiple of 32 values.
int32_t binCountsAvx2(const HistogramPlan& plan, const uint16_t* values, int32_t count, uint32_t* counts,
                      uint8_t* binBytes, uint32_t* low, uint32_t* high);

// Smallest and largest of values[0 ... done), done being the result.
int32_t extremesAvx2(const uint16_t* values, int32_t count, uint32_t* low, uint32_t* high);

// True where histogramGainsAvx2 runs (for a narrow window).
bool histogramGainsInRegisters();

// The same mapping in 16-bit lanes, 32 values at a time, for a plan with a
// narrow window; nothing for a wider window.
int32_t histogramGainsAvx2(const HistogramPlan& plan, const uint16_t* values, int32_t count, uint16_t* gain);

}  // namespace tavrin
