// The gain loops sixteen pixels at a time with AVX2. Each handles a prefix
// of its pixels (a multiple of sixteen, none without AVX2) and gives how
// many it did; the caller does the rest one by one with the same arithmetic.
#pragma once

#include <cstdint>

#include "decode/gain.h"

namespace tavrin {

int32_t windowLevelsAvx2(const Window& window, const uint16_t* values, int32_t count, uint16_t* levels);

// Adds the number of values in each bin (window.level, 0 to 31, for a
// narrow window) to counts[0 ... 31]; here a multiple of 32 values.
int32_t binCountsAvx2(const Window& bins, const uint16_t* values, int32_t count, uint32_t* counts);

// out[k] = min(1023, base + within.level(first + k)) for a narrow window
// `within` whose offsets first + k all lie inside it (no clamping is done).
int32_t gainRampAvx2(const Window& within, uint32_t first, uint32_t base, int32_t count, uint16_t* out);

// Smallest and largest of values[0 ... done), done being the result.
int32_t extremesAvx2(const uint16_t* values, int32_t count, uint32_t* low, uint32_t* high);

// The non-linear mapping: bin = floor(e x 32 / width), gain = floor((e - bin
// x binWidth) x share / binWidth) + base, at most 1023.
int32_t nonLinearMapAvx2(const Window& bins, const Quotient& perBin, double binWidth, const GainBin* table,
                         const uint16_t* values, int32_t count, uint16_t* gain);

}  // namespace tavrin
