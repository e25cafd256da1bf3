// scope_gamma: the camera's picture stretched and gamma-corrected, without
// smoothing over time. G steps the gamma, X ends.
#pragma once

#include <atomic>

#include "../common/skeleton.h"
#include "gamma_pipeline.h"

namespace viewer {

class ScopeGamma {
public:
    static constexpr const char* kName = "scope_gamma";
    static constexpr const char* kLegend = "[G]amma     e[X]it";

    ViewerProgram program();

    std::atomic<int> gammaIndex{kGammaIndexStart};

private:
    GammaPipelineState state_;  // touched by the delivery thread only
};

}  // namespace viewer
