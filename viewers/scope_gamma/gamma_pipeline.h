// scope_gamma's picture: the stretch and gamma of scope_filter without
// the temporal filter, so every rendered frame shows its full level at once.
#pragma once

#include "../common/stretch_gamma.h"

namespace viewer {

struct GammaPipelineState {
    float smoothedMaximum = kSmoothedMaximumStart;
    FrameValues work{};
};

void renderGammaFrame(GammaPipelineState& state, const uint8_t* frame, int gammaIndex, GreyLevels& grey);

}  // namespace viewer
