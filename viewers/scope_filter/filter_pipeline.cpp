#include "filter_pipeline.h"

#include <algorithm>

namespace viewer {

float filterCoefficient(int filterIndex) {
    // Single-precision constants: the blend multiplies the old value by the
    // float coefficient and the new one by 1 - coefficient in double.
    static constexpr float kCoefficients[kFilterIndexCount] = {0.0f, 0.45f, 0.6f};
    return kCoefficients[std::clamp(filterIndex, 0, kFilterIndexCount - 1)];
}

void renderFilterFrame(FilterPipelineState& state, const uint8_t* frame, int gammaIndex, int filterIndex,
                       GreyLevels& grey) {
    stretchAndGamma(frame, gammaIndex, state.smoothedMaximum, state.work);
    const float k = filterCoefficient(filterIndex);
    for (int i = 0; i < kFramePixels; ++i) {
        float& shown = state.filtered[i];
        shown = static_cast<float>(shown * k + (1.0 - k) * state.work[i]);
        grey[i] = static_cast<uint8_t>(quantiseGrey(shown));
    }
}

}  // namespace viewer
