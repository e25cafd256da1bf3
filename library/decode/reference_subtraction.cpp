/*
 * Rebases an image in place against a reference, one independent pixel at a time.
 */
#include "decode/reference_subtraction.h"

namespace tavrin {

void subtractReference(uint16_t* image, const uint16_t* reference, int32_t pixelCount) {
    for (int32_t i = 0; i < pixelCount; ++i) {
        // Spans -38220 to 92850, so it needs 32 bits until clamped.
        int32_t value = static_cast<int32_t>(image[i]) - static_cast<int32_t>(reference[i]) + kReferenceLevel;
        if (value < 0) value = 0;
        if (value > 65535) value = 65535;
        image[i] = static_cast<uint16_t>(value);
    }
}

}  // namespace tavrin
