#include "intensity_pipeline.h"

#include <algorithm>

namespace viewer {

void renderIntensityFrame(const uint8_t* frame, int intensityIndex, GreyLevels& grey) {
    // The search starts above any 14-bit count; no pixel lies below the
    // minimum, so the differences are never negative.
    int minimum = 16384;
    for (int i = 0; i < kFramePixels; ++i) minimum = std::min(minimum, framePixel(frame, i));
    const int divisor = std::clamp(intensityIndex, 0, kIntensityIndexCount - 1) + 1;
    for (int i = 0; i < kFramePixels; ++i) {
        grey[i] = static_cast<uint8_t>(std::min((framePixel(frame, i) - minimum) / divisor, 255));
    }
}

}  // namespace viewer
