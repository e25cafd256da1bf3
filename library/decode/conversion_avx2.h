// The look-up of known temperatures by count, eight pixels at a time with
// AVX2: the common case of a frame whose counts were all seen under the same
// conversion coefficients.
#pragma once

#include <cstdint>

#include "decode/conversion.h"

namespace tavrin {

// Writes image[i] for pixels from `start` on while every entry
// known[counts[i]] carries `tag` in its top half; gives the index of the
// first group of eight with an entry that does not (to be worked out by the
// caller), or the index where fewer than eight pixels remain. Without AVX2
// it gives `start`.
int32_t lookUpKnownTemperatures(const uint16_t* counts, int32_t start, int32_t count, const uint32_t* known,
                                uint32_t tag, uint16_t* image);

// image[i] = the stored value (the low half) of known[counts[i]], for
// counts all known, eight at a time; gives how many it did (a multiple of
// eight, none without AVX2).
int32_t lookUpAllKnownAvx2(const uint16_t* counts, int32_t n, const uint32_t* known, uint16_t* image);

// counts[i] = the 14-bit count of big-endian pixel word i, raised by
// raise[i] & 0x7FFF (unless raise is null) and capped at 16383, sixteen at
// a time; lowers *low and raises *high to the counts' extremes. Gives how
// many it did (a multiple of sixteen, none without AVX2).
int32_t countsOfWordsAvx2(const uint8_t* words, const uint16_t* raise, int32_t n, uint16_t* counts, uint32_t* low,
                          uint32_t* high);

// out[i] = convertCount(coefficients, counts[i]) for the steady model, four
// counts at a time; gives how many it did (a multiple of four, none without
// AVX2 or for the warm-up model).
int32_t convertCountsAvx2(const ConversionCoefficients& coefficients, const uint16_t* counts, int32_t n,
                          uint16_t* out);

// table[x] = tag | convertCount(coefficients, x) for every count x from
// first to last - 1, for the steady model, four counts at a time; false,
// with nothing written, without AVX2 or for the warm-up model.
bool knowCountsAvx2(const ConversionCoefficients& coefficients, uint32_t first, uint32_t last, uint32_t tag,
                    uint32_t* table);

}  // namespace tavrin
