// The edge-keeping noise filter: every pixel becomes the weighted mean of
// itself and those of its eight neighbours whose value lies within the
// threshold of its own, so noise is smoothed while an edge between objects
// of different temperature stays sharp.
#pragma once

#include <cstdint>

namespace tavrin {

// Filters the width x height image `in` into `out` (distinct buffers).
// Weights: centre 10, edge neighbours 10, corner neighbours 7; a neighbour
// takes part when |n - c| < threshold. Integer arithmetic, truncating mean.
void noiseFilter(const uint16_t* in, uint16_t* out, int32_t width, int32_t height, uint32_t threshold);

// The two forms noiseFilter chooses between; both give the same image.
// The portable one works pixel by pixel; the AVX2 one sixteen pixels at a
// time, and returns false (writing nothing) where it does not apply: no
// AVX2, a threshold above 400, or an image narrower or lower than 18.
void noiseFilterPortable(const uint16_t* in, uint16_t* out, int32_t width, int32_t height, uint32_t threshold);
// One output pixel worked out with the image bounds tested (threshold at
// most 65536): for the border rows and columns.
uint16_t noiseFilterPixel(const uint16_t* in, int32_t width, int32_t height, int32_t x, int32_t y, int32_t threshold);

bool noiseFilterAvx2(const uint16_t* in, uint16_t* out, int32_t width, int32_t height, uint32_t threshold);

}  // namespace tavrin
