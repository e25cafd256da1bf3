// scope_filter's picture: the shared stretch and gamma, then a temporal
// filter that blends each pixel with its own earlier value, whose strength
// the user steps with F.
#pragma once

#include "../common/stretch_gamma.h"

namespace viewer {

constexpr int kFilterIndexCount = 3;
constexpr int kFilterIndexStart = 2;

// Weight of a pixel's earlier value by filter index: none, 0.45, 0.6.
float filterCoefficient(int filterIndex);

struct FilterPipelineState {
    float smoothedMaximum = kSmoothedMaximumStart;
    FrameValues filtered{};  // each pixel's shown value, 0 to 1; starts black
    FrameValues work{};
};

// One rendered frame: updates `state` and writes the grey levels.
void renderFilterFrame(FilterPipelineState& state, const uint8_t* frame, int gammaIndex, int filterIndex,
                       GreyLevels& grey);

}  // namespace viewer
