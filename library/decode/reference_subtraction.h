// Reference subtraction: every pixel of the image becomes its difference
// from a stored reference image, offset so that a pixel equal to its
// reference reads 27315 (0 degrees C).
#pragma once

#include <cstdint>

namespace tavrin {

inline constexpr int32_t kReferenceLevel = 27315;

// Rewrites `image` in place: v - r + 27315, 0 when that is negative and
// 65535 when it is above 65535 (a pixel more than 382.20 K warmer than its
// reference, which the 16-bit image cannot hold).
void subtractReference(uint16_t* image, const uint16_t* reference, int32_t pixelCount);

}  // namespace tavrin
