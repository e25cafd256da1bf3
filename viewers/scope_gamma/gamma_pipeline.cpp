/*
 * Runs the shared stretch and gamma, then quantises the result straight into grey levels, without
 * blending.
 */
#include "gamma_pipeline.h"

namespace viewer {

void renderGammaFrame(GammaPipelineState& state, const uint8_t* frame, int gammaIndex, GreyLevels& grey) {
    stretchAndGamma(frame, gammaIndex, state.smoothedMaximum, state.work);
    for (int i = 0; i < kFramePixels; ++i) grey[i] = static_cast<uint8_t>(quantiseGrey(state.work[i]));
}

}  // namespace viewer
